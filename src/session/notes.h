// Notes on fogs that start but cannot sound as the score means them: a
// buffer whose channel count the instance cannot play, a buffer freed, a
// transposition beyond what the reader reads in a vector (the fogs are
// silent), and a first vector that begins before the buffer (silent, then a
// click).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/object.h"

namespace session {

// What a fog that starts now reads, as the engine sees it.
struct fog_start {
    std::string_view instance;
    int outputs = 1;
    std::string_view buffer;
    int buffer_channels = 0;  // 0: no such buffer~ (the object says so itself), or an empty one
    bool buffer_empty = false;  // the score freed the buffer~ (its fogs read an empty one)
    double buffer_rate = 0.0;
    double offset_ms = 0.0;
    double transposition = 1.0;
    int vector_size = 64;
    double sample_rate = 44100.0;
};

// Whether each note below is due, without making its text (an audio thread
// asks): the fog is silent for its buffer's channels, for its transposition,
// or clicks.
bool silent_for_channels(const fog_start& f);
bool silent_for_transposition(const fog_start& f);
bool clicks(const fog_start& f);

// "NAME has N outputs and buffer~ B has C channels: ..." when the fog is silent for that.
std::optional<std::string> channel_note(const fog_start& f);

// "buffer~ B is empty ...: its fogs are silent" for a buffer~ freed before the fog.
std::optional<std::string> empty_note(const fog_start& f);

// The highest transposition whose vectors the reader reads (the fogs of any
// higher one are silent), and whether that one itself is read.
struct transposition_limit {
    double highest;
    bool included;
};
transposition_limit highest_transposition(int vector_size, double sample_rate, double buffer_rate);

// "a fog at transposition T reads N frames a vector ... silent" when it does.
std::optional<std::string> transposition_note(const fog_start& f);

// For an object's range line ("parameter 'P' (X) out of range [A .. B] ...")
// that gives in seconds what the statement gave in ms: the same in ms.
std::optional<std::string> unit_note(std::string_view line, std::span<const host::t_atom> typed);

// "N fog starts were refused: ..." with what to change.
std::string refused_note(std::int64_t refused);

// The offset a fog at `transposition` needs, ms, so that its first vector
// lies in the buffer: 0 when any will do.
double least_offset_ms(double transposition, int vector_size, double sample_rate, double buffer_rate);

// "a fog at transposition T ... needs an offset of at least X ms" when its first vector is silent.
std::optional<std::string> click_note(const fog_start& f);

}  // namespace session
