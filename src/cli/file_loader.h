// Sound files for the engine, through libsndfile; and the sink that writes
// the rendered file.
#pragma once

#include "cli/session_names.h"
#include "cli/soundfile.h"
#include "session/loader.h"
#include "session/sink.h"

namespace cli {

class file_loader : public sound_loader {
public:
    result<sound_info> probe(const std::filesystem::path& file) override;
    result<sound> read(const std::filesystem::path& file) override { return read_sound_file(file); }
};

class file_sink : public sink {
public:
    explicit file_sink(sound_file_writer& writer) : writer_(writer) {}
    result<bool> write(std::span<const float> interleaved) override { return writer_.write(interleaved); }

private:
    sound_file_writer& writer_;
};

}  // namespace cli
