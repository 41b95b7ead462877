// The class and the module's entry points: what a driver needs to make
// instances of the object.
#pragma once

#include "host/object.h"

extern host::t_class* vuri_class;
extern const char s_vuri_name[];  // "dir.edor~", the class's name

namespace edor {
// The module's entry point: banner, shared tables, class and messages.
int main();
// Makes the module known to the host's loader under "dir.edor~" (once a
// process is enough; again changes nothing).
void register_module();
}  // namespace edor
