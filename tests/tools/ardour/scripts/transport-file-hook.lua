-- A callback hook of Ardour's GUI, called on each of its signals: on the tenth-of-a-second timer it writes
-- the transport's state to the file that BRISEL_ARDOUR_TRANSPORT names ("rolling" or "stopped", then the
-- number of changes of that state seen so far and the number of saves made), replacing it whole, and saves
-- the session once the file that BRISEL_ARDOUR_SAVE_REQUEST names appears (which it removes).
local transportFile = os.getenv("BRISEL_ARDOUR_TRANSPORT")
local saveRequest = os.getenv("BRISEL_ARDOUR_SAVE_REQUEST")
local last, changes, saves = nil, 0, 0
return function (signal)
  if signal ~= LuaSignal.LuaTimerDS or not Session then return end
  local rolling = Session:transport_rolling()
  if last ~= nil and rolling ~= last then changes = changes + 1 end
  last = rolling
  local request = io.open(saveRequest, "r")
  if request then
    request:close()
    os.remove(saveRequest)
    Session:save_state("", false, false, false, false, false)
    saves = saves + 1
  end
  local out = io.open(transportFile .. ".new", "w")
  out:write(string.format("%s %d %d\n", rolling and "rolling" or "stopped", changes, saves))
  out:close()
  os.rename(transportFile .. ".new", transportFile)
end
