-- Two tracks (QM_FMT: lv2 or vst3): "Riff" (Quillmor, its audio taken out of the mix, its MIDI output sent on) and
-- "Synth" (a second Quillmor, set to "Keys only" afterwards, which plays what it is sent).
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (os.getenv ("QM_DIR"), "qm", 48000))
local fmt = os.getenv ("QM_FMT") or "lv2"
local uid = fmt == "lv2" and "https://quillmor.example/plugins/quillmor" or os.getenv ("QM_VST3_UID")
local pi = ARDOUR.LuaAPI.new_plugin_info (uid, fmt == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3)
assert (not pi:isnil (), "Quillmor " .. fmt .. " not found")
local midiIn = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
local withMidiOut = ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2)
withMidiOut:set (ARDOUR.DataType ("midi"), 1)
local riff = Session:new_midi_track (midiIn, withMidiOut, false, pi, nil, nil, 1, "Riff", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, false, false):front ()
local synth = Session:new_midi_track (midiIn, ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, pi, nil, nil, 1, "Synth",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false):front ()
assert (riff:output ():midi (0):connect (synth:input ():midi (0):name ()) == 0)
-- Only the second track is heard (a fader at zero would also zero the MIDI's velocities).
riff:output ():audio (0):disconnect_all ()
riff:output ():audio (1):disconnect_all ()
Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
