#include "osc/record.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace osc {

namespace {

// Must round down as the score does: a time that comes to 71.99 samples reads as 71.
double reads_as(double ms, int sr) { return std::floor(ms * sr / 1000.0); }

// The smallest t >= 0 that the score's floor maps, after `base`, to
// `target` or beyond. The bits of a non-negative double run in its order and
// the floor never falls as t grows: a search over them, galloping out from
// `guess` to a bracket and then halving it, takes a few dozen steps at most
// however short t is next to `base`.
double nudged(double guess, double base, double target, int sr) {
    const auto reaches = [&](std::uint64_t bits) { return reads_as(base + std::bit_cast<double>(bits), sr) >= target; };
    if (reaches(0)) return 0.0;
    constexpr std::uint64_t infinity = 0x7FF0000000000000;  // reaches
    const std::uint64_t g = std::bit_cast<std::uint64_t>(std::max(guess, 0.0));
    const bool above = reaches(g);
    std::uint64_t lo = g, hi = g;  // until bracketed: !reaches(lo), reaches(hi)
    for (std::uint64_t step = 1;; step *= 2) {
        if (above) {
            lo = g > step ? g - step : 0;
            if (!reaches(lo)) break;
            hi = lo;
        } else {
            hi = std::min(g + step, infinity);
            if (reaches(hi)) break;
            lo = hi;
        }
    }
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (reaches(mid) ? hi : lo) = mid;
    }
    return std::bit_cast<double>(hi);
}

}  // namespace

std::string time_text(std::int64_t sample, int sample_rate) {
    const double s = static_cast<double>(sample);
    // Sample 72 at 48000 Hz gives 1.5.
    return session::shortest(nudged(s * 1000.0 / sample_rate, 0.0, s, sample_rate));
}

std::string ramp_text(std::int64_t sample, std::int64_t samples, int sample_rate) {
    // The start is parsed back from its text, so the sum begins at the very number the score will
    // read. For sample 48 and 480 samples at 48000 Hz the start is 1 ms and the target 528, or 11
    // ms, so the ramp is 10 ms.
    const double t = std::strtod(time_text(sample, sample_rate).c_str(), nullptr);
    const double target = static_cast<double>(sample + samples);
    const double guess = std::max(0.0, target * 1000.0 / sample_rate - t);
    return session::shortest(nudged(guess, t, target, sample_rate));
}

std::string score_line(const session::statement& s, std::int64_t sample, int sample_rate) {
    using session::statement_kind;
    std::string words;
    auto add = [&words](std::string_view w) {
        if (!words.empty()) words += ' ';
        words += w;
    };
    switch (s.kind) {
        case statement_kind::make:
            add("new");
            add(s.name);
            for (const std::string& w : s.text) add(w);
            break;
        case statement_kind::remove:
            add("delete");
            add(s.name);
            break;
        case statement_kind::message:
            add(s.name);
            if (s.inlet != 0) add(std::to_string(s.inlet) + ":");
            for (const std::string& w : s.text) add(w);
            break;
        case statement_kind::signal: {
            add(s.name);
            add("sig");
            add(std::to_string(s.inlet));
            add(session::shortest(s.value));
            // The end is fixed from the statement's own time, then counted from sample, so a later
            // start shortens the ramp and leaves its end in place. At 48000 Hz, time 10 and ramp 5
            // end at 720; from sample 512 that leaves 208 samples.
            const std::int64_t end = static_cast<std::int64_t>(std::floor((s.time_ms + s.ramp_ms) * sample_rate / 1000.0));
            add(ramp_text(sample, end - sample, sample_rate));
            break;
        }
        case statement_kind::load:
            add("buffer");
            add(s.name);
            if (s.sound.kind == session::sound_kind::file) {
                // The record may be read from another folder than the setup.
                std::error_code ec;
                const std::filesystem::path full = std::filesystem::absolute(s.sound.file, ec);
                add((ec ? s.sound.file : full).lexically_normal().string());
                if (s.sound.mix) add("mix");
                if (s.sound.pick > 0) {
                    add("channel");
                    add(std::to_string(s.sound.pick));
                }
            } else {
                add(s.sound.kind == session::sound_kind::sine ? "sine" : "noise");
                if (s.sound.kind == session::sound_kind::sine) add(session::shortest(s.sound.hz));
                add(session::shortest(s.sound.ms));
                add(std::to_string(s.sound.channels));
            }
            break;
        case statement_kind::unload:
            add("free");
            add(s.name);
            break;
        case statement_kind::end: add("end"); break;
    }
    return time_text(sample, sample_rate) + " " + words;
}

std::string timed_line(std::string_view line, std::int64_t sample, int sample_rate) {
    // A ramp sent live lasts floor(MS * sr / 1000) samples from where it lands;
    // in the score it ends at floor((T + MS) * sr / 1000): say it so.
    std::vector<std::string_view> w;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t end = std::min(line.find(' ', i), line.size());
        if (end > i) w.push_back(line.substr(i, end - i));
        i = end + 1;
    }
    std::string out = time_text(sample, sample_rate) + " ";
    // The ramp form is NAME sig INLET VALUE MS. Its first four words are copied and only MS is
    // rewritten; other lines pass unchanged.
    if (w.size() == 5 && w[1] == "sig") {
        const double ms = std::strtod(std::string(w[4]).c_str(), nullptr);
        const std::int64_t samples = static_cast<std::int64_t>(std::floor(ms * sample_rate / 1000.0));
        for (int k = 0; k < 4; ++k) out += std::string(w[static_cast<std::size_t>(k)]) + " ";
        return out + ramp_text(sample, samples, sample_rate);
    }
    return out + std::string(line);
}

session::result<std::unique_ptr<record_writer>> record_writer::open(const std::filesystem::path& file,
                                                                    const std::vector<std::string>& head,
                                                                    int sample_rate, std::size_t capacity) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return session::failure{file.string() + ": cannot write the session record: " + std::strerror(errno)};
    std::fputs("# session record of edor serve\n", f);
    for (const std::string& line : head) {
        std::fputs(line.c_str(), f);
        std::fputc('\n', f);
    }
    // Flushed now so that a file that takes no data is reported before a writer exists. errno is
    // saved because fclose may change it.
    if (std::fflush(f) != 0 || std::ferror(f)) {
        const int cause = errno;
        std::fclose(f);
        return session::failure{file.string() + ": cannot write the session record: " + std::strerror(cause)};
    }
    return std::make_unique<record_writer>(f, sample_rate, capacity);
}

record_writer::record_writer(std::FILE* f, int sample_rate, std::size_t capacity)
    : file_(f), sample_rate_(sample_rate), queue_(capacity), thread_([this](std::stop_token s) { run(s); }) {}

// Works after finish too, when the thread is already joined. Without finish the queued lines are
// still written, but no end line.
record_writer::~record_writer() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    drain();
    if (file_) std::fclose(file_);
}

void record_writer::drain() {
    record_entry e;
    while (queue_.pop(e)) {
        if (e.made_by) {
            if (write(e.made_by->line(e) + "\n")) ++lines_;
            continue;
        }
        if (e.delay_ms >= 0.0f) e.line = e.line.substr(0, e.line.find(' ')) + " " + float_word(e.delay_ms);
        if (write(timed_line(e.line, e.sample, sample_rate_) + "\n")) ++lines_;
    }
}

// Flushed at once: a crash loses nothing written. A line the file refuses is
// counted, and the next is tried all the same (the disk may have room again).
bool record_writer::write(const std::string& line) {
    if (std::fputs(line.c_str(), file_) >= 0 && std::fflush(file_) == 0) return true;
    const int cause = errno;
    std::clearerr(file_);
    // Stored before the release below, which pairs with the acquire in lost(): a thread that sees
    // a count above 0 can read error_, which is not written again.
    if (lost_.load(std::memory_order_relaxed) == 0) error_ = std::strerror(cause);
    lost_.fetch_add(1, std::memory_order_release);
    return false;
}

void record_writer::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// To be called once the audio thread has stopped pushing: an item queued later would be written
// after the end line. A second call does nothing, and the file stays open until the destructor.
void record_writer::finish(std::int64_t last_sample) {
    if (finished_) return;
    finished_ = true;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    drain();
    write(time_text(last_sample, sample_rate_) + " end\n");
}

}  // namespace osc
