-- Drives Ardour with its dummy audio backend, printing one line per step for the calling script to check.
-- BRISEL_ARDOUR_MODE "create": a new session with each edition on a track of its own, played a moment and
-- saved. "reopen": the saved session opened again, played while each track's peak level is read, and saved.
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local folder = os.getenv("BRISEL_ARDOUR_SESSION")
local reopen = os.getenv("BRISEL_ARDOUR_MODE") == "reopen"
local s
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
  end
end

s:request_transport_speed(1.0, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
if reopen then
  for route in s:get_routes():iter() do
    print(string.format("level: %s | %.1f", route:name(), route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)))
  end
end
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(100000)
s:save_state("", false, false, false, false, false)
print("saved")
close_session()
