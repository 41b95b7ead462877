#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include <sched.h>

#include "host/object.h"

namespace cli {

namespace {

constexpr std::string_view see_help = " (see edor --help)";

std::optional<int> whole_number(std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> real_number(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// The cores this process may run on.
int cores_available() {
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, host::max_dsp_threads);
}

class reader {
public:
    explicit reader(std::span<const std::string_view> args) : args_(args) {
        opts_.settings.jobs = cores_available();
    }

    result<options> read() {
        if (args_.empty()) return failure{"edor: missing command: render, demo, --help or --version" +
                                          std::string(see_help)};
        const std::string_view first = args_[0];
        if (first == "--help" || first == "-h" || first == "help") return done(command::help);
        if (first == "--version") return done(command::version);
        if (first != "render" && first != "demo")
            return failure{"edor: unknown command \"" + std::string(first) + "\"" + std::string(see_help)};
        opts_.what = first == "render" ? command::render : command::demo;
        bool only_files = false;
        for (i_ = 1; i_ < args_.size(); ++i_) {
            const std::string_view a = args_[i_];
            if (!only_files && a == "--") {
                only_files = true;
            } else if (!only_files && a.size() > 1 && a[0] == '-') {
                if (std::optional<std::string> bad = option(a)) return failure{*bad};
            } else if (opts_.what == command::render && opts_.score.empty()) {
                opts_.score = std::string(a);
            } else {
                return failure{"edor: unexpected argument \"" + std::string(a) + "\"" + std::string(see_help)};
            }
        }
        if (opts_.what == command::render && opts_.score.empty())
            return failure{"edor: render needs a score file" + std::string(see_help)};
        if (opts_.settings.out.empty())
            opts_.settings.out = opts_.what == command::render ? std::filesystem::path(opts_.score).replace_extension(".wav")
                                                              : std::filesystem::path("demo.wav");
        return opts_;
    }

private:
    result<options> done(command c) {
        if (args_.size() > 1)
            return failure{"edor: unexpected argument \"" + std::string(args_[1]) + "\"" + std::string(see_help)};
        opts_.what = c;
        return opts_;
    }

    // The option's value: after '=' in the same word, or the next word.
    std::optional<std::string_view> value(std::string_view& name) {
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            const std::string_view v = name.substr(eq + 1);
            name = name.substr(0, eq);
            return v;
        }
        if (i_ + 1 >= args_.size()) return std::nullopt;
        return args_[++i_];
    }

    // Reads one option; returns what is wrong with it, if anything.
    std::optional<std::string> option(std::string_view name) {
        const bool render_only_allowed = opts_.what == command::render;
        render_settings& s = opts_.settings;
        if (name == "--quiet" || name == "-q") {
            s.quiet = true;
            return std::nullopt;
        }
        const std::string_view given = name;
        const std::optional<std::string_view> v = value(name);
        auto bad = [&](std::string_view why) {
            return "edor: " + std::string(name) + ": " + std::string(why) + std::string(see_help);
        };
        const bool known = name == "-o" || name == "--sr" || name == "--vs" || name == "--format" ||
                           name == "--buffer" || name == "--seconds" || name == "--jobs";
        if (!known) return "edor: unknown option \"" + std::string(given) + "\"" + std::string(see_help);
        if (!v) return bad("missing value");
        if (name == "-o") {
            if (v->empty()) return bad("empty file name");
            s.out = std::string(*v);
        } else if (name == "--sr") {
            const std::optional<int> hz = whole_number(*v);
            if (!hz || *hz < 1000 || *hz > 384000) return bad("a sample rate is a whole number of Hz, 1000 to 384000");
            s.sample_rate = *hz;
        } else if (name == "--vs") {
            const std::optional<int> n = whole_number(*v);
            if (!n || *n < 1 || *n > 2048) return bad("a vector size is a whole number of samples, 1 to 2048");
            s.vector_size = *n;
        } else if (name == "--jobs") {
            const std::optional<int> n = whole_number(*v);
            if (!n || *n < 1 || *n > host::max_dsp_threads)
                return bad("a thread count is a whole number, 1 to " + std::to_string(host::max_dsp_threads));
            s.jobs = *n;
        } else if (name == "--format") {
            if (*v == "float") s.format = sample_format::float32;
            else if (*v == "pcm24") s.format = sample_format::pcm24;
            else if (*v == "pcm16") s.format = sample_format::pcm16;
            else return bad("the formats are float, pcm24 and pcm16");
        } else if (!render_only_allowed) {
            return "edor: demo takes no " + std::string(name) + std::string(see_help);
        } else if (name == "--buffer") {
            const std::size_t eq = v->find('=');
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == v->size()) return bad("write NAME=FILE");
            s.buffers.push_back({std::string(v->substr(0, eq)), std::string(v->substr(eq + 1))});
        } else if (name == "--seconds") {
            const std::optional<double> sec = real_number(*v);
            if (!sec || !std::isfinite(*sec) || *sec <= 0.0) return bad("a length is a number of seconds above 0");
            s.seconds = *sec;
        }
        return std::nullopt;
    }

    std::span<const std::string_view> args_;
    std::size_t i_ = 0;
    options opts_;
};

}  // namespace

result<options> parse_options(std::span<const std::string_view> args) { return reader(args).read(); }

std::string usage_text() {
    return R"(edor: render scores for the granular synthesiser dir.edor~ to sound files

usage:
  edor render SCORE [-o OUT] [--sr HZ] [--vs N] [--format float|pcm24|pcm16]
                    [--buffer NAME=FILE]... [--seconds S] [--jobs N] [--quiet]
  edor demo [-o OUT] [--sr HZ] [--vs N] [--format float|pcm24|pcm16] [--jobs N] [--quiet]
  edor --help | edor --version

render plays SCORE and writes OUT; demo writes a built-in piece (no files needed).

options:
  -o OUT              sound file to write; its extension picks the format (wav, aiff,
                      flac, ...); default: SCORE with .wav, or demo.wav
  --sr HZ             sample rate, Hz, 1000 to 384000; default 44100
  --vs N              vector size, samples, 1 to 2048; default 64
  --format F          samples: float (32-bit), pcm24 or pcm16; default float
  --buffer NAME=FILE  load FILE (relative to the current folder) into buffer~ NAME at
                      time 0, over the score's own; any number
  --seconds S         render exactly S seconds, > 0; default: until "end", or until the
                      last statement is done and every fog has ended
  --jobs N            threads rendering the instances, 1 to 64, at most one per
                      instance; default: the cores available. The output is the same
                      for any N
  --quiet, -q         no progress bar and no summary line

Integer outlets print "TIME_MS NAME VALUE" on standard output; the object's console
lines, warnings and the summary go to standard error. OUT is written under a temporary
name and renamed when complete.

exit status: 0 written; 1 rendering or writing failed; 2 bad score, sound file or
command line (nothing rendered); 130 interrupted.

The score format: docs/score.md.
)";
}

}  // namespace cli
