// OSC packets as they arrive over UDP: a message or a bundle of them, decoded
// with every size bounded, since anyone on the network can send anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "session/result.h"

namespace osc {

// The largest datagram taken; a longer one is refused unread.
inline constexpr std::size_t max_packet_bytes = 8192;
// Bundles within bundles, messages in one packet, arguments of one message.
inline constexpr int max_bundle_depth = 8;
inline constexpr std::size_t max_messages = 256;
inline constexpr std::size_t max_arguments = 64;

// The timetag that means "at once": also what a message outside a bundle gets.
inline constexpr std::uint64_t immediately = 1;

struct argument {
    char type = 'N';       // the type tag: i h f d s S T F N I c t m r b
    std::int64_t i = 0;    // i, h, c, r, m, t (the raw 64 bits)
    double f = 0.0;        // f, d
    std::string s;         // s, S; b: the blob's bytes
};

struct message {
    std::string address;
    std::vector<argument> args;
    std::uint64_t timetag = immediately;  // the innermost bundle's, or immediately
    bool in_bundle = false;
};

// The messages of a packet in the order they stand, or why it is not OSC.
session::result<std::vector<message>> decode(std::span<const unsigned char> bytes);

}  // namespace osc
