// Notes on fogs that start but cannot sound as the score means them: a
// buffer whose channel count the instance cannot play (the fogs are silent),
// and a first vector that begins before the buffer (silent, then a click).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace session {

// What a fog that starts now reads, as the engine sees it.
struct fog_start {
    std::string_view instance;
    int outputs = 1;
    std::string_view buffer;
    int buffer_channels = 0;  // 0: no such buffer~ (the object says so itself)
    double buffer_rate = 0.0;
    double offset_ms = 0.0;
    double transposition = 1.0;
    int vector_size = 64;
    double sample_rate = 44100.0;
};

// "NAME has N outputs and buffer~ B has C channels: ..." when the fog is silent for that.
std::optional<std::string> channel_note(const fog_start& f);

// The offset a fog at `transposition` needs, ms, so that its first vector
// lies in the buffer: 0 when any will do.
double least_offset_ms(double transposition, int vector_size, double sample_rate, double buffer_rate);

// "a fog at transposition T ... needs an offset of at least X ms" when its first vector is silent.
std::optional<std::string> click_note(const fog_start& f);

}  // namespace session
