-- ardour7-lua build_session.lua SESSION_DIR NAME TRACK...
-- Makes a 48 kHz session at 120 bpm with one MIDI track per name, each playing the same
-- one-bar clip from 0: note 60 drawn across the whole bar (one tick short of its end, so that
-- Ardour sends the note-off at the loop point) and note 67 for half a beat from beat 2. A range
-- marker covers the bar; the caller turns it into the loop range, which Lua cannot set.
local dir, name = arg[1], arg[2]
local bar = 96000 -- samples: four beats at 120 bpm and 48 kHz

local function fail (message)
	io.stderr:write ("build_session: ", message, "\n")
	os.exit (1)
end

if not create_session (dir, name, 48000) then fail ("cannot create the session") end

for i = 3, #arg do
	local made = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), false, ARDOUR.PluginInfo (), nil, nil, 1, arg[i],
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if made:size () ~= 1 then fail ("cannot add track " .. arg[i]) end
end

for route in Session:get_routes ():iter () do
	local track = route:to_track ()
	if not track:isnil () then
		-- Lua has no call that makes a MIDI region; bouncing the empty track gives one. The
		-- bounce needs an end point in the chain: without one Ardour 7.3 crashes.
		local region = track:bounce_range (0, bar, ARDOUR.InterThreadInfo (), track:main_outs (), false, "clip")
		if region:isnil () then fail ("cannot bounce " .. route:name ()) end
		local model = region:to_midiregion ():model ()
		local notes = model:new_note_diff_command ("notes")
		notes:add (ARDOUR.LuaAPI.new_noteptr (0, Temporal.Beats (0, 0), Temporal.Beats (3, Temporal.ticks_per_beat - 1), 60, 100))
		notes:add (ARDOUR.LuaAPI.new_noteptr (0, Temporal.Beats (1, 0), Temporal.Beats (0, Temporal.ticks_per_beat // 2), 67, 100))
		model:apply_command (Session, notes)
		track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
	end
end

Session:locations ():add_range (Temporal.timepos_t (0), Temporal.timepos_t (bar))
if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("cannot save the session") end
close_session ()
