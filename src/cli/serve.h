// edor serve: the OSC server played through a running JACK server.
#pragma once

#include "cli/settings.h"

namespace cli {

// Serves until /edor/quit (exit 0), Ctrl-C (130) or the server's end (1);
// returns the exit status (settings.h).
int serve(const serve_options& serving, const render_settings& settings, const play_settings& how);

}  // namespace cli
