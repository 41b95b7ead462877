// The plugin's program: a score, played from MIDI by a real-time engine.
// Made and freed off the audio thread (the plugin's worker, instantiate(),
// restore()); run() only steps it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/file_loader.h"
#include "cli/midi_live.h"
#include "midi/patch.h"
#include "session/engine.h"

namespace lv2 {

// Sound files reach a program only as the one file the player chose (the
// plugin's `sample` parameter, buffer~ "sample"): a path a program's text
// names is refused, so a saved state never reads a file nobody picked.
class chosen_file_loader final : public session::sound_loader {
public:
    explicit chosen_file_loader(std::filesystem::path chosen) : chosen_(std::move(chosen)) {}
    session::result<session::sound_info> probe(const std::filesystem::path& file) override;
    session::result<session::sound> read(const std::filesystem::path& file) override;

private:
    bool chosen(const std::filesystem::path& file) const { return !chosen_.empty() && file == chosen_; }
    std::filesystem::path chosen_;
    cli::file_loader files_;
};

// The buffer~ the chosen sound is loaded into.
inline constexpr std::string_view sample_buffer = "sample";

struct program {
    std::string text;             // the score
    std::filesystem::path sample;  // the chosen sound, absolute; empty for none
    chosen_file_loader loader;
    midi::patch patch;  // the mapper reads it while it plays
    std::unique_ptr<session::engine> engine;
    std::unique_ptr<cli::midi_live> midi;

    program(std::string t, std::filesystem::path s) : text(std::move(t)), sample(s), loader(std::move(s)) {}
};

struct made_program {
    std::unique_ptr<program> value;  // null when the score is refused
    std::string error;               // then why (its lines, one per line)
};

// The score read, its MIDI patch connected and its engine started, two
// channels wide at `rate`, vectors of 64. The engine runs until an `end`.
made_program make_program(std::string text, std::filesystem::path sample, int rate);

// The vector size of every program, and the plugin's latency: an event of a
// block lands on its own sample, however the block cuts the vectors.
inline constexpr int vector_size = 64;

}  // namespace lv2
