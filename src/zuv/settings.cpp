/*
 * Both getters ask the host on each call, so nothing goes stale.
 */
#include "host/object.h"
#include "zuv/zuv.h"

std::int32_t zuv_get_vs() { return host::sys_getblksize(); }
float zuv_get_srate() { return host::sys_getsr(); }
