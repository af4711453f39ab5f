ardour {
	["type"]    = "dsp",
	name        = "Quillmor Check Notes",
	category    = "Utility",
	license     = "MIT",
	author      = "Quillmor",
	description = [[Plays three fixed keys at fixed session positions (48 kHz) while the transport rolls.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

-- { note on, note off, key }, in samples from the session start
local keys = { { 24000, 120000, 36 }, { 144000, 200000, 43 }, { 200000, 260000, 38 } }

function dsp_run (_, _, n_samples)
	local cnt = 1
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	for _, k in ipairs (keys) do
		if k[1] >= pos and k[1] < pos + n_samples then
			midiout[cnt] = { time = k[1] - pos + 1, data = { 0x90, k[3], 100 } }; cnt = cnt + 1
		end
		if k[2] >= pos and k[2] < pos + n_samples then
			midiout[cnt] = { time = k[2] - pos + 1, data = { 0x80, k[3], 0 } }; cnt = cnt + 1
		end
	end
end
