// edor play: a score in real time through a running JACK server.
#pragma once

#include "cli/session_names.h"
#include "cli/settings.h"
#include "live/driver.h"
#include "session/score.h"

namespace cli {

// Plays the score at the server's rate and period, recording into
// settings.out when it is not empty; returns the exit status (settings.h).
// Statements fall on the same samples as in a render at that rate and
// vector size, so the recording equals that render bit for bit.
int play(const score& s, const render_settings& settings, const play_settings& how);

// The same on a driver opened already (its rate and period as they are).
int play_on(live::audio_driver& driver, const score& s, const render_settings& settings, const play_settings& how);

}  // namespace cli
