-- Run by scripts/ardour/load-presets.sh inside Ardour's Lua session tool: puts Quenvar on a track
-- of a new session, loads each factory preset as a user does from the plug-in's preset menu, and
-- checks the parameters Ardour reads back. Exits non-zero when a check fails.
ARDOUR.config ():set_plugin_path_vst3 (os.getenv ("HOME") .. "/.vst3")
AudioEngine:set_backend ("None (Dummy)", "", "")
local session = create_session (os.getenv ("QUENVAR_SESSION_DIR"), "presets", 48000)
assert (session, "cannot make a session")

local tracks = session:new_audio_track (1, 2, nil, 1, "voice", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true)
local processor = ARDOUR.LuaAPI.new_plugin (session, "Quenvar", ARDOUR.PluginType.VST3, "")
assert (not processor:isnil (), "Ardour does not find Quenvar")
tracks:front ():add_processor_by_index (processor, 0, nil, true)
local plugin = processor:to_insert ():plugin (0)

-- The ride's six parameters as Ardour holds them (normalised 0 to 1), as one line.
local function readValues ()
    local values = {}
    for i = 0, 5 do
        local control = plugin:nth_parameter (i, false)
        values[#values + 1] = string.format ("%s=%.4f", plugin:parameter_label (control),
                                             ARDOUR.LuaAPI.get_processor_param (processor, i))
    end
    return table.concat (values, " ")
end

local function load (label)
    local preset = plugin:preset_by_label (label)
    assert (preset, "Ardour lists no preset " .. label)
    assert (plugin:load_preset (preset), "Ardour could not load " .. preset.uri)
    -- The plug-in tells Ardour of the new values once load_preset has returned, from its
    -- message thread; Ardour's copy of them follows a moment later.
    ARDOUR.LuaAPI.usleep (300000)
    local values = readValues ()
    print (label .. ": " .. values)
    return values
end

-- Speech, Podcast and Broadcast share one ride and Music has another, so a value read before
-- the load it belongs to shows as a wrong match.
local defaults = readValues ()
local speech = load ("Speech")
local music = load ("Music")
local failures = 0
local function check (what, ok)
    if not ok then
        print ("FAILED: " .. what)
        failures = failures + 1
    end
end
check ("Speech differs from the defaults", speech ~= defaults)
check ("Music differs from Speech", music ~= speech)
check ("Podcast reads as Speech", load ("Podcast") == speech)
check ("Broadcast reads as Speech", load ("Broadcast") == speech)
close_session ()
print (failures == 0 and "all four presets loaded and read back" or "some checks failed")
os.exit (failures == 0 and 0 or 1)
