-- A user preset of Quillmor saved and loaded back, as Ardour's "+" and preset menu do. Cutoff is
-- raised by 60 % (in the format's own units), saved as a preset, lowered, and the preset loaded:
-- the host must come back (a VST3 that called the host back from inside the load froze Ardour
-- 7.3) and show the saved value. Prints "QM after load: R", R the shown value over the saved one.
local dir = os.getenv ("QM_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (dir, "qm"))
local route = Session:route_by_name ("Quillmor")
assert (not route:isnil (), "no Quillmor track")
local proc, cutoff
for i = 0, 8 do
	local p = route:nth_plugin (i)
	if p:isnil () then break end
	if p:display_name () == "Quillmor" then proc = p end
end
assert (proc, "no Quillmor on the track")
local plug = proc:to_insert ():plugin (0)
for j = 0, plug:parameter_count () - 1 do
	if plug:parameter_is_input (j) and plug:parameter_label (j) == "Cutoff" then cutoff = j end
end
local function value () return cutoff and ARDOUR.LuaAPI.get_processor_param (proc, cutoff, true) or 1 end
local function set (v) if cutoff then ARDOUR.LuaAPI.set_processor_param (proc, cutoff, v) end end
local saved = value () * 1.6
set (saved)
ARDOUR.LuaAPI.usleep (200000) -- the change reaches the plug-in in the next process cycle
local preset = plug:save_preset ("Quillmor check")
assert (preset and preset.valid, "the preset was not saved")
set (saved * 0.25)
ARDOUR.LuaAPI.usleep (200000)
assert (plug:load_preset (preset), "the preset did not load")
-- What the plug-in tells the host after the load reaches it from its message loop.
ARDOUR.LuaAPI.usleep (500000)
print (cutoff and string.format ("QM after load: %.4f", value () / saved) or "QM after load: no Cutoff control")
close_session ()
quit ()
