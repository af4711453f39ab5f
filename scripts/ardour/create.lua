-- A session with one MIDI track: the check's key player, then Quillmor (LV2 or VST3).
local fmt, dir = os.getenv ("QM_FMT"), os.getenv ("QM_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (dir, "qm", 48000))
-- QM_LV2_URI: another LV2 in Quillmor's place, for a control run (scripts/ardour-export-soak.sh)
local uid = fmt == "lv2" and (os.getenv ("QM_LV2_URI") or "https://quillmor.example/plugins/quillmor") or os.getenv ("QM_VST3_UID")
local pt = fmt == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local pi = ARDOUR.LuaAPI.new_plugin_info (uid, pt)
assert (not pi:isnil (), uid .. " (" .. fmt .. ") not found")
-- no input auto-connection: the dummy backend's MIDI inputs would play keys of their own
local tl = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	true, pi, nil, nil, 1, "Quillmor", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
-- QM_NO_KEYS: no key player (a control run: the session without the Lua processor)
if not os.getenv ("QM_NO_KEYS") then
	local keys = ARDOUR.LuaAPI.new_luaproc (Session, "Quillmor Check Notes")
	assert (not keys:isnil ())
	assert (tl:front ():add_processor_by_index (keys, 0, nil, true) == 0)
end
Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
