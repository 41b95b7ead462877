// The record of one dir.edor~ instance and its engine state. The object's
// folders share it; nothing outside the object reads it (drivers ask
// object/query.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/object.h"
#include "record/fog.h"
#include "record/lock.h"
#include "record/starts.h"

struct t_inputs {
    std::int32_t sig_f0;      // a signal is connected to inlet 0
    std::int32_t sig_offset;  // ... to inlet 1
};

struct t_ctl {
    // Parameters of the next fogs.
    host::t_symbol* buf_name;         // buffer~ to read
    double offset;                    // ms
    double transp;                    // factor
    double bw;                        // Hz
    std::array<float, 10> chan_amp;   // 0-7 outputs 1-8, 8 aux 1, 9 aux 2
    double gain;                      // > 0
    double tex;                       // s, attack
    double debatt;                    // s, attenuation start
    double atten;                     // s, attenuation
    double lp;                        // lowpass coefficient, 1 = none
    double lp_m1;                     // lp - 1
    double lp_rate;                   // halvings per second
    std::int32_t all;                 // debatt from the sample's length
    std::int32_t dirty;               // derived values need recomputing
    t_inputs inputs;
    double autoenv;                   // F0 periods, 0 = off
    double autoenv_max;               // s, 0 = no cap
    std::int32_t limit_low;
    std::int32_t limit_high;          // 0 = no limit
    std::int32_t nchans;              // 1, 2, 4, 6 or 10

    // Derived (vuri_update).
    double pi_bw;
    double pi_tex;
    double pi_atten;
    double decay_inv;
    double tex_w;    // rad per sample
    double atten_w;  // rad per sample

    // Host constants.
    double vs;
    double sr;
    double nyquist;
    double sr_inv;
    double pi;
    double ms_per_vec;
    double offset_min;  // ms

    // Template of a new fog: amp..atten_c is one block of 13 doubles.
    std::array<double, 10> amp;
    double decay;
    double tex_c;
    double atten_c;
    t_reader reader;

    double phase;  // Hz x samples, in [0, sr]
    t_fog_list list;
};

static_assert(offsetof(t_ctl, atten_c) == offsetof(t_ctl, amp) + 12 * sizeof(double));

struct t_vuri {
    host::t_pxobject header;
    std::int32_t force_inlet;  // inlet for the next vuri_float, 0 = ask the host
    t_ctl ctl;
    host::t_outlet* count_outlet;
    std::int32_t test;         // one vector of diagnostics
    vuri_lock lock;            // see object/lock.h
    t_start_notes starts;      // for a driver that watches them
};
