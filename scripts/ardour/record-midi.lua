-- Records the "Synth" track's MIDI input (the "Riff" track's live MIDI out) while the transport
-- rolls for QM_SECONDS from the session's start, in blocks of QM_BLOCK samples, then prints each
-- recorded note as "QM note START LENGTH PITCH" (beats:ticks, 1920 ticks a beat).
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_buffer_size (tonumber (os.getenv ("QM_BLOCK") or "1024"))
assert (load_session (os.getenv ("QM_DIR"), "qm"))
print ("QM block " .. Session:get_block_size ())
local synth = Session:route_by_name ("Synth"):to_track ()
assert (not synth:isnil ())
synth:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (500000)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (math.floor (tonumber (os.getenv ("QM_SECONDS") or "5") * 1000000))
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1500000)
for r in synth:playlist ():region_list ():iter () do
	local mr = r:to_midiregion ()
	if not mr:isnil () then
		for note in ARDOUR.LuaAPI.note_list (mr:model ()):iter () do
			print (string.format ("QM note %s %s %d", note:time ():str (), note:length ():str (), note:note ()))
		end
	end
end
close_session ()
quit ()
