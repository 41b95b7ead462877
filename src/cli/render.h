// The render: a score played through the host, vector by vector, into a file.
#pragma once

#include "cli/session_names.h"
#include "cli/settings.h"
#include "session/score.h"

namespace cli {

// Plays the score and writes settings.out; returns the exit status (see
// settings.h). Integer outlets print on standard output, everything else on
// standard error. Each run of the score is an engine in a host world of its own.
int render(const score& s, const render_settings& settings);

// SIGINT, SIGTERM and SIGHUP stop a render between vectors (its file is not
// written); a closed standard output becomes a write error, not a kill.
void install_interrupt_handlers();

}  // namespace cli
