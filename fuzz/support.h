// What the fuzz targets share: reading the fuzzer's bytes, the hostile values
// they pick from, and the checks made after every action.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string_view>

#include "host/host.h"
#include "object/vuri.h"

namespace edor_fuzz {

// The fuzzer's bytes, front to back; past the end every read gives 0, so a
// short input is a short, valid run.
class byte_reader {
public:
    explicit byte_reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool empty() const { return at_ >= data_.size(); }
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | static_cast<std::uint32_t>(u16()) << 16; }
    // 0 .. n-1 for n in 1..256.
    int below(int n) { return byte() % n; }
    bool coin() { return byte() & 1; }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& table) {
        return table[below(static_cast<int>(N))];
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// Floats a live patch sends when things go wrong.
inline constexpr std::array<float, 32> hostile_floats = {
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    1e38f,
    -1e38f,
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    1e-40f,
    std::numeric_limits<float>::min(),
    0.0f,
    -0.0f,
    1.0f,
    -1.0f,
    0.5f,
    2.0f,
    100.0f,
    1000.0f,
    22050.0f,
    44100.0f,
    1e6f,
    1e9f,
    2147483648.0f,
    -2147483648.0f,
    4294967296.0f,
    0.001f,
    1e-10f,
    10.0f,
    -10.0f,
    0.25f,
};

inline constexpr std::array<std::int32_t, 20> hostile_ints = {
    std::numeric_limits<std::int32_t>::min(),
    std::numeric_limits<std::int32_t>::max(),
    std::numeric_limits<std::int32_t>::min() + 1,
    -1000, -1, 0, 1, 2, 3, 4, 5, 6, 7, 10, 99, 100, 101, 1000, 65536, 32767,
};

inline constexpr std::array<std::string_view, 12> hostile_symbols = {
    "all", "sample1", "sample2", "sample3", "", "x", "bang", "list", "dblclick", "buffer~", "float", "int",
};

// Any float: hostile, or any bit pattern, or a plain value of the usual range.
inline float any_float(byte_reader& in) {
    switch (in.below(4)) {
    case 0:
    case 1: return in.pick(hostile_floats);
    case 2: return std::bit_cast<float>(in.u32());
    default: return static_cast<float>(static_cast<std::int16_t>(in.u16())) / 64.0f;
    }
}

inline std::int32_t any_int(byte_reader& in) {
    switch (in.below(3)) {
    case 0: return in.pick(hostile_ints);
    case 1: return static_cast<std::int32_t>(in.u32());
    default: return static_cast<std::int8_t>(in.byte());
    }
}

inline host::t_atom any_atom(byte_reader& in) {
    switch (in.below(5)) {
    case 0:
    case 1: return host::atom_float(any_float(in));
    case 2:
    case 3: return host::atom_long(any_int(in));
    default: return host::atom_sym(host::gensym(in.pick(hostile_symbols)));
    }
}

[[noreturn]] inline void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void fail(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::abort();
}

// Every record below max on exactly one list, none at or above it; nfree the
// free list's length, max - nfree the used list's.
inline void check_pool(const t_fog_list& list, const char* who) {
    if (list.max < 1 || list.max > vuri_pool_size) fail("%s: pool max %d", who, list.max);
    std::array<int, vuri_pool_size> seen{};
    const auto walk = [&](const t_fog* fog, const char* name) {
        int length = 0;
        for (; fog != nullptr; fog = fog->next, ++length) {
            const auto index = fog - list.fog.data();
            if (index < 0 || index >= list.max) fail("%s: %s list holds record %td", who, name, index);
            if (++seen[static_cast<std::size_t>(index)] > 1) fail("%s: record %td linked twice", who, index);
        }
        return length;
    };
    const int nfree = walk(list.free, "free");
    const int nused = walk(list.used, "used");
    if (nfree != list.nfree) fail("%s: nfree %d, free list %d", who, list.nfree, nfree);
    if (nused != list.max - list.nfree) fail("%s: max - nfree %d, used list %d", who, list.max - list.nfree, nused);
}

// What a failure report shows of an instance: the engine state and its fogs.
inline void dump(const t_ctl& c) {
    std::fprintf(stderr, "ctl: sr %g vs %g offset %g transp %g bw %g tex %g debatt %g atten %g lp %g lp_m1 %g "
                 "lp_rate %g gain %g all %d phase %g\n", c.sr, c.vs, c.offset, c.transp, c.bw, c.tex, c.debatt,
                 c.atten, c.lp, c.lp_m1, c.lp_rate, c.gain, c.all, c.phase);
    std::fprintf(stderr, "chan_amp:");
    for (float a : c.chan_amp) std::fprintf(stderr, " %g", static_cast<double>(a));
    std::fputc('\n', stderr);
    for (const t_fog* f = c.list.used; f; f = f->next) {
        const t_reader& r = f->reader;
        std::fprintf(stderr, "fog %td: level %g decay %g delay %d n_tex %d n_mid %d n_atten %d tex_c %g y %g %g "
                     "atten_c %g y %g %g amp0 %g | pos %g pos_ms %g adv_ms %g spms %g lp_a %g lp_a1 %g lp_decay %g "
                     "lp_y0 %g buf %p\n", f - c.list.fog.data(), f->level, f->decay, f->delay, f->n_tex, f->n_mid,
                     f->n_atten, f->tex_c, f->tex_y1, f->tex_y2, f->atten_c, f->atten_y1, f->atten_y2, f->amp[0],
                     r.pos, r.pos_ms, r.adv_ms, r.spms, r.lp_a, r.lp_a1, r.lp_decay, r.lp_y[0],
                     static_cast<const void*>(r.buf));
    }
}

// No output sample may be NaN or infinite.
inline void check_outputs(host::t_object* obj, const char* who) {
    const t_ctl& ctl = reinterpret_cast<const t_vuri*>(obj)->ctl;
    for (int k = 0; k < ctl.nchans; ++k) {
        const std::span<const float> out = host::signal_out(obj, k);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!std::isfinite(out[i])) {
                dump(ctl);
                fail("%s: outlet %d sample %zu is %g", who, k, i, static_cast<double>(out[i]));
            }
        }
    }
}

// Every error line of the object names its class first.
inline void quiet_console() {
    host::set_console_sink([](host::line_kind kind, std::string_view text) {
        if (kind == host::line_kind::error && !text.starts_with("dir.edor~: "))
            fail("error line without the class name: %.*s", static_cast<int>(text.size()), text.data());
    });
}

}  // namespace edor_fuzz
