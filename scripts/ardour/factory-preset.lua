-- A factory preset loaded from Ardour's preset menu, then the session saved: Ardour writes in it
-- whether it saw a parameter change since the preset ("*" in its preset box). Prints
-- "QM preset: LABEL".
local dir = os.getenv ("QM_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (dir, "qm"))
local route = Session:route_by_name ("Quillmor")
assert (not route:isnil (), "no Quillmor track")
local proc
for i = 0, 8 do
	local p = route:nth_plugin (i)
	if p:isnil () then break end
	if p:display_name () == "Quillmor" then proc = p end
end
assert (proc, "no Quillmor on the track")
local plug = proc:to_insert ():plugin (0)
local preset = plug:preset_by_label ("Acid Squelch")
assert (preset and preset.valid, "no factory preset \"Acid Squelch\"")
assert (plug:load_preset (preset), "the preset did not load")
-- Process cycles in which the plug-in could report changes back.
ARDOUR.LuaAPI.usleep (1500000)
print ("QM preset: " .. plug:last_preset ().label)
Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
