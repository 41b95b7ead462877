// Scratch vectors shared by the instances of a host world, one vector each:
// sized at DSP start, rewritten by each fog's reader before use. Each thread
// that runs a world's perform routines has its own set; these are the set of
// the calling thread.
#pragma once

#include <cstdint>

extern thread_local float* temp1;
extern thread_local float* temp2;
extern thread_local float* temp3;
extern thread_local float* temp4;
extern thread_local std::int32_t temp_size;
