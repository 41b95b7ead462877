-- edor.lv2 on a MIDI track of a new session in Ardour's headless Lua tool
-- (the dummy back-end: no JACK, no sound card), saved and closed.
-- SESSION_DIR is prepended by the test.
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = create_session(SESSION_DIR, "edor", 48000)
assert(s, "no session")
local info = ARDOUR.LuaAPI.new_plugin_info("urn:edor:instrument", ARDOUR.PluginType.LV2)
assert(not info:isnil(), "Ardour does not find urn:edor:instrument")
local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "edor",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
for t in tracks:iter() do
  local p = t:nth_plugin(0)
  assert(not p:isnil(), "the track has no plugin")
  print("plugin: " .. p:display_name())
end
s:save_state("", false, false, false, false, false)
close_session()
AudioEngine:stop(false)
