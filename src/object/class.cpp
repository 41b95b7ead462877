#include "object/class.h"

host::t_class* vuri_class = nullptr;
const char s_vuri_name[] = "dir.edor~";
host::t_symbol* ps_buffer = nullptr;
host::t_symbol* ps_all = nullptr;
