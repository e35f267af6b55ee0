ardour { ["type"] = "dsp", name = "Brisel Test Note Generator", category = "Utility", license = "MIT",
         author = "Brisel", description = "Middle C on and off every quarter second, to play an instrument without a MIDI region" }

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end

local played = 0
local sounding = false

function dsp_run (_, _, n_samples)
  local period = math.floor(Session:nominal_sample_rate() / 4)
  local count = 0
  for i = 1, n_samples do
    if (played + i - 1) % period == 0 then
      count = count + 1
      midiout[count] = { time = i, data = sounding and { 0x80, 60, 0 } or { 0x90, 60, 100 } }
      sounding = not sounding
    end
  end
  played = played + n_samples
end
