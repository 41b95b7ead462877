// The two interfaces the external stands between, always included in this order:
// m_pd.h defines t_class, t_outlet, t_inlet and t_clock as macros, so after it
// the host's types of those names can only be reached through `auto`.
#pragma once

#include "host/host.h"

#include <m_pd.h>
extern "C" {  // the one header of the three without its own guard
#include <m_imp.h>
}
#include <g_canvas.h>

static_assert(sizeof(t_float) == sizeof(float), "a Pd built with 64-bit floats is not supported");
static_assert(sizeof(t_int) == sizeof(host::t_int), "Pd's and the host's argument words differ");

namespace edor_pd {

// The host's clock is the start of the vector in ms, as the renderer has it:
// for a message, of the vector it comes before; in a perform routine, of the
// vector being computed (Pd's logical time is then already at its end).
void set_message_time();
void set_perform_time();

// Work a perform routine leaves to Pd's message context: printing and array
// changes run from a clock at the current logical time, right after the tick.
void later();
void later_setup();

}  // namespace edor_pd
