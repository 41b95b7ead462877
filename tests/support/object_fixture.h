// A fresh host world with dir.edor~ loaded, driven as a host drives it:
// instances from box arguments, message boxes to inlets, DSP started, vectors
// ticked; console lines and the integer outlet's values are kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "object/vuri.h"

namespace edor_test {

class object_fixture : public ::testing::Test {
protected:
    // Empty world, audio 64 samples at 44100 Hz, clock 0, pool reports cleared.
    void SetUp() override;
    void TearDown() override;

    // An instance from a box's argument text, e.g. "2 sample3 10 0 1".
    host::t_object* make(std::string_view args = {});
    static t_vuri* vuri(host::t_object* obj) { return reinterpret_cast<t_vuri*>(obj); }
    static t_ctl& ctl(host::t_object* obj) { return vuri(obj)->ctl; }

    // A message box's content ("bang", "3", "env 100 1 80 2 1") to an inlet.
    static void send(host::t_object* obj, std::string_view text, int inlet = 0);
    // Every value the integer (rightmost) outlet has sent, oldest first.
    const std::vector<std::int32_t>& counts(host::t_object* obj) { return counts_[obj]; }

    static void tick(int vectors = 1);
    static std::span<const float> out(host::t_object* obj, int outlet = 0) { return host::signal_out(obj, outlet); }
    static std::span<float> in(host::t_object* obj, int inlet) { return host::signal_in(obj, inlet); }

    // Console texts since the last call.
    std::vector<std::string> take_lines();

    host::console_capture console;

private:
    std::map<host::t_object*, std::vector<std::int32_t>> counts_;
};

// Every record below max on exactly one list, none above; nfree the free
// list's length, max - nfree the used list's.
::testing::AssertionResult pool_is_consistent(const t_fog_list& list);

// Host settings for a test's DSP start.
inline constexpr std::int32_t test_vs = 64;
inline constexpr float test_sr = 44100.0f;

}  // namespace edor_test
