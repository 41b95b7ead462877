// Test classes that record what the host hands them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"

// The record of every probe class. Handlers append "<what>@<inlet>" to `log`.
struct t_probe {
    host::t_pxobject header;
    host::t_outlet* int_out;
    std::vector<std::string> log;

    // From the last DSP start.
    std::vector<host::t_signal> signals;  // copies, inlets first
    std::vector<short> counts;
    // Written by the perform routine only.
    std::int64_t ticks;
    std::vector<host::t_int> last_words;
    std::int32_t highest_thread;  // the highest dsp_thread_index it ran on

    // Set by "talk ID": each perform then posts "ID tick N" and sends N.
    std::int32_t talk_id;
    bool talks;
};

// Module names, which are also the class names.
inline constexpr const char* probe_signal = "probe~";       // every kind, 2 signal inlets, signal outlets
inline constexpr const char* probe_int_only = "probe.int";  // int only
inline constexpr const char* probe_float_only = "probe.float";  // float and "list"

// Registers and loads the probe modules (once per process).
void load_probes();

// Perform calls across all probe~ instances since the last reset.
extern std::atomic<int> probe_performs;
// Free-method calls since the last reset.
extern std::atomic<int> probe_frees;

// The perform routine of probe~: out0 = in0 + 1; words: record, in0, out0, n.
// A probe that talks also posts a line and sends its tick count.
host::t_int* probe_perform(host::t_int* w);

// Creation arguments of probe~: the number of signal outlets (default 1).
t_probe* make_probe(int signal_outlets = 1);

// Every test starts from an empty world with the probe classes loaded.
class host_test : public ::testing::Test {
protected:
    void SetUp() override {
        load_probes();
        host::reset_world();
        probe_performs = 0;
        probe_frees = 0;
    }
    void TearDown() override { host::reset_world(); }
};
