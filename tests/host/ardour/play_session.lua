-- ardour7-lua play_session.lua SESSION_DIR NAME SECONDS LOG_FILE
-- Loads a session made by build_session.lua whose range marker has become the loop range, and
-- sets up each track by its name: "plain" plays the clip as it is; "vst3" and "lv2" put Sostra
-- of that format first; a "-off" suffix switches that Sostra off. An event log follows Sostra
-- (and stands alone on "plain"), another precedes it. Plays the loop for SECONDS, stops, and
-- writes each log to LOG_FILE: a "track NAME in|out" line, then "SAMPLE HEX-BYTES" lines.
local dir, name, seconds, log_file = arg[1], arg[2], tonumber (arg[3]), arg[4]

local function fail (message)
	io.stderr:write ("play_session: ", message, "\n")
	os.exit (1)
end

if not load_session (dir, name) then fail ("cannot load the session") end
if not Session:locations ():auto_loop_location () then fail ("the session has no loop range") end

local function add_plugin (route, id, kind, index)
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, kind, "")
	if plugin:isnil () then fail ("no plug-in " .. id) end
	if route:add_processor_by_index (plugin, index, nil, true) ~= 0 then fail ("cannot insert " .. id) end
	return plugin
end

-- A VST3 parameter is a control of that name; an LV2 parameter is a patch property, whose
-- control Ardour names "property-" and the parameter's URI (Sostra's LV2 control port called
-- "Enabled" is the host's bypass switch, lv2:enabled, and is not it).
local property_automation = 8 -- PluginPropertyAutomation, which Lua has no name for

local function set_parameter (processor, label, symbol, value)
	local controls = processor:to_automatable ()
	for parameter in controls:all_automatable_params ():iter () do
		local control = controls:automation_control (parameter, false)
		if not control:isnil () then
			local name = control:name ()
			local is_property = parameter:type () == property_automation
			if (is_property and name:sub (-#symbol - 1) == ":" .. symbol)
				or (not is_property and parameter:type () == ARDOUR.AutomationType.PluginAutomation and name == label) then
				control:set_value (value, PBD.GroupControlDisposition.NoGroup)
				return
			end
		end
	end
	fail ("no parameter " .. label)
end

local logs = {}
for route in Session:get_routes ():iter () do
	if not route:to_track ():isnil () then
		local track = route:name ()
		local format = track:match ("^(%w+)")
		local log_in
		if format ~= "plain" then
			log_in = add_plugin (route, "Sostra Test Event Log", ARDOUR.PluginType.Lua, 0)
			local kind = format == "vst3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
			local sostra = add_plugin (route, "Sostra", kind, 1)
			if track:find ("%-off$") then set_parameter (sostra, "Enabled", "enabled", 0) end
		end
		local log_out = add_plugin (route, "Sostra Test Event Log", ARDOUR.PluginType.Lua, format == "plain" and 0 or 2)
		logs[#logs + 1] = { track .. " out", log_out }
		if log_in then logs[#logs + 1] = { track .. " in", log_in } end
	end
end

Session:request_play_loop (true, true)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep (seconds)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1)

local out = io.open (log_file, "w")
if not out then fail ("cannot write " .. log_file) end
for _, log in ipairs (logs) do
	out:write ("track ", log[1], "\n")
	local shm = log[2]:to_insert ():plugin (0):to_luaproc ():shmem ():to_int (0):array ()
	for i = 0, shm[1] - 1 do
		local at = 2 + 4 * i
		local line = { tostring (shm[at + 1]) }
		for j = 2, 4 do
			if shm[at + j] >= 0 then line[#line + 1] = string.format ("%02x", shm[at + j]) end
		end
		out:write (table.concat (line, " "), "\n")
	end
end
out:close ()
close_session ()
