// edor play: a score in real time through a running JACK server.
#pragma once

#include "cli/score.h"
#include "cli/settings.h"

namespace cli {

// Plays the score at the server's rate and period, recording into
// settings.out when it is not empty; returns the exit status (settings.h).
// Statements fall on the same samples as in a render at that rate and
// vector size, so the recording equals that render bit for bit.
int play(const score& s, const render_settings& settings, const play_settings& how);

}  // namespace cli
