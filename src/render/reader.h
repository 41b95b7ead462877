// Sample readers: one vector of a buffer, cubic-interpolated and lowpassed.
#pragma once

#include <cstdint>

#include "host/object.h"
#include "record/fog.h"


// 256 rows of 4 weights (taps at -1, 0, +1, +2); null until built.
extern float* zuv_sampfilt_tab;

// The weights of row r, at f = r / 256: the table's rows, and the lanes' for
// vectors of fractions, with the same float operations. Two units in the
// last place from the float nearest to -1/6: the weights depend on this exact
// value.
inline constexpr float vuri_sixth = -0.1666667f;
template <class T>
inline void vuri_cubic_weights(T f, T (&w)[4]) {
    const T om = 1.0f - f, tm = 2.0f - f, half_op = (f + 1.0f) * 0.5f;
    w[0] = ((f * vuri_sixth) * om) * tm;
    w[1] = tm * (om * half_op);
    w[2] = tm * (f * half_op);
    w[3] = om * (f * ((f + 1.0f) * vuri_sixth));
}
// 1 when the table exists (built now or before), 0 when no memory.
int zuv_make_sampfilt_tab();

// Each writes exactly n samples to every output, sound or zeros.
void vuri_read(t_reader* r, float* out, int n);
void vuri_read_stereo(t_reader* r, float* out1, float* out2, int n);
void vuri_read_quadro(t_reader* r, float* out1, float* out2, float* out3, float* out4, int n);

// What a reader works out before its per-sample loop: the buffer's memory,
// the first frame b of the window, the 16.16 position p relative to b and its
// step per sample, the window's length in frames.
struct t_read_plan {
    const float* samples;
    std::int32_t b;
    std::int32_t p;
    std::int32_t step;
    std::int32_t n2;
};
// The checks of a C-channel read of n samples: moves pos on (when the buffer
// fits), prints the window report; false when the vector is silent. Every tap
// of a true plan lies in frames b .. b + n2 - 1 of the buffer.
bool vuri_plan_read(t_reader* r, int C, int n, t_read_plan* plan);

// Frames a read window holds per channel.
inline constexpr int vuri_window_frames = 516;
