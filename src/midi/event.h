// A MIDI channel message and when it happens.
#pragma once

#include <cstdint>

namespace midi {

// A channel message as it travels: status (0x80 to 0xEF) and up to two data
// bytes (0 to 127; 0 where the message has fewer).
struct message {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct timed_message {
    double ms = 0.0;  // from the start of the score
    message what;
};

inline int channel_of(const message& m) { return m.status & 0x0F; }
inline int kind_of(const message& m) { return m.status & 0xF0; }

inline constexpr int note_off = 0x80;
inline constexpr int note_on = 0x90;
inline constexpr int poly_pressure = 0xA0;
inline constexpr int control_change = 0xB0;
inline constexpr int program_change = 0xC0;
inline constexpr int channel_pressure = 0xD0;
inline constexpr int pitch_bend = 0xE0;

// Data bytes that follow a status byte: 1 for program change and channel
// pressure, 2 for the other channel messages.
inline int data_bytes(std::uint8_t status) {
    const int kind = status & 0xF0;
    return kind == program_change || kind == channel_pressure ? 1 : 2;
}

}  // namespace midi
