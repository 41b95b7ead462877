// What a driver runs for `edor serve`: a setup score, the server placing what
// arrives before each period, and the session record. The driver (a sound
// card's callback, or a test's clock) calls process() once a period and
// tells the OSC time of the period's first sample.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "osc/record.h"
#include "osc/server.h"
#include "session/engine.h"

namespace osc {

struct serve_settings {
    int sample_rate = 44100;
    int vector_size = 64;
    std::filesystem::path sounds = ".";  // /edor/buffer reads files only below it
    std::filesystem::path record;        // the session record; empty: none
    server_limits limits;
    // Channels of the output, fixed for the session: 1, 2, 4, 6 or 10; 0:
    // the widest instance of the setup, or 2 when it makes none.
    int outputs = 0;
    // A sound card's driver: sounds are read ahead and handed over without
    // the audio thread waiting or allocating (a test's clock may wait).
    bool real_time = false;
};


class served_session {
public:
    struct started {
        std::unique_ptr<served_session> value;  // null on failure
        std::vector<std::string> errors;
    };
    // `setup` as parsed; `loader` must outlive the session.
    static started start(const session::score& setup, const serve_settings& settings, session::sound_loader& loader);

    served_session(const serve_settings& settings, std::unique_ptr<record_writer> record);
    ~served_session();

    // Audio thread: one period into `out` (channels interleaved) or one
    // buffer per channel.
    std::size_t process(std::span<float> out, std::uint32_t frames, std::uint64_t timetag,
                        const driver_figures& figures);
    std::size_t process(std::span<float* const> out, std::uint32_t frames, std::uint64_t timetag,
                        const driver_figures& figures);

    // Ends the record at the last sample handed out ("T end").
    void finish();

    osc::server& server() { return *server_; }
    // The session record, or null when there is none.
    const record_writer* record() const { return record_.get(); }
    session::engine& engine() { return *engine_; }
    int channels() const { return engine_->channels(); }

private:
    void before(std::uint32_t frames, std::uint64_t timetag, const driver_figures& figures);

    serve_settings settings_;
    std::unique_ptr<record_writer> record_;
    std::unique_ptr<osc::server> server_;
    std::unique_ptr<session::engine> engine_;
};

// The setup as the record's first lines: its `new` lines, then its
// statements at the samples they fall on.
std::vector<std::string> setup_lines(const session::score& setup, int sample_rate);

}  // namespace osc
