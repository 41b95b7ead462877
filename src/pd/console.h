// The host's console lines in Pd's console: errors as errors of the object
// that printed them, so that Pd can find it.
#pragma once

#include "pd/pd_host.h"

namespace edor_pd {

// Routes the host's console to Pd's.
void console_setup();

// While one lives, lines are those of `who` (null: of no object). In a perform
// routine (`in_perform`) they are queued, and printed after the tick.
class console_scope {
public:
    console_scope(const t_object* who, bool in_perform);
    ~console_scope();
    console_scope(const console_scope&) = delete;
    console_scope& operator=(const console_scope&) = delete;

private:
    const t_object* outer_who_;
    bool outer_in_perform_;
};

// Prints the queued lines (message context only).
void console_flush();

}  // namespace edor_pd
