/*
 * Holds the single definition behind each shared name.
 */
#include "record/names.h"

const char s_vuri_name[] = "dir.edor~";
// Null until assigned at run time.
host::t_symbol* ps_buffer = nullptr;
host::t_symbol* ps_all = nullptr;
