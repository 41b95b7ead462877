#include "offline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace osc_test {

std::vector<unsigned char> packet(lo_message m) {
    std::size_t n = 0;
    void* bytes = lo_message_serialise(m, "/x", nullptr, &n);
    std::vector<unsigned char> out(static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + n);
    std::free(bytes);
    return out;
}

std::vector<unsigned char> bundle(std::uint64_t timetag,
                                  const std::vector<std::pair<std::string, lo_message>>& messages) {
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
             const std::filesystem::path& sounds, const std::filesystem::path& record) {
    served s;
    const session::parsed_score p = session::parse_score(setup, "setup.score");
    if (!p.errors.empty()) {
        s.error = p.errors.front().what;
        return s;
    }
    session::engine_settings settings;
    settings.sample_rate = sample_rate;
    settings.vector_size = vector_size;
    settings.until_end = true;
    if (!record.empty()) {
        std::vector<std::string> head;
        for (const session::statement& n : p.value.instances)
            if (n.line > 0) head.push_back(osc::score_line(n, 0, sample_rate));
        for (const session::statement& e : p.value.events)
            head.push_back(osc::score_line(e, static_cast<std::int64_t>(std::floor(e.time_ms * sample_rate / 1000.0)),
                                           sample_rate));
        auto w = osc::record_writer::open(record, head, sample_rate, 1 << 16);
        if (!w) {
            s.error = w.error();
            return s;
        }
        s.record = std::move(*w);
    }
    s.server = std::make_unique<osc::server>(sounds, osc::server_limits{}, s.record.get());
    session::engine_start e = session::start_engine(p.value, settings, loader, s.server->callbacks());
    if (!e.value) {
        s.error = e.errors.empty() ? "no engine" : e.errors.front();
        return s;
    }
    s.engine = std::move(e.value);
    s.server->attach(*s.engine, p.value);
    return s;
}

void driver::start(std::int64_t periods, session::memory_sink& out) {
    thread_ = std::thread([this, periods, &out] {
        const std::size_t ch = static_cast<std::size_t>(s_.engine->channels());
        std::vector<float> buf(frames_ * ch);
        for (std::int64_t k = 0; k < periods && !s_.server->quit_asked(); ++k) {
            const std::int64_t first = s_.engine->samples();
            s_.server->before_period({first, timetag_of(first, sr_), sr_, frames_}, {0, 0.0f, frames_});
            const std::size_t n = s_.engine->process(buf, frames_);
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
            std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(k) * frames_ / sr_));
            const std::int64_t first = s_.engine->samples();
            s_.server->before_period({first, osc::timetag_after(zero, static_cast<double>(first) / sr_), sr_, frames_},
                                     {0, 0.0f, frames_});
            const std::size_t n = s_.engine->process(buf, frames_);
            out.write(std::span<const float>(buf).first(n * ch));
        }
    });
}

std::uint64_t osc_now() {
    lo_timetag t;
    lo_timetag_now(&t);
    return (static_cast<std::uint64_t>(t.sec) << 32) | t.frac;
}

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
