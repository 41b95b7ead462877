/*
 * Reads the command line into an options value and holds the help text. parse_options makes a
 * reader, whose read() takes the command from the first word and then walks the others, passing
 * runs of letters to short_options() and single options to option(); serve's own options go on to
 * serve_option(). The helpers share the reader's index, which moves past a value taken from the
 * next word. The command must be known before the loop, since the same option can be a flag, take
 * a value or be refused depending on it. The first error ends the reading and is returned as text.
 */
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

// All of the text must be a number that fits an int: "48000" gives 48000, while "", "48k", " 48",
// "+48" and "99999999999" give nothing. A minus sign is read, so the callers check the range.
std::optional<int> whole_number(std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> real_number(std::string_view text) {
    // strtod needs a terminated string, which a view into a longer word does not promise.
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // For empty text strtod stops at the start, which is also the end, so emptiness needs its own
    // test. "inf", "nan" and an overflow to infinity pass here; the callers reject them with
    // isfinite.
    if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// The cores this process may run on.
int cores_available() {
    cpu_set_t set;
    // The affinity mask counts only the cores this process is allowed, which can be fewer than the
    // machine has. When the call fails, the count of hardware threads is used; that may be 0 when
    // unknown, and the clamp then makes it 1.
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, host::max_dsp_threads);
}

// One reader reads one command line. It keeps views of the words, so they must outlive it; what
// goes into the options is copied into strings.
class reader {
public:
    explicit reader(std::span<const std::string_view> args) : args_(args) {
        // Set before any option is read, so that --jobs can replace it; read() sets it to 1 for
        // play and serve.
        opts_.settings.jobs = cores_available();
    }

    result<options> read() {
        if (args_.empty()) return failure{"edor: missing command: render, check, play, serve, demo, --help or --version" +
                                          std::string(see_help)};
        const std::string_view first = args_[0];
        // These stand alone: done() refuses any word after them.
        if (first == "--help" || first == "-h" || first == "help") return done(command::help);
        if (first == "--version") return done(command::version);
        if (first != "render" && first != "demo" && first != "check" && first != "play" && first != "serve")
            return failure{"edor: unknown command \"" + std::string(first) + "\"" + std::string(see_help)};
        // option() looks at the command to decide what it accepts, so it is stored before the
        // first option is read.
        opts_.what = first == "render" ? command::render
                     : first == "check" ? command::check
                     : first == "play"  ? command::play
                     : first == "serve" ? command::serve
                                        : command::demo;
        bool only_files = false;
        // The index is a member because value() and normalize() move it on when they take the next
        // word as a value.
        for (i_ = 1; i_ < args_.size(); ++i_) {
            const std::string_view a = args_[i_];
            if (!only_files && a == "--") {
                // After "--" every word counts as a file name, so a score called "-x.score" can be
                // given.
                only_files = true;
            } else if (!only_files && (a == "--help" || a == "-h")) {
                // Help wins over everything after it and over missing arguments, but an error in
                // an earlier word has already been returned.
                opts_.what = command::help;
                return opts_;
            } else if (!only_files && a.size() > 2 && a[0] == '-' && a[1] != '-') {
                // Words like "-qo" or "-oout.wav" come here. "-q" and "-o" are too short and go to
                // option(), and a lone "-" passes both tests by and becomes the score, standard
                // input.
                if (std::optional<std::string> bad = short_options(a)) return failure{*bad};
            } else if (!only_files && a.size() > 1 && a[0] == '-') {
                if (std::optional<std::string> bad = option(a)) return failure{*bad};
            } else if (opts_.what != command::demo && opts_.what != command::serve && opts_.score.empty()) {
                opts_.score = std::string(a);
            } else {
                // Reached by a second score file, and by any plain word after demo or serve, which
                // take no score that way.
                return failure{"edor: unexpected argument \"" + std::string(a) + "\"" + std::string(see_help)};
            }
        }
        if (opts_.what == command::serve) {
            opts_.settings.jobs = 1;  // as play: the audio thread renders every instance
            return opts_;
        }
        if (opts_.what != command::demo && opts_.score.empty())
            return failure{"edor: " + std::string(first) + " needs a score file" + std::string(see_help)};
        if (opts_.what == command::check) return opts_;
        if (opts_.what == command::play) {
            // The audio thread renders every instance itself: worker threads
            // would be woken by a system call in its callback.
            opts_.settings.jobs = 1;
            return opts_;  // records only with -o
        }
        if (opts_.score == "-" && opts_.settings.out.empty())
            return failure{"edor: a score read from standard input (-) needs -o OUT" + std::string(see_help)};
        // "pieces/a.score" becomes "pieces/a.wav": the render lands beside its score, not in the
        // current folder.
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
        // "--sr=48000" returns "48000" and cuts name to "--sr", so the caller compares bare names
        // from then on. Only the first '=' splits: "--buffer=drums=a.wav" gives "drums=a.wav".
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            const std::string_view v = name.substr(eq + 1);
            name = name.substr(0, eq);
            return v;
        }
        if (i_ + 1 >= args_.size()) return std::nullopt;
        // The next word is taken whatever it looks like, which is what lets "-o -" mean standard
        // output.
        return args_[++i_];
    }

    // Single-letter options run together: "-qo out.wav", "-qoout.wav". A
    // letter that takes a value takes the rest of the word or the next word.
    std::optional<std::string> short_options(std::string_view word) {
        // "-qoout.wav" sets quiet at 'q', then 'o' takes the rest, "out.wav", and ends the loop.
        // "-qo" leaves no rest, so option() takes the next word.
        for (std::size_t k = 1; k < word.size(); ++k) {
            const char letter = word[k];
            if (letter == 'q') {
                opts_.settings.quiet = true;
            } else if (letter == 'o') {
                const std::string rest(word.substr(k + 1));
                // Putting '=' in makes value() find the file name in the same word. The joined
                // string lives only for this call, which is enough because option() stores copies.
                if (!rest.empty()) return option("-o=" + rest);
                return option("-o");
            } else {
                return "edor: unknown option \"-" + std::string(1, letter) + "\" in \"" + std::string(word) + "\"" +
                       std::string(see_help);
            }
        }
        return std::nullopt;
    }

    // --normalize [DB]: the value is optional, so only a number that follows is taken.
    std::optional<std::string> normalize(std::string_view word) {
        double db = 0.0;
        std::optional<double> given;
        if (const std::size_t eq = word.find('='); eq != std::string_view::npos) {
            given = real_number(word.substr(eq + 1));
            if (!given) return "edor: --normalize: a peak level is a number of dB, -200 to 0" + std::string(see_help);
        } else if (i_ + 1 < args_.size()) {
            // "--normalize -3" takes the next word and moves past it; in "--normalize a.score" the
            // word is no number, stays unread and becomes the score.
            if ((given = real_number(args_[i_ + 1]))) ++i_;
        }
        if (given) db = *given;
        if (!std::isfinite(db) || db > 0.0 || db < -200.0)
            return "edor: --normalize: a peak level is a number of dB, -200 to 0" + std::string(see_help);
        // option() makes the same test for --gain, so the pair is refused in either order.
        if (opts_.settings.gain_db) return "edor: --gain and --normalize exclude each other" + std::string(see_help);
        opts_.settings.normalize_db = db;
        return std::nullopt;
    }

    // Reads one option; returns what is wrong with it, if anything.
    std::optional<std::string> option(std::string_view name) {
        // True for every command but demo, so it does not mean render alone.
        const bool render_only_allowed = opts_.what != command::demo;
        const bool serving = opts_.what == command::serve;
        const bool playing = opts_.what == command::play || serving;
        const std::string command_name = serving ? "serve" : "play";
        render_settings& s = opts_.settings;
        if (name == "--quiet" || name == "-q") {
            s.quiet = true;
            return std::nullopt;
        }
        // Cutting at '=' keeps a value out of the message: "--gain=3" is named as "--gain". With
        // no '=' find gives npos and the whole name stays.
        if (playing && (name == "--strict" || name == "--plot" || name.starts_with("--normalize") || name.starts_with("--gain")))
            return "edor: " + command_name + " takes no " + std::string(name.substr(0, name.find('='))) +
                   " (it applies to a whole render)" + std::string(see_help);
        if (playing && (name == "--jobs" || name.starts_with("--jobs=")))
            return "edor: " + command_name + " takes no --jobs (its audio thread renders every instance)" +
                   std::string(see_help);
        // --midi has two forms: a flag for play and serve, an option with a file for render and
        // check. As a flag it must be caught before value() runs, or it would swallow the next
        // word.
        if (name == "--no-connect" || name == "--freewheel" || (playing && name == "--midi")) {
            if (!playing) return "edor: only play and serve take " + std::string(name) + std::string(see_help);
            if (name == "--no-connect") opts_.play.connect = false;
            else if (name == "--midi") opts_.play.midi = true;
            else opts_.play.freewheel = true;
            return std::nullopt;
        }
        if (name == "--timing") {
            if (opts_.what != command::play) return "edor: only play takes --timing" + std::string(see_help);
            opts_.play.timing = true;
            return std::nullopt;
        }
        // Handled ahead of value() because its level is optional and the next word may be the
        // score.
        if (name == "--normalize" || name.starts_with("--normalize=")) return normalize(name);
        if (name == "--strict") {
            s.strict = true;
            return std::nullopt;
        }
        // For demo this is a flag that prints; serve takes a file name with it further down.
        if (name == "--score" && opts_.what == command::demo) {
            opts_.print_score = true;
            return std::nullopt;
        }
        // value() cuts name at '=', so the word as typed is kept for the unknown option message.
        const std::string_view given = name;
        const std::optional<std::string_view> v = value(name);
        // Captures name by reference and is called after the cut, so the messages show the option
        // without its value.
        auto bad = [&](std::string_view why) {
            return "edor: " + std::string(name) + ": " + std::string(why) + std::string(see_help);
        };
        const bool serve_only = name == "--port" || name == "--bind" || name == "--score" ||
                                (name == "--record-score" && !playing) || name == "--sounds" || name == "--outputs";
        const bool known = name == "-o" || name == "--sr" || name == "--vs" || name == "--format" ||
                           name == "--buffer" || name == "--seconds" || name == "--gain" || name == "--connect" ||
                           name == "--name" || name == "--jobs" || name == "--plot" || name == "--midi" ||
                           name == "--midi-connect" || name == "--midi-file" || name == "--record-score" ||
                           name == "--timing-log" || serve_only;
        // An unknown name is reported before a missing value, so a mistyped last option is not
        // called one without a value.
        if (!known) return "edor: unknown option \"" + std::string(given) + "\"" + std::string(see_help);
        if (!v) return bad("missing value");
        if (serve_only && !serving) return "edor: only serve takes " + std::string(name) + std::string(see_help);
        if (serving && (name == "--buffer" || name == "--seconds"))
            return "edor: serve takes no " + std::string(name) + " (the setup score loads sounds; the session ends "
                   "with /edor/quit)" + std::string(see_help);
        if (serving && serve_only) return serve_option(name, *v);
        if (serving && name == "--record-score") return serve_option(name, *v);
        if (name == "--midi-file") {
            if (opts_.what != command::play) return "edor: only play takes --midi-file" + std::string(see_help);
            if (v->empty()) return bad("empty file name");
            // The same setting as render's --midi; play needs another name because its --midi is
            // the flag for the live port.
            s.midi = std::string(*v);
            return std::nullopt;
        }
        if (name == "--timing-log") {
            if (opts_.what != command::play) return "edor: only play takes --timing-log" + std::string(see_help);
            if (v->empty()) return bad("empty file name");
            opts_.play.timing_log = std::string(*v);
            return std::nullopt;
        }
        // serve's --record-score never gets here, having gone to serve_option() above.
        const bool play_only = name == "--connect" || name == "--name" || name == "--midi-connect" ||
                               name == "--record-score";
        // Refuses two cases. Outside play and serve, any play_only option: "render --name x". In
        // them, only --sr, since the server sets the rate. "play --vs 64" makes the two sides
        // differ as well, but the second test lets it through.
        if (play_only != playing && (play_only || name == "--sr"))
            return playing ? "edor: " + command_name + " takes the server's rate, not --sr" + std::string(see_help)
                           : "edor: only play and serve take " + std::string(name) + std::string(see_help);
        if (name == "--connect" || name == "--midi-connect") {
            if (v->empty()) return bad("empty port pattern");
            (name == "--connect" ? opts_.play.connect_pattern : opts_.play.midi_connect) = std::string(*v);
            // Naming ports to connect asks for the MIDI input port as well, so --midi need not be
            // given.
            if (name == "--midi-connect") opts_.play.midi = true;
        } else if (name == "--record-score") {
            if (v->empty()) return bad("empty file name");
            opts_.play.record_score = std::string(*v);
        } else if (name == "--name") {
            if (v->empty()) return bad("empty client name");
            opts_.play.client_name = std::string(*v);
        } else if (name == "-o") {
            if (v->empty()) return bad("empty file name");
            // For the other commands "-" is accepted and stored as it is.
            if (playing && *v == "-") return bad("a recording goes to a file, not to standard output");
            s.out = std::string(*v);
        } else if (name == "--plot") {
            // The size test asks for at least one character before ".svg", which is 4 long itself.
            if (!v->ends_with(".svg") || v->size() < 5) return bad("the picture is an SVG file: NAME.svg");
            s.plot = std::string(*v);
        } else if (name == "--sr") {
            const std::optional<int> hz = whole_number(*v);
            if (!hz || *hz < 1000 || *hz > 384000) return bad("a sample rate is a whole number of Hz, 1000 to 384000");
            s.sample_rate = *hz;
        } else if (name == "--vs") {
            const std::optional<int> n = whole_number(*v);
            // The object reads a vector through a 516-frame window: a larger
            // vector is silent even at a transposition of 1.
            if (!n || *n < 1 || *n > largest_vector_size)
                return bad("a vector size is a whole number of samples, 1 to 512 (the object cannot read "
                           "larger vectors)");
            s.vector_size = *n;
        } else if (name == "--jobs") {
            // play and serve were turned away above, so this replaces the default from
            // cores_available() for render, check and demo.
            const std::optional<int> n = whole_number(*v);
            if (!n || *n < 1 || *n > host::max_dsp_threads)
                return bad("a thread count is a whole number, 1 to " + std::to_string(host::max_dsp_threads));
            s.jobs = *n;
        } else if (name == "--format") {
            // Only the name is checked here, not whether the output file's type can hold the
            // format.
            if (*v == "float") s.format = sample_format::float32;
            else if (*v == "pcm24") s.format = sample_format::pcm24;
            else if (*v == "pcm16") s.format = sample_format::pcm16;
            else return bad("the formats are float, pcm24 and pcm16");
        } else if (!render_only_allowed) {
            // demo comes here with --midi, --buffer, --gain or --seconds. The options it shares
            // with render are handled in the branches above, so a new one that demo takes too
            // belongs before this test.
            return "edor: demo takes no " + std::string(name) + std::string(see_help);
        } else if (name == "--midi") {
            // Only "--midi=FILE" brings play and serve here, as the bare flag returned earlier.
            if (playing) return "edor: " + command_name + " takes no MIDI file" + std::string(see_help);
            if (v->empty()) return bad("empty file name");
            s.midi = std::string(*v);
        } else if (name == "--buffer") {
            // Splits at the first '=': "drums=a=b.wav" loads "a=b.wav" into drums. Neither half
            // may be empty. Each use adds an entry, in the order given.
            const std::size_t eq = v->find('=');
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == v->size()) return bad("write NAME=FILE");
            s.buffers.push_back({std::string(v->substr(0, eq)), std::string(v->substr(eq + 1))});
        } else if (name == "--gain") {
            const std::optional<double> db = real_number(*v);
            // isfinite is needed beside the range: a comparison with NaN is false, so "nan" would
            // pass the limit alone.
            if (!db || !std::isfinite(*db) || std::abs(*db) > 200.0) return bad("a gain is a number of dB, -200 to 200");
            if (s.normalize_db) return bad("--gain and --normalize exclude each other");
            s.gain_db = *db;
        } else if (name == "--seconds") {
            const std::optional<double> sec = real_number(*v);
            if (!sec || !std::isfinite(*sec) || *sec <= 0.0) return bad("a length is a number of seconds above 0");
            s.seconds = *sec;
        }
        return std::nullopt;
    }

    // Takes the names in serve_only, and --record-score. Repeating an option replaces its earlier
    // value.
    std::optional<std::string> serve_option(std::string_view name, std::string_view v) {
        const auto bad = [&](std::string_view why) {
            return "edor: " + std::string(name) + ": " + std::string(why) + std::string(see_help);
        };
        serve_options& o = opts_.serve;
        if (name == "--port") {
            const std::optional<int> port = whole_number(v);
            if (!port || *port < 0 || *port > 65535)
                return bad("a UDP port is a whole number, 1 to 65535 (0: one the system picks)");
            o.port = *port;
            return std::nullopt;
        }
        if (name == "--outputs") {
            const std::optional<int> n = whole_number(v);
            if (!n || (*n != 1 && *n != 2 && *n != 4 && *n != 6 && *n != 10))
                return bad("the output's channels are 1, 2, 4, 6 or 10");
            o.outputs = *n;
            return std::nullopt;
        }
        // The number options have returned by now; empty text for them failed in whole_number().
        if (v.empty()) return bad(name == "--bind" ? "empty address" : "empty file name");
        // The last branch takes whatever name is left, which is --sounds; a new serve option with
        // a text value needs its own branch before it.
        if (name == "--bind") o.bind_address = std::string(v);
        else if (name == "--score") o.setup = std::string(v);
        else if (name == "--record-score") o.record_score = std::string(v);
        else o.sounds = std::string(v);
        return std::nullopt;
    }

    std::span<const std::string_view> args_;
    std::size_t i_ = 0;
    // Filled as options are read and returned by copy; after a failure the half-filled value is
    // dropped with the reader.
    options opts_;
};

}  // namespace

result<options> parse_options(std::span<const std::string_view> args) { return reader(args).read(); }

std::string usage_text() {
    // The raw string is printed as it stands, line breaks included. Its ranges and defaults are
    // plain text, not built from constants: a change to largest_vector_size or
    // host::max_dsp_threads, or to what option() accepts, has to be made here as well.
    return R"(edor: render scores for the granular synthesiser dir.edor~ to sound files

usage:
  edor render SCORE [-o OUT] [--sr HZ] [--vs N] [--format float|pcm24|pcm16]
                    [--buffer NAME=FILE]... [--seconds S] [--jobs N] [--quiet] [--strict] [--plot FILE.svg]
                    [--gain DB | --normalize [DB]] [--midi FILE.mid]
  edor check SCORE [--sr HZ] [--vs N] [--buffer NAME=FILE]... [--seconds S] [--midi FILE.mid]
  edor demo [-o OUT] [--sr HZ] [--vs N] [--format float|pcm24|pcm16] [--jobs N] [--quiet]
  edor demo --score
  edor play SCORE [-o RECORD] [--format F] [--vs N] [--buffer NAME=FILE]... [--seconds S]
                  [--connect PATTERN | --no-connect] [--name NAME] [--freewheel] [--quiet]
                  [--midi] [--midi-connect PATTERN] [--midi-file FILE.mid] [--record-score FILE]
                  [--timing] [--timing-log FILE]
  edor serve [--port N] [--bind ADDR] [--score SETUP] [--record-score FILE]
             [--sounds DIR] [--outputs N] [-o RECORD] [--format F] [--vs N]
             [--connect PATTERN | --no-connect] [--name NAME] [--freewheel] [--quiet]
  edor --help | edor --version

render plays SCORE (- for standard input) and writes OUT. check lists every error of
SCORE, its sound files and what render --strict would fail on (it plays the score,
writing nothing) and exits 0 when there are none. demo writes a built-in piece (no files needed);
demo --score prints its score (examples/demo.score). play plays SCORE in real time
through a running JACK server, at its rate, in vectors of --vs samples whatever its
period. serve plays what arrives as OSC messages over UDP through a running JACK
server, until /edor/quit or Ctrl-C.

options:
  -o OUT              sound file to write; its extension picks the format (wav, aiff,
                      flac, ogg, opus, mp3, ...); - writes a WAV to standard output;
                      default: SCORE with .wav, or demo.wav
  --sr HZ             sample rate, Hz, 1000 to 384000; default 44100
  --vs N              vector size, samples, 1 to 512; default 64 (play and serve too:
                      the server's period does not change it)
  --format F          samples: float (32-bit), pcm24 or pcm16; default float (pcm24
                      for FLAC; none for Ogg)
  --buffer NAME=FILE  load FILE (relative to the current folder) into buffer~ NAME at
                      time 0, over the score's own; any number
  --seconds S         render exactly S seconds, > 0; default: until "end", or until the
                      last statement is done and every fog has ended
  --jobs N            threads rendering the instances, 1 to 64, at most one per
                      instance; default: the cores available. The output is the same
                      for any N
  --quiet, -q         no progress bar (play: status line), no summary line and no load
                      banner
  --strict            an error line of the object fails the render (exit 2, nothing
                      written)
  --plot FILE.svg     also draw every fog: its start and length against its
                      transposition, its level and its place among the outputs
  --midi FILE.mid     play a Standard MIDI File through the score's "midi" lines
                      (docs/midi.md): each message at its sample
  --gain DB           every sample times 10^(DB/20) before it is written
  --normalize [DB]    scale the render so that its peak is DB dBFS (default 0, at most
                      0); the score is played twice, the first time to find the peak

play's options:
  -o RECORD           also record what is played into RECORD (format as for OUT)
  --connect PATTERN   connect out_1, out_2, ... to the JACK input ports that match
                      PATTERN (a regular expression), in order; default: the
                      server's physical playback ports
  --no-connect        leave the outputs unconnected
  --name NAME         JACK client name; default edor
  --freewheel         ask the server to run as fast as it can (no sound card paces it)
  --midi              a JACK MIDI input port, midi_in, played through the score's midi
                      lines (docs/midi.md), each event on its frame; play then runs
                      until Ctrl-C, --seconds or the score's end
  --midi-connect PATTERN  connect the JACK MIDI output ports matching PATTERN to
                      midi_in (implies --midi)
  --midi-file FILE.mid  play a Standard MIDI File through the score's midi lines, each
                      message at its sample, as render --midi does (play only)
  --record-score FILE write the score with the statements MIDI made, at their samples:
                      it renders to what was played, bit for bit
  --timing            at the end, how long the cycles took as shares of the period
                      (p50, p99, p99.9, max): the wait from the cycle's start to the
                      callback, the callback, and the two
  --timing-log FILE   write each cycle's wait and callback (microseconds) to FILE,
                      one line a cycle (the first 2^20 cycles)

serve's options (and play's above):
  --port N            the UDP port to listen on; default 57130 (0: one the system
                      picks; the start line names it)
  --bind ADDR         the address to listen on; default 127.0.0.1 (this machine only)
  --score SETUP       the setup score: its instances, buffers and timed statements;
                      default: one instance called edor
  --record-score FILE write the session as a score that edor render --sr RATE --vs
                      N plays back to what -o recorded
  --sounds DIR        /edor/buffer reads sound files only below DIR; default: the
                      current folder
  --outputs N         the output's channels, 1, 2, 4, 6 or 10, fixed for the session
                      (/edor/new of a wider instance fails); default: the widest
                      instance of the setup, or 2 when it makes none

Single-letter options run together: -qo OUT.

Integer outlets print "TIME_MS NAME VALUE" on standard output (with -o -, on standard
error); the object's console
lines, warnings and the summary go to standard error. OUT is written under a temporary
name and renamed when complete.

exit status: 0 written (or played, or served until /edor/quit); 1 rendering, playing
or writing failed, no JACK server, or the server went away; 2 bad score, sound file or
command line, or an object error under --strict (nothing written); 130 interrupted
(play, serve: the recording is complete up to then).

The score format: docs/score.md (installed in share/doc/edor/docs; man edor says
where the other pages are).
)";
}

}  // namespace cli
