-- Loads "Acid Squelch" from the preset menu, exports while the keys play and prints Ardour's own
-- measure of the plug-in's cost per cycle: "QM dsp: min max avg dev" (microseconds).
local dir = os.getenv ("QM_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (dir, "qm"))
local route = Session:route_by_name ("Quillmor")
assert (not route:isnil (), "no Quillmor track")
local proc
for i = 0, 8 do
	local p = route:nth_plugin (i)
	if p:isnil () then break end
	if p:display_name () ~= "Quillmor Check Notes" then proc = p end
end
assert (proc, "no plug-in on the track")
local insert = proc:to_insert ()
local plug = insert:plugin (0)
local preset = plug:preset_by_label (os.getenv ("QM_PROGRAM") or "Acid Squelch")
if preset and preset.valid then assert (plug:load_preset (preset)) end
print ("QM block: " .. Session:get_block_size ())
ARDOUR.LuaAPI.usleep (500000)
insert:clear_stats ()

local e = Session:simple_export ()
assert (e:set_preset (os.getenv ("QM_PRESET")))
e:set_folder (os.getenv ("QM_OUT_DIR"))
-- while the check's key player holds its keys (0.5 s to 5.4 s)
e:set_range (24000, 259000)
assert (e:run_export ())
local ok, r = insert:get_stats (0, 0, 0, 0)
print (string.format ("QM dsp: ok %s min %s max %s avg %.1f dev %.1f", tostring (ok), tostring (r[1]), tostring (r[2]), r[3], r[4]))
close_session ()
quit ()
