/*
 * Builds OSC packets with liblo as byte vectors and runs a served session on a worker thread, so a
 * test can feed the server and collect what it plays without a socket or an audio device. The
 * usual path is serve for the session, packets into its server, a driver that pulls periods into a
 * memory sink, then join before the sink and the replies are read. Time comes from the engine's
 * own sample count, turned into OSC time. Apart from that, render plays a score through a plain
 * engine with no server, which gives samples to compare with.
 */
#include "offline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace osc_test {

// The message stays the caller's to free. With a null buffer liblo allocates the bytes with
// malloc, hence std::free after the copy.
std::vector<unsigned char> packet(lo_message m) {
    std::size_t n = 0;
    void* bytes = lo_message_serialise(m, "/x", nullptr, &n);
    std::vector<unsigned char> out(static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + n);
    std::free(bytes);
    return out;
}

std::vector<unsigned char> bundle(std::uint64_t timetag,
                                  const std::vector<std::pair<std::string, lo_message>>& messages) {
    // Whole seconds sit in the high 32 bits and the fraction in the low 32: epoch + 5 becomes
    // 3900000000 seconds and 5 fractional units.
    lo_timetag t{static_cast<std::uint32_t>(timetag >> 32), static_cast<std::uint32_t>(timetag)};
    lo_bundle b = lo_bundle_new(t);
    for (const auto& [path, m] : messages) lo_bundle_add_message(b, path.c_str(), m);
    std::size_t n = 0;
    void* bytes = lo_bundle_serialise(b, nullptr, &n);
    std::vector<unsigned char> out(static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + n);
    std::free(bytes);
    lo_bundle_free_recursive(b);
    return out;
}

std::uint64_t timetag_of(std::int64_t sample, int sample_rate) {
    return osc::timetag_after(epoch, static_cast<double>(sample) / sample_rate);
}

served serve(std::string_view setup, int sample_rate, int vector_size, session::sound_loader& loader,
             const std::filesystem::path& sounds, const std::filesystem::path& record, bool real_time) {
    served s;
    const session::parsed_score p = session::parse_score(setup, "setup.score");
    if (!p.errors.empty()) {
        s.error = p.errors.front().what;
        return s;
    }
    osc::serve_settings settings;
    settings.sample_rate = sample_rate;
    settings.vector_size = vector_size;
    settings.sounds = sounds;
    settings.record = record;
    settings.real_time = real_time;
    osc::served_session::started started = osc::served_session::start(p.value, settings, loader);
    if (!started.value) {
        s.error = started.errors.empty() ? "no session" : started.errors.front();
        return s;
    }
    s.session = std::move(started.value);
    // Borrowed from the session, so both pointers die with it. On the failure returns above they
    // stay null, which is why tests check engine before going on.
    s.server = &s.session->server();
    s.engine = &s.session->engine();
    return s;
}

void driver::start(std::int64_t periods, session::memory_sink& out) {
    // The thread uses this driver and the sink by reference: both must outlive it, and the sink is
    // read only after join. Starting again before join would assign over a running std::thread,
    // which terminates the program.
    thread_ = std::thread([this, periods, &out] {
        const std::size_t ch = static_cast<std::size_t>(s_.engine->channels());
        std::vector<float> buf(frames_ * ch);
        for (std::int64_t k = 0; k < periods && !s_.server->quit_asked(); ++k) {
            // The time comes from the engine's count and not from k, so a second driver on the
            // same session carries on where the first stopped.
            const std::size_t n = s_.session->process(buf, frames_, timetag_of(s_.engine->samples(), sr_), {0, 0.0f, frames_});
            out.write(std::span<const float>(buf).first(n * ch));
        }
    });
}

void driver::start_paced(double seconds, std::uint64_t zero, session::memory_sink& out) {
    thread_ = std::thread([this, seconds, zero, &out] {
        const std::size_t ch = static_cast<std::size_t>(s_.engine->channels());
        std::vector<float> buf(frames_ * ch);
        const auto start = std::chrono::steady_clock::now();
        const auto periods = static_cast<std::int64_t>(seconds * sr_ / frames_);
        for (std::int64_t k = 0; k < periods && !s_.server->quit_asked(); ++k) {
            // Each deadline is counted from the start, so one late wake-up does not delay the
            // later ones: at 44100 Hz with 256 frames, period 10 is due 58.05 ms in.
            std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(k) * frames_ / sr_));
            const double at = static_cast<double>(s_.engine->samples()) / sr_;
            const std::size_t n = s_.session->process(buf, frames_, osc::timetag_after(zero, at), {0, 0.0f, frames_});
            out.write(std::span<const float>(buf).first(n * ch));
        }
    });
}

std::uint64_t osc_now() {
    lo_timetag t;
    lo_timetag_now(&t);
    return (static_cast<std::uint64_t>(t.sec) << 32) | t.frac;
}

// Takes the replies off the server's queue, so a second call returns only what has come since.
std::vector<std::string> replies(osc::server& s) {
    std::vector<std::string> out;
    osc::reply r;
    while (s.next_reply(r)) {
        std::string line = r.address;
        for (const osc::reply_arg& a : r.args)
            line += " " + (a.type == 'i' ? std::to_string(a.i) : a.type == 'f' ? session::shortest(a.f) : a.s);
        out.push_back(line);
    }
    return out;
}

std::vector<float> render(std::string_view text, int sample_rate, int vector_size, session::sound_loader& loader) {
    const session::parsed_score p = session::parse_score(text, "record.score");
    EXPECT_TRUE(p.errors.empty()) << (p.errors.empty() ? "" : p.errors.front().what);
    session::engine_settings settings;
    settings.sample_rate = sample_rate;
    settings.vector_size = vector_size;
    session::engine_start e = session::start_engine(p.value, settings, loader, {});
    EXPECT_TRUE(e.value) << (e.errors.empty() ? "" : e.errors.front());
    // EXPECT_TRUE does not stop the function, so this keeps a failed start from being dereferenced
    // below.
    if (!e.value) return {};
    session::memory_sink out(e.value->channels());
    std::vector<float> buf(1024 * static_cast<std::size_t>(e.value->channels()));
    while (!e.value->finished()) {
        const std::size_t n = e.value->process(buf, 1024);
        out.write(std::span<const float>(buf).first(n * static_cast<std::size_t>(e.value->channels())));
    }
    return out.samples();
}

}  // namespace osc_test
