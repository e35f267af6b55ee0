-- Drives Ardour with its dummy audio backend, printing one line per step for the calling script to check.
-- BRISEL_ARDOUR_MODE "create": a new session with each edition on a track of its own, played a moment and
-- saved. "reopen": the saved session opened again, played while each track's peak level is read, and saved.
-- "fresh": a new session whose inputs carry a sine, a new instrument on a MIDI track played by a note
-- generator and a new analyzer on an audio track that monitors its input, played while each level is read;
-- no editor is ever opened. Its tracks take no automatic input connections: Ardour makes those on a thread
-- of its own, which under load adds further capture ports after the ones connected here.
AudioEngine:set_backend("None (Dummy)", "", "")
local mode = os.getenv("BRISEL_ARDOUR_MODE")
if mode == "fresh" then AudioEngine:set_device_name("Sine Wave") end
AudioEngine:start(false)
local folder = os.getenv("BRISEL_ARDOUR_SESSION")
local reopen = mode == "reopen"
local s

local function printLevels(route)
  local meter = route:peak_meter()
  local first = route:n_inputs():n_midi()   -- a MIDI track's meter shows its MIDI first
  print(string.format("level: %s | %.1f | %.1f", route:name(), meter:meter_level(first, ARDOUR.MeterType.MeterPeak),
                      meter:meter_level(first + 1, ARDOUR.MeterType.MeterPeak)))
end

-- The route's outputs into the master bus's inputs, now: the session is saved (and later exported) before
-- Ardour's own thread for automatic connections may have got to them under load.
local function connectToMaster(route)
  for i = 0, 1 do
    route:output():connect(route:output():audio(i), s:master_out():input():audio(i):name(), nil)
  end
end

-- The capture ports (of the first eight) that each audio input of the route listens to.
local function printInputs(route)
  local channels = {}
  for i = 0, route:n_inputs():n_audio() - 1 do
    local captures = {}
    for k = 1, 8 do
      if route:input():audio(i):connected_to("system:capture_" .. k) then captures[#captures + 1] = k end
    end
    channels[#channels + 1] = table.concat(captures, ",")
  end
  print(string.format("inputs: %s | %s", route:name(), table.concat(channels, " | ")))
end

if mode == "fresh" then
  s = create_session(folder, "fresh", 48000)
  assert(s, "cannot create a session")
  local instrument = ARDOUR.LuaAPI.new_plugin_info("Brisel Pellix", ARDOUR.PluginType.VST3)
  local midi = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true,
                                instrument, nil, nil, 1, "Brisel Pellix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front()
  local notes = ARDOUR.LuaAPI.new_luaproc(s, "Brisel Test Note Generator")
  assert(not notes:isnil() and midi:add_processor_by_index(notes, 0, nil, true) == 0, "cannot insert the note generator")
  local audio = s:new_audio_track(2, 2, nil, 1, "Brisel Pellix Listener", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front()
  local analyzer = ARDOUR.LuaAPI.new_plugin(s, "Brisel Pellix Listener", ARDOUR.PluginType.VST3, "")
  assert(not analyzer:isnil() and audio:add_processor_by_index(analyzer, 0, nil, true) == 0, "cannot insert the analyzer")
  audio:input():connect(audio:input():audio(0), "system:capture_1", nil)
  audio:input():connect(audio:input():audio(1), "system:capture_2", nil)
  local plain = s:new_audio_track(2, 2, nil, 1, "input", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front()
  plain:input():connect(plain:input():audio(0), "system:capture_1", nil)
  plain:input():connect(plain:input():audio(1), "system:capture_2", nil)
  for _, track in ipairs({ midi, audio, plain }) do
    track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  end
  s:request_transport_speed(1.0, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(1000000)
  for _, track in ipairs({ midi, audio, plain }) do printLevels(track) end
  for _, track in ipairs({ audio, plain }) do printInputs(track) end
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  close_session()
  return
end

if reopen then
  s = load_session(folder, "brisel")
  assert(s, "cannot open the session")
else
  s = create_session(folder, "brisel", 48000)
  assert(s, "cannot create a session")

  for p in ARDOUR.LuaAPI.list_plugins():iter() do
    if string.find(p.name, "^Brisel") then
      print("found: " .. p.name .. " | " .. p.category .. " | " .. p.creator .. " | in " .. p.n_inputs:n_audio() .. " out " .. p.n_outputs:n_audio())
    end
  end

  for _, name in ipairs({ "Brisel Pellix", "Brisel Pellix Listener" }) do
    local tracks = s:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    local plugin = ARDOUR.LuaAPI.new_plugin(s, name, ARDOUR.PluginType.VST3, "")
    assert(not plugin:isnil(), "cannot load " .. name)
    assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "cannot insert " .. name)
    print("inserted: " .. name)
    connectToMaster(tracks:front())
  end
end

s:request_transport_speed(1.0, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
if reopen then
  for route in s:get_routes():iter() do printLevels(route) end
end
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(100000)
s:save_state("", false, false, false, false, false)
print("saved")
close_session()
