// The class and the module's entry points: what a driver needs to make
// instances of the object.
#pragma once

#include "host/object.h"

extern host::t_class* vuri_class;
extern const char s_vuri_name[];  // "dir.edor~", the class's name

namespace edor {
// The module's entry point: banner, shared tables, class and messages.
int main();
// Makes the module known to the host's loader under "dir.edor~", for a new
// host world: the pool reports' counts start again.
void register_module();
// The object's process-wide reports (the out-of-fogs and limit counts and
// their clock) back to where a first world starts them: a driver that makes
// a new world in the same process calls it, so that what one world prints
// does not depend on the worlds before it.
void reset_reports();
}  // namespace edor
