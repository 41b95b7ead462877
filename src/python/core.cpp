// The module's core, edor._core: the score engine behind a lock, with numpy
// arrays in and out. The package in src/python/edor wraps it in the API users
// see; argument checks that need Python's types live there, the rest here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cli/file_loader.h"
#include "cli/midi_input.h"
#include "host/driver.h"
#include "object/class.h"
#include "cli/soundfile.h"
#include "session/engine.h"
#include "session/score.h"

namespace py = pybind11;
using session::engine;

namespace {

// Wide enough for a speaker array, narrow enough to catch an array given as
// channels x frames.
constexpr py::ssize_t most_channels = 64;

// The floats of a numpy array of any floating dtype, rounded to single
// precision; anything else is refused with what was expected.
py::array_t<float, py::array::c_style | py::array::forcecast> floats_of(const py::handle& obj, const char* what) {
    // Only a numpy array gets through: a list is refused, and the message names the type that
    // came.
    if (!py::isinstance<py::array>(obj))
        throw py::type_error(std::string(what) + " must be a numpy array, not " +
                             std::string(py::str(py::type::of(obj).attr("__name__"))));
    // Borrowing takes a new reference to the same array without converting it, so the dtype looked
    // at next is the caller's own.
    const py::array a = py::reinterpret_borrow<py::array>(obj);
    // Integers are refused rather than cast: a 16-bit sample of 16384 would otherwise become
    // 16384.0, not 0.5.
    if (a.dtype().kind() != 'f')
        throw py::type_error(std::string(what) + " must hold floats (float32 or float64), not " +
                             std::string(py::str(a.dtype())) + (a.dtype().kind() == 'i' || a.dtype().kind() == 'u'
                                                                    ? ": scale integer samples to [-1, 1] first"
                                                                    : ""));
    // c_style makes the result one row-major block, so callers may walk data() from first to last
    // even when given a transposed or strided view. forcecast lets float64 be narrowed; a value
    // past float's range, such as 1e39, becomes infinity here, which is why finiteness is tested
    // on the result and not before.
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
}

// The first sample that is NaN or infinite, as "NaN at frame 12" (channel
// too for several); empty when every one is finite.
std::string not_finite(const float* v, std::size_t n, py::ssize_t channels) {
    // Samples are interleaved, so index / channels is the frame and the remainder the channel,
    // both from 0: index 25 of a stereo array is frame 12, channel 1. The channel count must be 1
    // or more whenever there are samples, as it is the divisor.
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) {
            const std::size_t ch = static_cast<std::size_t>(channels);
            std::string at = std::string(std::isnan(v[i]) ? "NaN" : "infinity") + " at frame " + std::to_string(i / ch);
            if (ch > 1) at += ", channel " + std::to_string(i % ch);
            return at;
        }
    return {};
}

// Written as Python shows a tuple, with the trailing comma for one dimension: (48000,) or (48000,
// 2).
std::string shape_of(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// A buffer's sound: frames x channels, or one dimension for mono.
session::sound sound_of(const py::handle& obj, double rate, const std::string& what = "a buffer array") {
    // The checks run in an order they depend on: the dimensions before shape(1) is read, the
    // channel count before it divides an index in not_finite. An array with no frames passes and
    // gives a sound without samples.
    const auto a = floats_of(obj, "a buffer");
    if (a.ndim() != 1 && a.ndim() != 2)
        throw py::value_error("a buffer array is frames x channels, or one dimension for mono: shape " + shape_of(a) +
                              " has " + std::to_string(a.ndim()) + " dimensions");
    const py::ssize_t channels = a.ndim() == 2 ? a.shape(1) : 1;
    // A stereo second passed the wrong way round, shape (2, 48000), would count as 48000 channels
    // and is stopped here with the hint to transpose it.
    if (channels < 1 || channels > most_channels)
        throw py::value_error("a buffer array is frames x channels: shape " + shape_of(a) + " has " +
                              std::to_string(channels) + " channels (1 to " + std::to_string(most_channels) +
                              "; is it channels x frames? then pass its .T)");
    // The limit is on samples over all channels, not on frames: a stereo array may have at most
    // 1073741823 frames.
    if (a.size() > std::numeric_limits<std::int32_t>::max())
        throw py::value_error("a buffer array of " + std::to_string(a.size()) +
                              " samples is too long for a buffer~ (at most 2147483647)");
    // Written as !(rate > 0.0) so that NaN, for which every comparison is false, is refused as
    // well. The upper bound is float's because the rate is stored as a float below.
    if (!(rate > 0.0) || !std::isfinite(rate) || rate > std::numeric_limits<float>::max())
        throw py::value_error("a buffer's rate must be a finite number of Hz above 0, not " + session::shortest(rate));
    if (const std::string bad = not_finite(a.data(), static_cast<std::size_t>(a.size()), channels); !bad.empty())
        throw py::value_error(what + " holds " + bad + ": samples must be finite (np.nan_to_num mends them)");
    session::sound s;
    s.channels = static_cast<std::int32_t>(channels);
    s.sample_rate = static_cast<float>(rate);
    // The samples are copied, so the sound stays as checked even if Python later writes to the
    // array or frees it.
    s.samples.assign(a.data(), a.data() + a.size());
    return s;
}

// A signal curve: one value per sample.
std::vector<float> curve_of(const py::handle& values) {
    // Needs the GIL, since it reads a Python object; the vector returned is a copy free of Python
    // and can be used after the GIL is let go.
    const auto a = floats_of(values, "a signal curve");
    if (a.ndim() != 1)
        throw py::value_error("a signal curve has one value per sample, in one dimension: shape " + shape_of(a));
    if (a.size() == 0) throw py::value_error("a signal curve needs one value or more");
    if (const std::string bad = not_finite(a.data(), static_cast<std::size_t>(a.size()), 1); !bad.empty())
        throw py::value_error("a signal curve holds " + bad + ": its values must be finite");
    return std::vector<float>(a.data(), a.data() + a.size());
}

// An array that owns the vector it views: no copy on the way out.
py::array_t<float> array_of(std::vector<float>&& samples, py::ssize_t channels) {
    // The vector moves to the heap so that its storage can outlive this call; the capsule made
    // next owns it and deletes it when the last reference to the capsule goes.
    auto* owned = new std::vector<float>(std::move(samples));
    py::capsule free_it(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
    // The size must be a multiple of the channel count: 8 samples of 2 channels make 4 frames.
    // With 0 channels the division is skipped and the array has no frames.
    const py::ssize_t frames = channels > 0 ? static_cast<py::ssize_t>(owned->size()) / channels : 0;
    // Passing the capsule as the base makes numpy view the data instead of copying it, and keeps
    // the vector alive as long as the array. The shape has two dimensions even for mono: (frames,
    // 1).
    return py::array_t<float>({frames, channels}, owned->data(), free_it);
}

// A sound checked and held, ready for a buffer.
struct held_sound {
    // Shared and const: one Sound can serve several engines without a copy for each, and none of
    // them can alter the samples after the check.
    std::shared_ptr<const session::sound> value;
};

// Sounds of arrays under names of their own; files through libsndfile, as
// the command reads them.
class python_loader : public session::sound_loader {
public:
    // Gives the sound a made-up path that can stand wherever the engine settings want a file;
    // probe and read recognise it. Entries are not removed, so the count plus one is a fresh key:
    // <array 1>, then <array 2>.
    std::filesystem::path hold(std::shared_ptr<const session::sound> s) {
        std::filesystem::path key = "<array " + std::to_string(held_.size() + 1) + ">";
        held_[key] = std::move(s);
        return key;
    }

    // Held names are looked up first, and only a path not among them goes to the disk.
    session::result<session::sound_info> probe(const std::filesystem::path& file) override {
        if (const auto it = held_.find(file); it != held_.end())
            return session::sound_info{it->second->channels, it->second->sample_rate, it->second->frames()};
        return files_.probe(file);
    }
    session::result<session::sound> read(const std::filesystem::path& file) override {
        // Returns a copy, so the held sound stays whole for the next read and for other engines
        // sharing it.
        if (const auto it = held_.find(file); it != held_.end()) return *it->second;
        return files_.read(file);
    }

private:
    // Filled by hold alone, which the constructor calls before the engine starts; from then on the
    // map is only read.
    std::map<std::filesystem::path, std::shared_ptr<const session::sound>> held_;
    cli::file_loader files_;
};

using outlet_value = std::tuple<double, std::string, std::int32_t>;

// One engine, every call under its lock, taken with the GIL let go, so a
// session used from several threads is safe and renders let Python run.
class core_engine {
public:
    // Runs in alternating stretches: parsing and starting the engine with the GIL let go, and in
    // between, with it held, the reading of the Python list of buffers. Failures are kept in
    // locals and thrown once the GIL is back. The mutex is not taken, as no other thread can have
    // the object yet.
    core_engine(const std::string& text, const std::filesystem::path& file, int sample_rate, int vector_size,
                std::optional<double> seconds, bool until_end, const py::list& buffers,
                const std::string& midi) {
        session::parsed_score p;
        std::optional<std::string> bad_midi;
        {
            py::gil_scoped_release nogil;
            p = session::parse_score(text, file);
            bad_midi = cli::add_midi(p, midi);
        }
        if (bad_midi) throw py::value_error(*bad_midi);
        if (!p.errors.empty()) {
            // All parse errors go into one ValueError, a line for each, so a user sees them
            // together.
            std::string all;
            for (const session::parse_error& e : p.errors) all += (all.empty() ? "" : "\n") + session::describe(file, e);
            throw py::value_error(all);
        }
        session::engine_settings settings;
        settings.sample_rate = sample_rate;
        settings.vector_size = vector_size;
        settings.seconds = seconds;
        settings.until_end = until_end;
        for (const py::handle& b : buffers) {
            // Each entry is a pair of the buffer's name and its source, either a held Sound or a
            // path.
            const auto t = b.cast<py::tuple>();
            const auto name = t[0].cast<std::string>();
            if (py::isinstance<held_sound>(t[1]))
                settings.buffers.push_back({name, loader_.hold(t[1].cast<const held_sound&>().value)});
            else
                settings.buffers.push_back({name, t[1].cast<std::filesystem::path>()});
        }
        session::engine_callbacks calls;
        // The callbacks run inside engine calls, with the GIL let go, so they may touch no Python
        // object. They take no lock themselves: after construction, the caller of the engine
        // already holds mutex_, and locking it again would deadlock. The text is copied because a
        // string_view owns nothing.
        calls.outlet = [this](double ms, std::string_view name, std::int32_t v) {
            outlets_.emplace_back(ms, std::string(name), v);
        };
        calls.console = [this](std::string_view, std::string_view line) { console_.emplace_back(line); };
        session::engine_start st;
        {
            py::gil_scoped_release nogil;
            st = session::start_engine(p.value, settings, loader_, std::move(calls));
        }
        if (!st.value) {
            std::string all;
            for (const std::string& e : st.errors) all += (all.empty() ? "" : "\n") + e;
            // Wrong input becomes a ValueError in Python, any other failed start a RuntimeError.
            if (st.bad_input) throw py::value_error(all);
            throw std::runtime_error(all);
        }
        engine_ = std::move(st.value);
        // Kept outside the engine so that process can size its array before it takes the lock.
        channels_ = engine_->channels();
    }

    // Takes no lock: the value is set once in the constructor, and it can still be read after
    // close.
    int channels() const { return channels_; }

    // Up to `frames` frames; fewer only once the engine has finished.
    py::array_t<float> process(py::ssize_t frames) {
        // Has to come before the cast to size_t, which would turn -1 into a huge count.
        if (frames < 0) throw py::value_error("frames must be 0 or more");
        const std::size_t ch = static_cast<std::size_t>(channels_);
        // Allocated while the GIL is still held, because room sets a Python MemoryError when it
        // fails.
        std::vector<float> out = room(static_cast<std::size_t>(frames), ch);
        std::size_t got = 0;
        bool interrupted = false;
        std::string error;
        {
            py::gil_scoped_release nogil;
            // The GIL goes before the mutex is taken, here and in every method that locks. A
            // thread that waited for the mutex with the GIL held would block a render that needs
            // the GIL for its signal check, and neither could go on. On leaving, the mutex is
            // freed first and the GIL taken back after.
            std::lock_guard lock(mutex_);
            engine& e = open();
            got = run(e, out, static_cast<std::size_t>(frames), interrupted);
            // Copied under the lock, so that it belongs to this call and not to one another thread
            // makes next.
            error = e.error();
        }
        // The exception raised by the signal handler is still pending on this thread;
        // error_already_set picks it up, which needs the GIL.
        if (interrupted) throw py::error_already_set();
        if (!error.empty()) throw std::runtime_error(error);
        // Cuts the room not filled: asking for 1000 stereo frames and getting 600 leaves 1200
        // samples, an array of shape (600, 2).
        out.resize(got * ch);
        return array_of(std::move(out), channels_);
    }

    // Everything until the end, in one array.
    py::array_t<float> process_all() {
        const std::size_t ch = static_cast<std::size_t>(channels_);
        std::vector<float> out;
        bool interrupted = false;
        std::string error;
        {
            // The lock is held for the whole render, so calls from other threads that need it wait
            // until the end.
            py::gil_scoped_release nogil;
            std::lock_guard lock(mutex_);
            engine& e = open();
            // Room for the length known now (all of it, with seconds=), in one
            // piece up to a few seconds; doubled as it fills.
            std::size_t chunk = static_cast<std::size_t>(std::clamp<std::int64_t>(e.most_frames(), 1, 1 << 17));
            // An engine already finished skips the loop, and the result is an array of 0 frames.
            while (!e.finished() && !interrupted) {
                const std::size_t had = out.size();
                out.resize(had + chunk * ch);
                const std::size_t got = run(e, std::span<float>(out).subspan(had), chunk, interrupted);
                // Drops the unfilled tail, so the next piece starts right after the last rendered
                // sample.
                out.resize(had + got * ch);
                // The piece grows with what was there before it, which keeps the number of
                // reallocations low. From 131072 frames: the second piece finds 131072 and changes
                // nothing, the third finds 262144 and makes the fourth that long.
                chunk = std::max<std::size_t>(chunk, had / ch);
            }
            error = e.error();
        }
        if (interrupted) throw py::error_already_set();
        if (!error.empty()) throw std::runtime_error(error);
        // Gives memory back only when the spare room is more than a quarter of the size, as
        // shrinking usually means a copy: for 1000 samples, a capacity of 1250 stays and 1251 is
        // shrunk.
        if (out.capacity() > out.size() + out.size() / 4) out.shrink_to_fit();
        return array_of(std::move(out), static_cast<py::ssize_t>(ch));
    }

    void send(const std::string& line, std::optional<std::int64_t> sample) {
        // With a sample the line goes to send_at for that time, without one to send. A refusal by
        // the engine comes back as a result and is raised as a ValueError after the lock is gone.
        session::result<bool> r = call([&](engine& e) { return sample ? e.send_at(*sample, line) : e.send(line); });
        if (!r) throw py::value_error(r.error());
    }

    std::int64_t send_curve(const std::string& instance, int inlet, const py::handle& values) {
        // Converted before call, whose function runs without the GIL and so must not read the
        // numpy array.
        std::vector<float> v = curve_of(values);
        session::result<std::int64_t> r = call([&](engine& e) { return e.send_curve(instance, inlet, std::move(v)); });
        if (!r) throw py::value_error(r.error());
        return *r;
    }

    void send_sound(const std::string& name, const py::handle& source) {
        session::sound s;
        if (py::isinstance<held_sound>(source)) {
            // A copy, because the engine is handed the sound by move while the Python Sound must
            // remain usable.
            s = *source.cast<const held_sound&>().value;
        } else {
            const auto file = source.cast<std::filesystem::path>();
            // The file is read before the engine's lock is taken, so a slow disk does not hold up
            // a render on another thread.
            session::result<session::sound> r = [&] {
                py::gil_scoped_release nogil;
                return loader_.read(file);
            }();
            if (!r) throw py::value_error(r.error());
            s = std::move(*r);
        }
        session::result<bool> r = call([&](engine& e) { return e.send_sound(name, std::move(s)); });
        if (!r) throw py::value_error(r.error());
    }

    py::object fogs(const std::optional<std::string>& instance) {
        std::optional<session::fog_figures> f = call([&](engine& e) {
            // The cast gives both branches the same optional type. An empty one becomes None in
            // Python, otherwise the pair is (in use, started).
            return instance ? e.fogs(*instance) : std::optional<session::fog_figures>(e.fogs());
        });
        if (!f) return py::none();
        return py::make_tuple(f->in_use, f->started);
    }

    // Like every query that goes through call, this waits for a running render and raises a
    // RuntimeError once the engine is closed.
    bool finished() { return call([](engine& e) { return e.finished(); }); }
    bool cut_at_bound() { return call([](engine& e) { return e.cut_at_bound(); }); }
    std::int64_t samples() { return call([](engine& e) { return e.samples(); }); }
    std::int64_t next_sample() { return call([](engine& e) { return e.next_sample(); }); }

    // What the outlets and the console gave since the last call.
    std::vector<outlet_value> take_outlets() {
        py::gil_scoped_release nogil;
        std::lock_guard lock(mutex_);
        // Hands over the whole list and leaves an empty one, so each entry is given once. It does
        // not go through open, so what was gathered before close can still be fetched; the
        // conversion to a Python list happens after the return, with the GIL back.
        return std::exchange(outlets_, {});
    }
    std::vector<std::string> take_console() {
        py::gil_scoped_release nogil;
        std::lock_guard lock(mutex_);
        return std::exchange(console_, {});
    }

    // Empties the host world; every later call is refused.
    void close() {
        py::gil_scoped_release nogil;
        std::lock_guard lock(mutex_);
        // Waits for a render in progress, since that holds the mutex. A second close finds a null
        // pointer and does nothing.
        engine_.reset();
    }

private:
    static std::vector<float> room(std::size_t frames, std::size_t channels) {
        try {
            return std::vector<float>(frames * channels);
        } catch (const std::bad_alloc&) {
            const std::string what = "an array of " + std::to_string(frames) + " x " + std::to_string(channels) +
                                     " samples does not fit in memory";
            PyErr_SetString(PyExc_MemoryError, what.c_str());
            throw py::error_already_set();
        }
    }

    // e.process in pieces of a fraction of a second, Python's signal handlers
    // run between them (the GIL taken back briefly): Ctrl-C stops a long
    // render. Called with the GIL let go; `interrupted` tells a handler raised.
    static std::size_t run(engine& e, std::span<float> out, std::size_t frames, bool& interrupted) {
        // In frames: about 85 ms of sound at 48 kHz between two looks at the signals. A request
        // for 10000 frames runs as 4096, 4096 and 1808.
        constexpr std::size_t piece = 4096;
        const std::size_t ch = static_cast<std::size_t>(e.channels());
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t want = std::min(piece, frames - done);
            const std::size_t got = e.process(out.subspan(done * ch), want);
            done += got;
            // Fewer frames than asked means the engine has no more to give, so asking again would
            // be useless.
            if (got < want) break;
            // Taken while the mutex is held, which works only because no method waits for that
            // mutex with the GIL in hand.
            py::gil_scoped_acquire gil;
            // Python runs its handlers only in the main thread; elsewhere this returns 0. When a
            // handler raises, the exception stays pending for the caller to throw.
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                break;
            }
        }
        return done;
    }

    // To be called with mutex_ held, and the reference used only that long: close destroys the
    // engine under the same lock.
    engine& open() {
        if (!engine_) throw std::runtime_error("the engine is closed");
        return *engine_;
    }

    template <class F>
    std::invoke_result_t<F, engine&> call(F f) {
        // f runs without the GIL, so it may use C++ values only. If open or f throws, both guards
        // unwind and the GIL is held again before the exception reaches Python.
        py::gil_scoped_release nogil;
        std::lock_guard lock(mutex_);
        return f(open());
    }

    // Guards engine_, outlets_ and console_ once the object is built. loader_ is declared before
    // engine_ and is therefore destroyed after it, so the engine never outlives the loader it was
    // started with.
    std::mutex mutex_;
    python_loader loader_;
    std::unique_ptr<engine> engine_;
    int channels_ = 0;
    std::vector<outlet_value> outlets_;
    std::vector<std::string> console_;
};

std::vector<std::string> check_score(const std::string& text, const std::filesystem::path& file) {
    const session::parsed_score p = [&] {
        py::gil_scoped_release nogil;
        session::parsed_score parsed = session::parse_score(text, file);
        cli::add_midi(parsed, {});
        return parsed;
    }();
    // Errors are returned as a list, not thrown, in the same wording the engine's constructor
    // uses; an empty list means the parser found none.
    std::vector<std::string> errors;
    for (const session::parse_error& e : p.errors) errors.push_back(session::describe(file, e));
    return errors;
}

py::tuple read_sound(const std::filesystem::path& file) {
    session::result<session::sound> r = [&] {
        py::gil_scoped_release nogil;
        return cli::read_sound_file(file);
    }();
    if (!r) throw py::value_error(r.error());
    // A copy of the rate as a double, which becomes a Python float; the samples themselves are
    // moved out, not copied.
    const double rate = r->sample_rate;
    const py::ssize_t channels = r->channels;
    return py::make_tuple(array_of(std::move(r->samples), channels), rate);
}

// The largest finite absolute sample; 0 for none.
float peak(const py::handle& samples) {
    const auto a = floats_of(samples, "samples");
    // The loop reads plain floats only, and a keeps their memory alive. Declared after a, the
    // release ends first, so a's reference is dropped with the GIL held.
    py::gil_scoped_release nogil;
    float most = 0.0f;
    for (const float x : std::span<const float>(a.data(), static_cast<std::size_t>(a.size())))
        if (std::isfinite(x)) most = std::max(most, std::abs(x));
    return most;
}

// Returns nothing when the file can be probed and raises a ValueError with the reason when it
// cannot.
void probe_sound(const std::filesystem::path& file) {
    cli::file_loader loader;
    if (const session::result<session::sound_info> r = loader.probe(file); !r) throw py::value_error(r.error());
}

void write_sound(const std::filesystem::path& file, const py::handle& samples, int sample_rate,
                 const std::string& format, bool to_disk) {
    cli::sample_format f = cli::sample_format::float32;
    if (format == "pcm24")
        f = cli::sample_format::pcm24;
    else if (format == "pcm16")
        f = cli::sample_format::pcm16;
    else if (format != "float")
        throw py::value_error("format " + format + ": float, pcm24 or pcm16");
    // A rate of 0 or less is replaced by 1 for the checks of the samples only; output_format and
    // the writer get sample_rate as it was given.
    const session::sound s = sound_of(samples, sample_rate > 0 ? sample_rate : 1, "the samples to write");
    const session::result<int> code = cli::output_format(file, f, s.channels, sample_rate);
    if (!code) throw py::value_error(code.error());
    std::string error;
    {
        py::gil_scoped_release nogil;
        // Create, write and commit form a chain in which each step runs only if the one before
        // succeeded, so a failed write is never committed. The first error is carried out of the
        // block and raised as a RuntimeError, while bad arguments above give a ValueError.
        session::result<cli::sound_file_writer> w = cli::sound_file_writer::create(file, *code, s.channels, sample_rate);
        if (!w) {
            error = w.error();
        } else if (const session::result<bool> r = w->write(s.samples); !r) {
            error = r.error();
        } else if (const session::result<cli::write_report> done = w->commit(to_disk); !done) {
            error = done.error();
        }
    }
    if (!error.empty()) throw std::runtime_error(error);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The engine behind the edor package; use the package's functions and classes.";
    m.attr("__version__") = EDOR_VERSION;
    // The object's module loads once a process, with its banner: here, so that
    // no render's console holds it and every render's lines are the same
    // whatever rendered before it in the process.
    edor::register_module();
    std::string banner;
    // The sink holds a reference to the local banner, so it must be taken off again before this
    // function returns. Lines are joined as they come, with nothing put between them.
    host::set_console_sink([&banner](host::line_kind, std::string_view line) { banner += line; });
    host::load(s_vuri_name);
    host::set_console_sink(nullptr);
    m.attr("banner") = banner;

    // The constructor does all the checking, and the properties are read-only, so a Sound that
    // exists has passed and does not change.
    py::class_<held_sound>(m, "Sound", "A sound checked and held for a buffer.")
        .def(py::init([](const py::handle& samples, double rate) {
                 return held_sound{std::make_shared<const session::sound>(sound_of(samples, rate))};
             }),
             py::arg("samples"), py::arg("rate"))
        .def_property_readonly("channels", [](const held_sound& s) { return s.value->channels; })
        .def_property_readonly("frames", [](const held_sound& s) { return s.value->frames(); })
        .def_property_readonly("rate", [](const held_sound& s) { return s.value->sample_rate; });

    py::class_<core_engine>(m, "Engine", "The score engine; each in a host world of its own.")
        .def(py::init<const std::string&, const std::filesystem::path&, int, int, std::optional<double>, bool,
                      const py::list&, const std::string&>(),
             py::arg("text"), py::arg("file"), py::arg("sample_rate"), py::arg("vector_size"), py::arg("seconds"),
             py::arg("until_end"), py::arg("buffers"), py::arg("midi") = std::string())
        .def_property_readonly("channels", &core_engine::channels)
        .def_property_readonly("finished", &core_engine::finished)
        .def_property_readonly("cut_at_bound", &core_engine::cut_at_bound)
        .def_property_readonly("samples", &core_engine::samples)
        .def_property_readonly("next_sample", &core_engine::next_sample)
        .def("process", &core_engine::process, py::arg("frames"))
        .def("process_all", &core_engine::process_all)
        .def("send", &core_engine::send, py::arg("line"), py::arg("sample") = std::nullopt)
        .def("send_curve", &core_engine::send_curve, py::arg("instance"), py::arg("inlet"), py::arg("values"))
        .def("send_sound", &core_engine::send_sound, py::arg("name"), py::arg("source"))
        .def("fogs", &core_engine::fogs, py::arg("instance") = std::nullopt)
        .def("take_outlets", &core_engine::take_outlets)
        .def("take_console", &core_engine::take_console)
        .def("close", &core_engine::close);

    // Applies the same checks and narrowing as send_curve. The reshape undoes the second dimension
    // array_of adds: 3 values come back as (3,), not (3, 1).
    m.def(
        "curve", [](const py::handle& values) { return array_of(curve_of(values), 1).attr("reshape")(-1); },
        py::arg("values"));
    m.def("check_score", &check_score, py::arg("text"), py::arg("file"));
    m.def("probe_sound", &probe_sound, py::arg("path"));
    m.def("peak", &peak, py::arg("samples"));
    m.def("read_sound", &read_sound, py::arg("path"));
    m.def("write_sound", &write_sound, py::arg("path"), py::arg("samples"), py::arg("sample_rate"),
          py::arg("format") = "float", py::arg("to_disk") = true);
}
