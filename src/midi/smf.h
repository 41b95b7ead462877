// Standard MIDI Files (formats 0 and 1): their channel messages in time
// order, on the file's tempo map. The file is outside input: every length
// and byte is checked, and a bad file is refused whole with what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "midi/event.h"
#include "session/result.h"

namespace midi {

struct midi_file {
    int format = 0;                     // 0 or 1
    int tracks = 0;
    std::vector<timed_message> events;  // channel messages, by time; ties in track and file order
    double end_ms = 0.0;                // the last track's end (End of Track, or its last event)
};

// The most a reader takes: a file and the channel messages in it.
inline constexpr std::size_t largest_file = 64u << 20;
inline constexpr std::size_t most_events = 4'000'000;

// The file's messages, or "what is wrong" (no file name; the caller adds it).
session::result<midi_file> read_midi(std::span<const std::uint8_t> bytes);

// The same for a file on disk: errors begin with its name.
session::result<midi_file> read_midi_file(const std::filesystem::path& file);

}  // namespace midi
