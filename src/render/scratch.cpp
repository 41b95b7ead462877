#include "object/vuri.h"

// Shared by every instance; sized at DSP start, rewritten by each fog's reader.
float* temp1 = nullptr;
float* temp2 = nullptr;
float* temp3 = nullptr;
float* temp4 = nullptr;
std::int32_t temp_size = 0;
