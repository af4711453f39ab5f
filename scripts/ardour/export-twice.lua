-- Opens the session and exports the same 7 s twice in a row, without reopening it, into
-- QM_OUT_DIR/first and QM_OUT_DIR/second (32-bit float, no dither). The second export starts with
-- a jump of the transport back to the range's start: it must hold the same samples as the first.
local dir, out = os.getenv ("QM_DIR"), os.getenv ("QM_OUT_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (dir, "qm"))
for _, name in ipairs ({ "first", "second" }) do
	local e = Session:simple_export ()
	assert (e:set_preset (os.getenv ("QM_PRESET")))
	e:set_folder (out .. "/" .. name)
	e:set_range (0, 48000 * 7)
	assert (e:run_export ())
end
close_session ()
quit ()
