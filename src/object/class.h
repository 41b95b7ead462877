// Process-wide values of the class, made when the module loads.
#pragma once

#include "host/host.h"

extern host::t_class* vuri_class;
extern const char s_vuri_name[];   // "dir.edor~": first argument of every console line
extern host::t_symbol* ps_buffer;  // "buffer~"
extern host::t_symbol* ps_all;     // "all"

namespace edor {
// The module's entry point: banner, shared tables, class and messages.
int main();
// Makes the module known to the host's loader under "dir.edor~".
void register_module();
}  // namespace edor
