/*
 * Starts every thread with null scratch vectors and size 0, whatever other threads hold.
 */
#include "render/scratch.h"

thread_local float* temp1 = nullptr;
thread_local float* temp2 = nullptr;
thread_local float* temp3 = nullptr;
thread_local float* temp4 = nullptr;
thread_local std::int32_t temp_size = 0;
