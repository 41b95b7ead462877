#include "render/scratch.h"

float* temp1 = nullptr;
float* temp2 = nullptr;
float* temp3 = nullptr;
float* temp4 = nullptr;
std::int32_t temp_size = 0;
