// What the score engine's files share beside engine.h (not part of its
// interface): an instance's record and a few constants.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "session/engine.h"
#include "zuv/zuv.h"

namespace session {

// Where the console lines of an instance made off the audio thread go.
extern thread_local std::vector<std::string>* lines_of_made;

// Routines a real-time engine keeps room for in the chain, per instance it
// may make while it plays.
inline constexpr std::size_t routines_per_instance = 4;
inline constexpr std::size_t instances_made_live = 64;

inline std::int32_t samples_in(double ms, double sr) { return zuv_trunc_int32(std::floor(ms * sr / 1000.0)); }

struct engine::instance {
    std::string name;
    host::t_object* object = nullptr;
    int outputs = 0;  // signal outlets
    std::array<signal_track, 2> tracks;
    std::array<bool, 2> driven{};  // inlet has a `sig` statement
    std::int64_t started_seen = 0;            // fogs started when last looked
    std::set<std::string, std::less<>> silent_buffers_noted;
    bool click_noted = false;
    bool transposition_noted = false;
    std::uint8_t live_noted = 0;  // real time: the kinds of note made for it, a bit each
    int last_line = 0;  // of the last statement delivered to it, for notes
    int last_source = 0;
    host::dsp_prepared dsp;  // real time: its routines until linked in
    std::map<std::string, instance*, std::less<>>::node_type name_node;  // real time: its by_name_ entry, out
    std::vector<vector_figures> batch;  // after each vector of a batch
    std::array<std::span<float>, 2> batch_in;  // the driven inlets' vectors of a batch
    int fed = 0;                               // vectors of the batch fed so far

    host::world* world;  // the engine's, where its object lives

    instance(std::string n, host::t_object* obj, host::world& w) : name(std::move(n)), object(obj), world(&w) {}
};

}  // namespace session
