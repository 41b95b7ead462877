// Names made once for the whole class, used by every folder of the object.
#pragma once

#include "host/object.h"

extern const char s_vuri_name[];   // "dir.edor~": first argument of every console line
extern host::t_symbol* ps_buffer;  // "buffer~"
extern host::t_symbol* ps_all;     // "all"
