/*
 * Adds fogs to two, four, six or ten outputs, on top of what those already hold. For each vector a
 * walk follows the used list, renders each fog that has a buffer, and retires those that end or
 * have none; except with ten outputs, the buffer's channel count picks the renderer. A renderer
 * reads the buffer into the thread's scratch vectors, moves the reader's time on, then lets the
 * envelope walk mix the samples along a fixed route table. Where the render path allows, the lanes
 * take groups of fogs instead.
 */
#include <array>
#include <cstddef>

#include "engine/fog.h"
#include "render/lanes.h"
#include "render/reader.h"
#include "render/render.h"
#include "render/shape.h"

namespace {

// Where one output takes its sound from: a buffer channel and an amp entry.
struct t_route {
    // Index into the channels read, so below the C of the run_one that uses the route.
    int ch;
    int amp;
};

template <std::size_t N>
using t_routing = std::array<t_route, N>;

constexpr t_routing<2> route_2{{{0, 0}, {0, 1}}};
constexpr t_routing<2> route_2s{{{0, 0}, {1, 1}}};
constexpr t_routing<4> route_4{{{0, 0}, {0, 1}, {0, 2}, {0, 3}}};
// Outputs 3 and 4 take amp entries 8 and 9, not 2 and 3: output 4 adds channel 1 times amp[9].
constexpr t_routing<4> route_4s{{{0, 0}, {1, 1}, {0, 8}, {1, 9}}};
constexpr t_routing<6> route_6{{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 8}, {0, 9}}};
constexpr t_routing<6> route_6q{{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 8}, {0, 9}}};
constexpr t_routing<10> route_10{
    {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}}};

// One vector of the fog's buffer channels, in the scratch vectors.
template <int C>
std::array<const float*, C> read_scratch(t_reader* r, int n) {
    // The pointers lead to scratch that the next fog's read overwrites, so a fog must be mixed
    // before another is read. A buffer whose channel count is not C gives zeros.
    if constexpr (C == 1) {
        vuri_read(r, temp1, n);
        return {temp1};
    } else if constexpr (C == 2) {
        vuri_read_stereo(r, temp1, temp2, n);
        return {temp1, temp2};
    } else {
        static_assert(C == 4);
        vuri_read_quadro(r, temp1, temp2, temp3, temp4, n);
        return {temp1, temp2, temp3, temp4};
    }
}

// The routing is a template argument, so each output's channel is known when
// compiling: every channel's sample times the envelope is formed once per
// sample, in the same order as (e x sample) x amp.
template <int C, std::size_t N, const t_routing<N>& Route>
int run_one(t_fog* fog, const std::array<float*, N>& outs, int n) {
    const std::array<const float*, C> s = read_scratch<C>(&fog->reader, n);
    // Only after the read, which takes pos_ms as this vector's end. It moves on after a silent
    // read too, and the envelope still runs.
    fog->reader.pos_ms += fog->reader.adv_ms;
    std::array<double, N> amp;
    for (std::size_t k = 0; k < N; ++k) amp[k] = fog->amp[Route[k].amp];
    return vuri_shape(fog, n, [&](int j, double e) {
        std::array<double, C> q;
        // With route_6q, outputs 1 and 5 share q[0], scaled by amp[0] and amp[8].
        for (int c = 0; c < C; ++c) q[c] = e * static_cast<double>(s[c][j]);
        for (std::size_t k = 0; k < N; ++k)
            outs[k][j] = static_cast<float>(static_cast<double>(outs[k][j]) + q[Route[k].ch] * amp[k]);
    });
}

template <std::size_t N>
std::array<float*, N> first(float* const* outs) {
    std::array<float*, N> a;
    for (std::size_t k = 0; k < N; ++k) a[k] = outs[k];
    return a;
}

// Like the mono walk, but a fog without a buffer is retired unrendered.
template <class Render>
void walk(t_ctl* ctl, const Render& render) {
    // The field that points at the current fog, so that retiring can unlink it in place; link then
    // stays put and the loop reads the next fog from it.
    t_fog** link = &ctl->list.used;
    while (t_fog* fog = *link) {
        // The buffer test must come first: the render callbacks read the buffer's channel count
        // without a null check.
        if (fog->reader.buf && render(fog))
            link = &fog->next;
        else
            vuri_retire_fog(&ctl->list, link);
    }
}

bool one_channel(const t_fog* fog) { return fog->reader.buf->b_nchans == 1; }

// The lane group a fog joins: its buffer's channels where the object renders
// those in lanes, else none (0).
template <int... Channels>
int lanes_of(const t_fog* fog) {
    // Needs a bound buffer. With <1, 2>, a four-channel buffer gives 0 and falls to the single-fog
    // renderer, whose two-channel read then yields silence while the envelope runs out.
    const int c = fog->reader.buf->b_nchans;
    return ((c == Channels) || ...) ? c : 0;
}

bool lanes_take() { return vuri_render_path >= vuri_path_lanes; }

}  // namespace

int vuri_run_one2(t_fog* fog, float* out1, float* out2, int n) {
    return run_one<1, 2, route_2>(fog, std::array{out1, out2}, n);
}

int vuri_run_one2s(t_fog* fog, float* out1, float* out2, int n) {
    return run_one<2, 2, route_2s>(fog, std::array{out1, out2}, n);
}

int vuri_run_one4(t_fog* fog, float* out1, float* out2, float* out3, float* out4, int n) {
    return run_one<1, 4, route_4>(fog, std::array{out1, out2, out3, out4}, n);
}

int vuri_run_one4s(t_fog* fog, float* out1, float* out2, float* out3, float* out4, int n) {
    return run_one<2, 4, route_4s>(fog, std::array{out1, out2, out3, out4}, n);
}

int vuri_run_one6(t_fog* fog, float* const* outs, int n) { return run_one<1, 6, route_6>(fog, first<6>(outs), n); }

int vuri_run_one6q(t_fog* fog, float* const* outs, int n) { return run_one<4, 6, route_6q>(fog, first<6>(outs), n); }

// A buffer of several channels fails the one-channel read, so it sounds as silence until its
// envelope ends.
int vuri_run_one10(t_fog* fog, float* const* outs, int n) {
    return run_one<1, 10, route_10>(fog, first<10>(outs), n);
}

void vuri_run_all2(t_ctl* ctl, float* const* outs, int n) {
    if constexpr (vuri_lanes_built)
        if (lanes_take())
            return vuri_walk_lanes<2>(&ctl->list, outs, n, true, lanes_of<1, 2>,
                                      [=](t_fog* fog) { return vuri_run_one2s(fog, outs[0], outs[1], n); });
    // Any count but one goes to the stereo renderer, as in the lanes' fallback above.
    walk(ctl, [=](t_fog* fog) {
        return one_channel(fog) ? vuri_run_one2(fog, outs[0], outs[1], n) : vuri_run_one2s(fog, outs[0], outs[1], n);
    });
}

void vuri_run_all4(t_ctl* ctl, float* const* outs, int n) {
    if constexpr (vuri_lanes_built)
        if (lanes_take())
            return vuri_walk_lanes<4>(&ctl->list, outs, n, true, lanes_of<1, 2>, [=](t_fog* fog) {
                return vuri_run_one4s(fog, outs[0], outs[1], outs[2], outs[3], n);
            });
    walk(ctl, [=](t_fog* fog) {
        return one_channel(fog) ? vuri_run_one4(fog, outs[0], outs[1], outs[2], outs[3], n)
                                : vuri_run_one4s(fog, outs[0], outs[1], outs[2], outs[3], n);
    });
}

void vuri_run_all6(t_ctl* ctl, float* const* outs, int n) {
    if constexpr (vuri_lanes_built)
        if (lanes_take())
            return vuri_walk_lanes<6>(&ctl->list, outs, n, true, lanes_of<1, 4>,
                                      [=](t_fog* fog) { return vuri_run_one6q(fog, outs, n); });
    walk(ctl, [=](t_fog* fog) { return one_channel(fog) ? vuri_run_one6(fog, outs, n) : vuri_run_one6q(fog, outs, n); });
}

void vuri_run_all10(t_ctl* ctl, float* const* outs, int n) {
    // Ten outputs read every buffer as one channel.
    if constexpr (vuri_lanes_built)
        if (lanes_take())
            return vuri_walk_lanes<10>(
                &ctl->list, outs, n, true, [](const t_fog*) { return 1; },
                [=](t_fog* fog) { return vuri_run_one10(fog, outs, n); });
    walk(ctl, [=](t_fog* fog) { return vuri_run_one10(fog, outs, n); });
}
