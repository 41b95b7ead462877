// edor serve: the OSC server played through a running JACK server.
#pragma once

#include "cli/settings.h"
#include "live/driver.h"

namespace cli {

// Serves until /edor/quit (exit 0), Ctrl-C (130) or the server's end (1);
// returns the exit status (settings.h).
int serve(const serve_options& serving, const render_settings& settings, const play_settings& how);

// The same on a driver opened already (its rate and period as they are).
int serve_on(live::audio_driver& driver, const serve_options& serving, const render_settings& settings,
             bool midi = false);

}  // namespace cli
