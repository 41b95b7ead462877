// The server without a network or a sound card: packets made by liblo as a
// client makes them, and a driver that steps the engine period by period on
// a thread of its own, with a sample clock that is exact by construction.
#pragma once

#include <lo/lo.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "osc/server.h"
#include "osc/session.h"
#include "session/engine.h"
#include "session/sink.h"

namespace osc_test {

// Sounds in memory under the paths they are asked by.
class memory_loader : public session::sound_loader {
public:
    std::map<std::filesystem::path, session::sound> files;

    session::result<session::sound_info> probe(const std::filesystem::path& file) override {
        const auto it = files.find(file);
        if (it == files.end()) return session::failure{file.string() + ": cannot read sound file: no such file"};
        return session::sound_info{it->second.channels, it->second.sample_rate, it->second.frames()};
    }
    session::result<session::sound> read(const std::filesystem::path& file) override { return files.at(file); }
};

// The OSC time the fake clock gives sample 0.
inline constexpr std::uint64_t epoch = std::uint64_t{3900000000} << 32;

// liblo's bytes for a message, or a bundle of messages at `timetag` (which
// takes the messages and frees them).
std::vector<unsigned char> packet(lo_message m);
std::vector<unsigned char> bundle(std::uint64_t timetag, const std::vector<std::pair<std::string, lo_message>>& messages);

// The OSC time of `sample` on the fake clock.
std::uint64_t timetag_of(std::int64_t sample, int sample_rate);

struct served {
    std::unique_ptr<osc::served_session> session;
    osc::server* server = nullptr;
    session::engine* engine = nullptr;
    std::string error;
};

// A server on the setup score `setup` (and a record at `record`, when not
// empty), its engine real-time when asked (as edor serve runs it).
served serve(std::string_view setup, int sample_rate, int vector_size, session::sound_loader& loader,
             const std::filesystem::path& sounds, const std::filesystem::path& record = {}, bool real_time = false);

// Runs `periods` periods of `frames` frames on a thread, placing what the
// server holds before each; the frames land in `out`.
class driver {
public:
    driver(served& s, int sample_rate, std::uint32_t frames) : s_(s), sr_(sample_rate), frames_(frames) {}
    void start(std::int64_t periods, session::memory_sink& out);
    // In real time, as a sound card would ask, until /edor/quit or `seconds`;
    // sample 0 is at OSC time `zero`.
    void start_paced(double seconds, std::uint64_t zero, session::memory_sink& out);
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    ~driver() { join(); }

private:
    served& s_;
    int sr_;
    std::uint32_t frames_;
    std::thread thread_;
};

// The OSC time now, from the system clock.
std::uint64_t osc_now();

// The replies waiting, as "ADDRESS ARG ARG...".
std::vector<std::string> replies(osc::server& s);

// Renders a score's text with the session engine, as `edor render` does.
std::vector<float> render(std::string_view text, int sample_rate, int vector_size, session::sound_loader& loader);

}  // namespace osc_test
