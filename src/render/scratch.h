// Scratch vectors shared by all instances, one vector each: sized at DSP
// start, rewritten by each fog's reader before use.
#pragma once

#include <cstdint>

extern float* temp1;
extern float* temp2;
extern float* temp3;
extern float* temp4;
extern std::int32_t temp_size;
