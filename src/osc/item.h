// One received message on its way: from the network thread through the audio
// thread to the session record or back to its sender.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "osc/commands.h"
#include "session/feeder.h"
#include "session/engine.h"
#include "session/score.h"

namespace osc {

// A sender: IPv4 address and port, in host byte order.
struct peer {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    auto operator<=>(const peer&) const = default;
};

struct reply_arg {
    char type = 's';  // i, f or s
    std::int32_t i = 0;
    float f = 0.0f;
    std::string s;
};

struct reply {
    peer to;
    std::string address;  // empty: nothing to send
    std::vector<reply_arg> args;
};

struct item {
    command what;
    std::string address;  // as received, for a fail reply
    std::uint64_t timetag = immediately;
    bool in_bundle = false;
    peer from;
    session::statement statement;  // what.line, read and checked on the network thread
    session::prepared_sound sound;  // a load's sound, read there too
    session::engine::made_instance made;  // a `new` in real time: made on the network thread
    // The statement's kind and name, kept for /edor/done (the statement's
    // storage is exchanged for another's when it is placed).
    session::statement_kind kind = session::statement_kind::message;
    std::string name;
    // Set on the audio thread:
    std::uint64_t order = 0;  // placed as the order-th statement, counting from 1
    std::int32_t sample = 0;  // where it took effect
    float delay_ms = -1.0f;   // a bang or float on inlet 0 sent as this delay into its vector
};

}  // namespace osc
