// The score engine: frames in any count, statements sent while it runs,
// sounds read ahead, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "control/control.h"
#include "host/driver.h"
#include "samples.h"
#include "session/engine.h"
#include "session/ramp.h"
#include "session/sounds.h"
#include "session/sink.h"

namespace {

using session::engine;
using session::engine_settings;

// Sound files held in memory, counting what the engine asks of them.
class memory_loader : public session::sound_loader {
public:
    std::map<std::filesystem::path, session::sound> files;
    int probes = 0;
    int reads = 0;

    session::result<session::sound_info> probe(const std::filesystem::path& file) override {
        ++probes;
        const auto it = files.find(file);
        if (it == files.end()) return session::failure{file.string() + ": cannot read sound file: no such file"};
        return session::sound_info{it->second.channels, it->second.sample_rate, it->second.frames()};
    }
    session::result<session::sound> read(const std::filesystem::path& file) override {
        ++reads;
        return files.at(file);
    }
};

session::engine_start start(std::string_view text, const engine_settings& settings, session::sound_loader& loader,
                            std::vector<std::string>* outlets = nullptr) {
    const session::parsed_score p = session::parse_score(text, "t.score");
    EXPECT_TRUE(p.errors.empty()) << (p.errors.empty() ? "" : p.errors[0].what);
    session::engine_callbacks calls;
    if (outlets)
        calls.outlet = [outlets](double ms, std::string_view name, std::int32_t v) {
            outlets->push_back(session::shortest(ms) + " " + std::string(name) + " " + std::to_string(v));
        };
    return session::start_engine(p.value, settings, loader, std::move(calls));
}

// Everything the engine gives, `chunk` frames at a time, through a memory sink.
std::vector<float> drain(engine& e, std::size_t chunk) {
    session::memory_sink out(e.channels());
    const std::int64_t before = e.samples();
    std::vector<float> block(chunk * static_cast<std::size_t>(e.channels()));
    while (!e.finished()) {
        const std::size_t n = e.process(block, chunk);
        EXPECT_TRUE(n == chunk || e.finished()) << "a short answer before the end";
        EXPECT_TRUE(out.write(std::span<const float>(block).first(n * static_cast<std::size_t>(e.channels()))));
    }
    EXPECT_EQ(static_cast<std::int64_t>(out.frames()), e.samples() - before);
    return out.samples();
}

std::vector<float> render(std::string_view text, const engine_settings& settings, std::size_t chunk) {
    memory_loader loader;
    session::engine_start st = start(text, settings, loader);
    if (!st.value) {
        ADD_FAILURE() << (st.errors.empty() ? "no start" : st.errors[0]);
        return {};
    }
    return drain(*st.value, chunk);
}

// Two instances of different widths, a ramped F0, a buffer replaced while
// fogs read it, fogs that end inside a vector.
constexpr std::string_view busy_score =
    "new a 2\n"
    "new b\n"
    "0 a env 30 1 1 1 1\n"
    "0 a sig 0 90 400\n"
    "5 b bang\n"
    "200 buffer sample1 sine 330 300\n"
    "250 b transp 1.5\n"
    "260 b bang\n"
    "700 a sig 0 0\n";

TEST(Engine, AnyChunkOfFramesGivesTheSamplesOfWholeVectors) {
    engine_settings settings;
    settings.sample_rate = 8000;
    const std::vector<float> whole = render(busy_score, settings, 64);
    ASSERT_FALSE(whole.empty());
    ASSERT_TRUE(session_test::all_finite(whole));
    ASSERT_GT(session_test::peak(whole), 0.0f);
    for (std::size_t chunk : {1, 37, 64, 128, 1000}) {
        EXPECT_EQ(render(busy_score, settings, chunk), whole) << chunk << " frames a call";
    }
    // The same, with a vector that no chunk divides and a length cut by `end`.
    settings.vector_size = 50;
    const std::string ended = std::string(busy_score) + "613 end\n";
    const std::vector<float> cut = render(ended, settings, 50);
    EXPECT_EQ(cut.size(), static_cast<std::size_t>(613 * 8) * 2);
    for (std::size_t chunk : {1, 37, 128, 1000}) EXPECT_EQ(render(ended, settings, chunk), cut) << chunk;
}

TEST(Engine, OneBufferPerChannelHoldsTheInterleavedSamples) {
    engine_settings settings;
    settings.sample_rate = 8000;
    const std::vector<float> interleaved = render(busy_score, settings, 64);
    memory_loader loader;
    session::engine_start st = start(busy_score, settings, loader);
    ASSERT_TRUE(st.value);
    engine& e = *st.value;
    ASSERT_EQ(e.channels(), 2);
    std::vector<float> left(37), right(37), joined;
    const std::array<float*, 2> channels{left.data(), right.data()};
    while (!e.finished()) {
        const std::size_t n = e.process(std::span<float* const>(channels), 37);
        for (std::size_t i = 0; i < n; ++i) joined.insert(joined.end(), {left[i], right[i]});
    }
    EXPECT_EQ(joined, interleaved);
}

TEST(Threads, EngineLoadingOnAThreadGivesTheSameSamples) {
    engine_settings settings;
    settings.sample_rate = 8000;
    const std::string text = "0 buffer sample1 a.wav\n0 edor bang\n300 buffer sample1 b.wav\n310 edor bang\n";
    auto run = [&](bool on_thread) {
        memory_loader loader;
        loader.files["a.wav"] = session::make_sine(200.0, 500.0, 1, 8000.0f);
        loader.files["b.wav"] = session::make_noise(500.0, 2, 8000.0f);
        settings.load_on_thread = on_thread;
        session::engine_start st = start(text, settings, loader);
        return st.value ? drain(*st.value, 100) : std::vector<float>{};
    };
    const std::vector<float> inline_loads = run(false);
    ASSERT_GT(session_test::peak(inline_loads), 0.0f);
    EXPECT_EQ(run(true), inline_loads);
}

// Instances of every width on buffers of one, two and four channels, the
// lowpass on some, statements and buffer changes while they play, and lines
// printed from their perform routines (a missing buffer~, "test", two pools
// out of fogs, which share one count).
constexpr std::string_view many_instances_score =
    "buffer mono sine 220 400\n"
    "buffer duo noise 400 2\n"
    "buffer quad noise 400 4\n"
    "new m 1 mono 20\n"
    "new s 2 duo 20\n"
    "new q 4 quad 20\n"
    "new h 6 quad 20\n"
    "new t 10 duo 20\n"
    "new w 10 quad 20\n"
    "new n 2 nothing 5\n"
    "new o 1 mono\n"
    "new p 2 duo\n"
    "0 o maxfogs 1\n"
    "0 p maxfogs 1\n"
    "0 o sig 0 300\n"
    "0 p sig 0 300\n"
    "0 m sig 0 70\n"
    "0 s sig 0 55 300\n"
    "0 q sig 0 40\n"
    "0 h sig 0 35\n"
    "0 t sig 0 90\n"
    "0 w sig 0 45\n"
    "0 n sig 0 20\n"
    "0 t env 20 1 1 1 1\n"
    "0 h lp -2 3\n"
    "0 m lp -1\n"
    "100 q test 1\n"
    "150 s test 1\n"
    "200 buffer duo sine 440 300 2\n"
    "250 free quad\n"
    "260 buffer quad sine 330 300 4\n"
    "300 m transp 2\n"
    "300 w pan 0.3 0.6 0.1\n"
    "2600 end\n";

// What a render gives: its samples, and every line of the object, note of
// the engine and outlet value, each with where and when it came from.
struct rendered {
    std::vector<float> samples;
    std::vector<std::string> lines;
    std::int64_t fogs_started = 0;
};

rendered render_threaded(std::string_view text, int jobs, int batch, std::size_t chunk,
                         std::optional<double> seconds = std::nullopt) {
    rendered r;
    memory_loader loader;
    engine_settings settings;
    settings.sample_rate = 8000;
    settings.jobs = jobs;
    settings.batch = batch;
    settings.seconds = seconds;
    const session::parsed_score p = session::parse_score(text, "t.score");
    EXPECT_TRUE(p.errors.empty()) << (p.errors.empty() ? "" : p.errors[0].what);
    session::engine_callbacks calls;
    calls.console = [&r](std::string_view context, std::string_view line) {
        r.lines.push_back(std::string(context) + ": " + std::string(line));
    };
    calls.note = [&r](std::string_view note) { r.lines.push_back("note " + std::string(note)); };
    calls.outlet = [&r](double ms, std::string_view name, std::int32_t v) {
        r.lines.push_back("outlet " + session::shortest(ms) + " " + std::string(name) + " " + std::to_string(v));
    };
    session::engine_start st = session::start_engine(p.value, settings, loader, std::move(calls));
    if (!st.value) {
        ADD_FAILURE() << (st.errors.empty() ? "no start" : st.errors[0]);
        return r;
    }
    r.samples = drain(*st.value, chunk);
    r.fogs_started = st.value->fogs().started;
    return r;
}

// Statements every few vectors (a repeat, a vibrato drawn as lines), an
// offset ramp, buffers replaced and freed, pool queries, a soft limit that
// prints as fogs start, notes on a buffer no fog can play; and no `end`: the
// render stops when the last fog has ended, inside a batch.
constexpr std::string_view busy_threads_score =
    "buffer mono sine 220 400\n"
    "buffer duo noise 400 2\n"
    "new m 1 mono 20\n"
    "new d 2 duo 20\n"
    "new x 1 duo 10\n"
    "new l 1 mono 8\n"
    "0 m env 40 1 1 1 1\n"
    "0 d env 30 1 1 1 1\n"
    "0 m sig 0 60\n"
    "0 d sig 0 25\n"
    "0 x sig 0 30\n"
    "0 l sig 0 200\n"
    "0 l limit 2 6\n"
    "0 d sig 1 40\n"
    "0 d sig 1 200 700\n"
    "0 to 600 every 25 m transp 0.5>2.\n"
    "0 to 700 every 45 d freefogs\n"
    "100 to 900 m sig 0 sine 60 20 3\n"
    "330 buffer mono sine 330 300\n"
    "480 free duo\n"
    "520 buffer duo sine 110 400 2\n"
    "900 m sig 0 0\n"
    "900 d sig 0 0\n"
    "900 x sig 0 0\n"
    "900 l sig 0 0\n";

// Instances on any number of threads, rendering any number of vectors
// between two meetings of the threads, asked for frames in any count: the
// samples and lines of one thread, vector by vector.
TEST(Threads, AnyThreadCountAndBatchGiveTheSamplesAndLinesOfOne) {
    struct threads_case {
        int jobs, batch;
        std::size_t chunk;  // frames a process() call asks for
    };
    const threads_case cases[] = {
        {2, 1, 100},  {3, 1, 64},    {7, 1, 100},   {64, 1, 100}, {2, 16, 1024}, {3, 16, 100},
        {7, 3, 1024}, {64, 16, 1024}, {2, 64, 5000}, {3, 2, 37},  {7, 16, 700},  {1, 16, 1024},
    };
    struct scene {
        std::string_view text;
        std::optional<double> seconds;
    };
    // Cut inside a vector while fogs still start, and at the bound on fogs that never end.
    constexpr std::string_view never_ending =
        "new a\nnew b 2\n0 a env 5 1 1 1 1\n0 b env 5 1 1 1 1\n0 a sig 0 100\n0 b sig 0 70\n";
    for (const auto& [text, seconds] : {scene{many_instances_score, {}}, scene{busy_threads_score, {}},
                                        scene{many_instances_score, 1.2345}, scene{never_ending, {}}}) {
        SCOPED_TRACE(std::string(text.substr(0, 40)) + (seconds ? " (cut)" : ""));
        render_threaded(text, 1, 1, 64);  // the first engine of a process also prints the class's version line
        const rendered one = render_threaded(text, 1, 1, 64, seconds);
        ASSERT_GT(session_test::peak(one.samples), 0.0f);
        ASSERT_TRUE(session_test::all_finite(one.samples));
        for (const threads_case& c : cases) {
            const rendered got = render_threaded(text, c.jobs, c.batch, c.chunk, seconds);
            const std::string which = std::to_string(c.jobs) + " threads, batches of " + std::to_string(c.batch) +
                                      ", " + std::to_string(c.chunk) + " frames a call";
            ASSERT_EQ(got.samples.size(), one.samples.size()) << which;
            EXPECT_EQ(std::memcmp(got.samples.data(), one.samples.data(), one.samples.size() * sizeof(float)), 0)
                << which;
            EXPECT_EQ(got.lines, one.lines) << which;
            EXPECT_EQ(got.fogs_started, one.fogs_started) << which;
        }
    }
}

// Engines in one process, each in its own host world: rendering at once on
// threads of their own (and their workers), each gives what it gives alone,
// its buffers of the same names and its pool reports its own.
TEST(Threads, EnginesRenderingAtOnceEachGiveWhatTheyGiveAlone) {
    struct alone {
        std::string_view text;
        int jobs, batch;
        std::size_t chunk;
        rendered solo;
    };
    render_threaded(many_instances_score, 1, 1, 64);  // the class's version line, once a process
    // Both scores bind "mono" and "duo" to sounds of their own.
    std::vector<alone> engines = {{many_instances_score, 1, 1, 64, {}},
                                  {busy_threads_score, 3, 16, 100, {}},
                                  {many_instances_score, 2, 4, 1024, {}},
                                  {busy_threads_score, 1, 1, 37, {}}};
    for (alone& e : engines) e.solo = render_threaded(e.text, e.jobs, e.batch, e.chunk);
    ASSERT_NE(engines[0].solo.samples, engines[1].solo.samples);
    for (int round = 0; round < 3; ++round) {
        std::vector<rendered> got(engines.size());
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < engines.size(); ++i)
                threads.emplace_back([&, i] {
                    got[i] = render_threaded(engines[i].text, engines[i].jobs, engines[i].batch, engines[i].chunk);
                });
        }
        for (std::size_t i = 0; i < engines.size(); ++i) {
            SCOPED_TRACE("engine " + std::to_string(i) + ", round " + std::to_string(round));
            ASSERT_EQ(got[i].samples.size(), engines[i].solo.samples.size());
            EXPECT_EQ(std::memcmp(got[i].samples.data(), engines[i].solo.samples.data(),
                                  got[i].samples.size() * sizeof(float)),
                      0);
            EXPECT_EQ(got[i].lines, engines[i].solo.lines);
            EXPECT_EQ(got[i].fogs_started, engines[i].solo.fogs_started);
        }
    }
}

// The pool's reports are an engine's: every engine of a process prints its
// own out-of-fogs lines and counts, and a `silent` of one mutes no other.
TEST(Engine, EachEngineReportsItsOwnPool) {
    const auto out_of_fogs = [](const rendered& r) {
        std::vector<std::string> lines;
        for (const std::string& l : r.lines)
            if (l.find("out of fogs") != std::string::npos) lines.push_back(l);
        return lines;
    };
    constexpr std::string_view pool = "0 a maxfogs 1\n0 a sig 0 500\n0 a env 30 1 1 1 1\n2500 end\n";
    const std::string runs_out = "new a 1 nothing\n" + std::string(pool);
    const std::string silenced = "new a 1 nothing\n0 a silent 1\n" + std::string(pool);
    const rendered first = render_threaded(runs_out, 1, 1, 64);
    const std::vector<std::string> lines = out_of_fogs(first);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("out of fogs ("), std::string::npos);
    EXPECT_TRUE(out_of_fogs(render_threaded(silenced, 1, 1, 64)).empty());
    for (int again = 0; again < 2; ++again) EXPECT_EQ(out_of_fogs(render_threaded(runs_out, 1, 1, 64)), lines);
    // With another engine alive, silenced and out of fogs too.
    memory_loader loader;
    session::engine_start other = start(silenced, {}, loader);
    ASSERT_TRUE(other.value);
    std::vector<float> some(64 * static_cast<std::size_t>(other.value->channels()));
    other.value->process(std::span<float>(some), 64);
    EXPECT_EQ(out_of_fogs(render_threaded(runs_out, 1, 1, 64)), lines);
}

// Workers sleep between batches and are woken for each: a lone instance
// renders on the caller's thread alone, whatever the jobs and batches.
TEST(Threads, OneInstanceNeverWakesAWorker) {
    constexpr std::string_view one = "buffer b sine 220 400\nnew a 1 b 20\n0 a env 40 1 1 1 1\n0 a sig 0 60\n"
                                     "0 to 500 every 30 a transp 0.5>2.\n600 a sig 0 0\n";
    struct wake_case {
        std::string_view text;
        int jobs, batch;
        bool wakes;
    };
    const wake_case cases[] = {
        {one, 4, 16, false},
        {one, 64, 1, false},
        {one, 2, 64, false},
        {many_instances_score, 2, 16, true},  // the counter counts
        {many_instances_score, 3, 1, true},
    };
    for (const wake_case& c : cases) {
        const std::uint64_t before = host::dsp_worker_wakeups();
        const rendered r = render_threaded(c.text, c.jobs, c.batch, 1024);
        ASSERT_GT(session_test::peak(r.samples), 0.0f);
        EXPECT_EQ(host::dsp_worker_wakeups() > before, c.wakes)
            << c.jobs << " jobs, batches of " << c.batch << ": " << host::dsp_worker_wakeups() - before << " wake-ups";
    }
}

TEST(Threads, TheScoresPrintFromPerformRoutines) {
    const auto has = [](const rendered& r, std::string_view what) {
        return std::any_of(r.lines.begin(), r.lines.end(),
                           [what](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    const rendered many = render_threaded(many_instances_score, 1, 1, 64);
    EXPECT_TRUE(has(many, ": dir.edor~: out of fogs")) << "two pools out of fogs, one count";
    EXPECT_TRUE(has(many, "ms, q): enter vuri_run_phasor")) << "test, from a perform routine";
    const rendered busy = render_threaded(busy_threads_score, 1, 1, 64);
    EXPECT_TRUE(has(busy, "ms, l): scaler = ")) << "the soft limit, as fogs start";
    EXPECT_TRUE(has(busy, "outlet ")) << "freefogs";
    EXPECT_TRUE(has(busy, "note ")) << "a buffer instance x cannot play";
    // It ends when the fogs have: neither at the last statement nor at the bound.
    const std::size_t frames = busy.samples.size() / 2;
    EXPECT_GT(frames, 900u * 8u);
    EXPECT_LT(frames, 2000u * 8u);
}

// A statement sent while the engine runs lands where the same statement of
// the score would: before the next vector, or before the vector containing
// its sample when that is still to come.
TEST(Engine, SentStatementsLandBeforeTheNextVector) {
    struct send_case {
        const char* guards;
        std::size_t frames_before;  // processed before sending
        std::int64_t at;            // -1: now
        std::vector<std::string> lines;
        std::string score_equivalent;  // what the score would say instead (8 samples a ms)
    };
    const send_case cases[] = {
        {"before the first vector", 0, -1, {"edor bang"}, "0 edor bang\n"},
        {"mid-vector: the next one", 100, -1, {"edor bang"}, "16 edor bang\n"},
        {"on a vector's edge", 128, -1, {"edor bang"}, "16 edor bang\n"},
        {"one past the edge", 129, -1, {"edor bang"}, "24 edor bang\n"},
        {"inlet and a float", 100, -1, {"edor 3: 0.25", "edor bang"}, "16 edor 3: 0.25\n16 edor bang\n"},
        {"a signal ramp", 100, -1, {"edor sig 0 50 100"}, "16 edor sig 0 50 100\n"},
        {"a built-in buffer", 100, -1, {"buffer sample1 sine 440 100", "edor bang"},
         "16 buffer sample1 sine 440 100\n16 edor bang\n"},
        {"timed ahead", 0, 300, {"edor bang"}, "37.5 edor bang\n"},
        {"timed in the past", 200, 10, {"edor bang"}, "32 edor bang\n"},
    };
    const std::string base = "0 edor sig 0 0\n0 edor env 20 1 1 1 1\n100 edor bang\n200 edor sig 0 0\n";
    engine_settings settings;
    settings.sample_rate = 8000;
    for (const send_case& c : cases) {
        const std::vector<float> expected = render(base + c.score_equivalent, settings, 64);
        memory_loader loader;
        session::engine_start st = start(base, settings, loader);
        ASSERT_TRUE(st.value) << c.guards;
        engine& e = *st.value;
        std::vector<float> got(c.frames_before * static_cast<std::size_t>(e.channels()));
        ASSERT_EQ(e.process(got, c.frames_before), c.frames_before) << c.guards;
        for (const std::string& line : c.lines) {
            const session::result<bool> r = c.at < 0 ? e.send(line) : e.send_at(c.at, line);
            ASSERT_TRUE(r) << c.guards << ": " << r.error();
        }
        const std::vector<float> rest = drain(e, 64);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected) << c.guards;
    }
}

TEST(Engine, RefusedStatementsChangeNothing) {
    struct refusal {
        const char* line;
        const char* says;  // part of the reason
    };
    const refusal cases[] = {
        {"nobody bang", "unknown instance"},
        {"edor sig 1 3", "takes no signal"},
        {"new edor", "already made"},
        {"delete nobody", "unknown instance"},
        {"new wide 10", "does not fit the output's 1 channel"},
        {"0 new x", "a name cannot be a number"},  // a sent line has no time
        {"", "no statement"},
        {"buffer b gone.wav", "gone.wav: cannot read sound file"},
        {"edor 9: 1", "inlets are 0 to 8"},
        {"edor bang\n0 edor bang", "one statement at a time"},
        {"edor bang ; edor 1.5", "one statement at a time"},
        {"  # a comment", "no statement"},
    };
    engine_settings settings;
    settings.sample_rate = 8000;
    const std::string base = "0 edor sig 0 12\n300 edor sig 0 0\n";
    const std::vector<float> untouched = render(base, settings, 64);
    for (const refusal& c : cases) {
        memory_loader loader;
        session::engine_start st = start(base, settings, loader);
        ASSERT_TRUE(st.value);
        const session::result<bool> r = st.value->send(c.line);
        ASSERT_FALSE(r) << c.line;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << c.line << ": " << r.error();
        EXPECT_EQ(drain(*st.value, 64), untouched) << c.line;
    }
}

TEST(Engine, SentEndStopsAtItsSampleAndOutletsKeepTheirTimes) {
    engine_settings settings;
    settings.sample_rate = 8000;
    memory_loader loader;
    std::vector<std::string> outlets;
    session::engine_start st = start("0 edor sig 0 20\n", settings, loader, &outlets);
    ASSERT_TRUE(st.value);
    engine& e = *st.value;
    ASSERT_TRUE(e.send_at(1001, "end"));
    ASSERT_TRUE(e.send_at(400, "edor usedfogs"));  // a report on the integer outlet
    EXPECT_EQ(drain(e, 256).size(), 1001u);
    EXPECT_EQ(e.samples(), 1001);
    EXPECT_FALSE(e.send("edor bang")) << "a finished engine takes no statement";
    EXPECT_GT(e.fogs().started, 0);
    EXPECT_EQ(e.fogs("edor")->started, e.fogs().started);
    EXPECT_FALSE(e.fogs("nobody"));
    for (const std::string& o : outlets) EXPECT_EQ(o.rfind("50 edor ", 0), 0u) << o;
    EXPECT_EQ(outlets.size(), 1u);
}

// Sounds are read a few seconds ahead, not all at the start, and let go once
// in their buffer~; a bad file still stops the engine before its first sample.
TEST(Engine, SoundsAreReadAheadAndLetGo) {
    engine_settings settings;
    settings.sample_rate = 8000;
    memory_loader loader;
    std::string text;
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) {
        const std::string file = "take" + std::to_string(i) + ".wav";
        loader.files[file] = session::make_sine(100.0 + i, 200.0, 1, 8000.0f);
        text += std::to_string(i * 1000) + " buffer sample1 " + file + "\n";
    }
    session::engine_start st = start(text + "0 edor bang\n", settings, loader);
    ASSERT_TRUE(st.value);
    engine& e = *st.value;
    EXPECT_EQ(loader.probes, count) << "every file is checked before the first sample";
    const std::size_t most = static_cast<std::size_t>(settings.look_ahead_s) + 1;
    EXPECT_LE(loader.reads, static_cast<int>(most));
    std::size_t held = 0;
    std::vector<float> block(1000);
    while (!e.finished()) {
        e.process(block, 1000);
        held = std::max(held, e.sounds_held());
    }
    EXPECT_EQ(loader.reads, count);
    EXPECT_LE(held, most) << "only the sounds within the look-ahead wait in memory";
    EXPECT_EQ(e.sounds_held(), 0u);

    st.value.reset();
    memory_loader broken;
    broken.files["take.wav"] = session::make_sine(100.0, 200.0, 1, 8000.0f);
    session::engine_start bad =
        start("0 buffer sample1 take.wav\n150000 buffer sample1 lost.wav\n0 edor bang\n", settings, broken);
    EXPECT_FALSE(bad.value);
    EXPECT_TRUE(bad.bad_input);
    ASSERT_EQ(bad.errors.size(), 1u);
    EXPECT_NE(bad.errors[0].find("lost.wav: cannot read sound file"), std::string::npos) << bad.errors[0];
    EXPECT_EQ(broken.reads, 0);
}

TEST(Engine, SettingsOutOfRangeAreBadInput) {
    struct bad {
        int sample_rate, vector_size, jobs;
        const char* says;
        int batch = 16;
    };
    const bad cases[] = {
        {999, 64, 1, "sample rate 999"},
        {384001, 64, 1, "sample rate 384001"},
        {44100, 0, 1, "vector size 0"},
        {44100, 2049, 1, "vector size 2049"},
        {44100, 64, 0, "0 threads"},
        {44100, 64, 65, "65 threads"},
        {44100, 64, 2, "batches of 0 vectors", 0},
        {44100, 64, 2, "batches of 65 vectors", 65},
    };
    for (const bad& c : cases) {
        memory_loader loader;
        engine_settings settings;
        settings.sample_rate = c.sample_rate;
        settings.vector_size = c.vector_size;
        settings.jobs = c.jobs;
        settings.batch = c.batch;
        const session::engine_start st = start("0 edor bang\n", settings, loader);
        EXPECT_FALSE(st.value) << c.says;
        EXPECT_TRUE(st.bad_input) << c.says;
        ASSERT_EQ(st.errors.size(), 1u) << c.says;
        EXPECT_NE(st.errors[0].find(c.says), std::string::npos) << st.errors[0];
    }
}

// A curve sent as values lands where a sent statement would, and gives the
// same samples as the score's line whose values it holds.
TEST(Engine, ACurveOfALinesValuesGivesTheLinesSamples) {
    engine_settings settings;
    settings.sample_rate = 8000;
    const std::string base = "0 edor sig 0 0\n0 edor env 20 1 1 1 1\n";
    const std::vector<float> expected = render(base + "16 edor sig 0 300 40\n400 end\n", settings, 64);
    session::ramp line;
    line.go_to(300.0, 320);
    std::vector<float> values;
    for (int k = 0; k < 400; ++k) values.push_back(line.next());

    memory_loader loader;
    session::engine_start st = start(base + "400 end\n", settings, loader);
    ASSERT_TRUE(st.value);
    engine& e = *st.value;
    std::vector<float> got(100);
    ASSERT_EQ(e.process(got, 100), 100u);
    const session::result<std::int64_t> at = e.send_curve("edor", 0, values);
    ASSERT_TRUE(at) << at.error();
    EXPECT_EQ(*at, 128);
    const std::vector<float> rest = drain(e, 64);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
}

TEST(Engine, CurvesAreRefusedWhereNoSignalGoes) {
    struct refusal {
        const char* instance;
        int inlet;
        const char* says;
    };
    const refusal cases[] = {
        {"nobody", 0, "no instance"},
        {"edor", 1, "takes no signal"},
        {"edor", 2, "only inlets 0 and 1"},
    };
    for (const refusal& c : cases) {
        memory_loader loader;
        session::engine_start st = start("0 edor sig 0 0\n", engine_settings{}, loader);
        ASSERT_TRUE(st.value);
        const session::result<std::int64_t> r = st.value->send_curve(c.instance, c.inlet, {1.0f});
        ASSERT_FALSE(r) << c.says;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    }
}

// A sound handed over in memory fills its buffer~ as the score's `buffer`
// statement of the same sound does.
TEST(Engine, ASoundSentInMemoryIsTheSameAsOneLoadedByTheScore) {
    engine_settings settings;
    settings.sample_rate = 8000;
    const std::string play = "0 edor env 20 1 1 1 1\n10 edor bang\n30 edor set s2\n30 edor bang\n";
    const std::vector<float> expected = render("buffer s2 noise 50 2\n" + play, settings, 64);
    memory_loader loader;
    session::engine_start st = start(play, settings, loader);
    ASSERT_TRUE(st.value);
    ASSERT_TRUE(st.value->send_sound("s2", session::make_noise(50, 2, 8000.0f)));
    EXPECT_EQ(drain(*st.value, 64), expected);
    EXPECT_FALSE(st.value->send_sound("s3", session::sound{0, 8000.0f, {}}));
}

// An engine of a program plays on after its last statement and its last fog,
// until it is sent an `end`.
TEST(Engine, UntilEndPlaysOnPastTheLastStatement) {
    engine_settings settings;
    settings.sample_rate = 8000;
    settings.until_end = true;
    memory_loader loader;
    session::engine_start st = start("0 edor env 5 1 1 1 1\n0 edor bang\n", settings, loader);
    ASSERT_TRUE(st.value);
    std::vector<float> got(8000);
    EXPECT_EQ(st.value->process(got, 8000), 8000u);
    EXPECT_FALSE(st.value->finished());
    ASSERT_TRUE(st.value->send("end"));
    EXPECT_TRUE(st.value->finished());
}

}  // namespace

// Sample counts are 32-bit: a session that runs for half a day at 48 kHz
// ends, said, where statements could no longer be placed (before, the count
// overflowed).
TEST(Engine, UntilEndStopsWhereStatementsCouldNoLongerLand) {
    memory_loader loader;
    engine_settings settings;
    settings.sample_rate = 8000;
    settings.vector_size = 2048;
    settings.until_end = true;
    session::engine_start st = start("0 edor bang\n", settings, loader);
    ASSERT_TRUE(st.value);
    engine& e = *st.value;
    std::vector<float> block(2048);
    const std::int64_t most = std::int64_t{1} << 31;
    while (!e.finished() && e.samples() < most) e.process(block, 2048);
    EXPECT_TRUE(e.finished());
    EXPECT_LT(e.samples(), most);
    EXPECT_GT(e.samples(), most - 62 * 8000);
    EXPECT_EQ(e.error(), "edor: the session reached 268374 s, the longest a score can name at 8000 Hz: it ends there");
    const session::result<std::int32_t> late = e.place(e.samples(), "edor bang");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the engine has finished");
}

// A server's engine: it plays on with nothing to play until `end`, and a
// placed statement tells where it landed (never before the next vector).
TEST(Engine, UntilEndPlaysOnAndPlacesTellWhere) {
    memory_loader loader;
    engine_settings settings;
    settings.until_end = true;
    session::engine_start st = start("0 edor bang\n", settings, loader);
    ASSERT_TRUE(st.value);
    engine& e = *st.value;
    std::vector<float> block(64);
    for (int k = 0; k < 2000; ++k) e.process(block, 64);  // the fog is long over
    EXPECT_FALSE(e.finished());
    const std::int64_t next = e.next_vector();
    EXPECT_EQ(*e.place(next + 100, "edor bang"), next + 100);
    EXPECT_EQ(*e.place(5, "edor bang"), next) << "a past sample lands before the next vector";
    EXPECT_EQ(e.statements_waiting(), 2u);
    const session::result<session::statement> bad = e.check("edor sig 0 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "inlet 0 of edor takes no signal: the score has no \"sig\" statement for it");
    EXPECT_EQ(*e.place(next + 200, "end"), next + 200);
    while (!e.finished()) e.process(block, 64);
    EXPECT_EQ(e.samples(), next + 200);
}

namespace {

// An instance made later is the instance made at the start, first spoken to
// at that time: the same samples, and it joins the end of the chain and the
// mix. A deleted one is silent from its vector on, as one stopped there.
TEST(Instances, MadeOrDeletedLaterPlayAsTheirAtStartEquivalents) {
    const struct {
        const char* guards;
        const char* later;
        const char* at_start;
    } cases[] = {
        {"made on a vector's start",
         "new a 2\n0 a bang\n0 a sig 0 5\n512 new b 2\n512 b transp 1.5\n512 b bang\n1500 end\n",
         "new a 2\nnew b 2\n0 a bang\n0 a sig 0 5\n512 b transp 1.5\n512 b bang\n1500 end\n"},
        {"made inside a vector: before the vector holding it",
         "new a 2\n0 a bang\n13 new b 2\n13 b bang\n20 b 2\n1000 end\n",
         "new a 2\nnew b 2\n0 a bang\n13 b bang\n20 b 2\n1000 end\n"},
        {"made later, mixed after those that exist",
         "new a 2\nnew c 2\n0 a bang\n0 c 4: 0.7\n0 c bang\n300 new b 2\n300 b 3: 0.2\n300 b bang\n1200 end\n",
         "new a 2\nnew c 2\nnew b 2\n0 a bang\n0 c 4: 0.7\n0 c bang\n300 b 3: 0.2\n300 b bang\n1200 end\n"},
        {"its signal inlets driven from when it is made",
         "new a\n0 a bang\n400 new b 2\n400 b sig 0 9\n400 b sig 1 30 200\n900 b sig 0 0\n1500 end\n",
         "new a\nnew b 2\n0 a bang\n0 b sig 0 0\n0 b sig 1 0\n400 b sig 0 9\n400 b sig 1 30 200\n900 b sig 0 0\n"
         "1500 end\n"},
        {"deleted: its fogs stop there",
         "new a 2\nnew b 2\n0 a sig 0 5\n0 b bang\n0 b 4: 0.3\n300 b bang\n600 delete b\n1500 end\n",
         "new a 2\nnew b 2\n0 a sig 0 5\n0 b bang\n0 b 4: 0.3\n300 b bang\n600 b reset\n1500 end\n"},
        {"a name deleted and made again is a new instance at the end",
         "new b\nnew a\n0 a sig 0 4\n0 b bang\n500 delete b\n500 new b 2\n600 b bang\n1500 end\n",
         "new b\nnew a\nnew c 2\n0 a sig 0 4\n0 b bang\n500 b reset\n600 c bang\n1500 end\n"},
    };
    for (const int jobs : {1, 3}) {
        engine_settings settings;
        settings.sample_rate = 8000;
        settings.jobs = jobs;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.guards) + ", jobs " + std::to_string(jobs));
            const std::vector<float> later = render(c.later, settings, 100);
            const std::vector<float> at_start = render(c.at_start, settings, 64);
            ASSERT_FALSE(later.empty());
            EXPECT_TRUE(later.size() == at_start.size() &&
                        std::memcmp(later.data(), at_start.data(), later.size() * sizeof(float)) == 0);
            EXPECT_TRUE(std::any_of(later.begin(), later.end(), [](float v) { return v != 0.0f; }));
        }
    }
}

TEST(Instances, TheOutputIsAsWideAsTheWidestInstanceEver) {
    engine_settings settings;
    settings.sample_rate = 8000;
    memory_loader loader;
    session::engine_start st = start("new a\n0 a bang\n200 delete a\n300 new w 6\n300 w bang\n", settings, loader);
    ASSERT_TRUE(st.value);
    EXPECT_EQ(st.value->channels(), 6);
    const std::vector<float> out = drain(*st.value, 64);
    // Fogs of both, and every fog counted, the deleted instance's too.
    EXPECT_EQ(st.value->fogs().started, 2);
    EXPECT_EQ(st.value->instances(), 1);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));

    // `outputs` widens the output; an instance wider than it is a planning error.
    st.value.reset();
    memory_loader more;
    session::engine_start wide = start("outputs 4\nnew a 2\n0 a bang\n", settings, more);
    ASSERT_TRUE(wide.value);
    EXPECT_EQ(wide.value->channels(), 4);
    const session::parsed_score narrow = session::parse_score("outputs 2\nnew a\n10 new w 6\n", "t.score");
    ASSERT_TRUE(narrow.errors.empty());
    const session::engine_start refused = session::start_engine(narrow.value, settings, more, {});
    EXPECT_FALSE(refused.value);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0], "t.score:3: instance \"w\" has 6 outputs: the output has 2 (\"outputs\" on line 1)");
}

// Sent while it runs: an instance lives for what is sent to it, and its life
// is extended only at its end.
TEST(Instances, SentNewAndDeleteKeepEveryStatementOnALiveInstance) {
    engine_settings settings;
    settings.sample_rate = 8000;
    settings.until_end = true;
    memory_loader loader;
    session::engine_start st = start("new a\n", settings, loader);
    ASSERT_TRUE(st.value);
    engine& e = *st.value;
    const struct {
        std::int64_t at;
        const char* line;
        const char* refusal;  // empty: placed
    } steps[] = {
        {100, "b bang", "unknown instance"},  // the parser knows no b yet
        {200, "new b", ""},
        {100, "b bang", "unknown instance \"b\" at this time"},
        {200, "b bang", ""},
        {150, "new b", "wait for a later time"},  // b is made at 200 already
        {250, "new b", "already made"},
        {300, "delete b", ""},
        {250, "delete b", "wait for a later time"},
        {300, "b bang", "unknown instance \"b\" at this time"},
        {400, "new b", ""},
        {500, "a bang", ""},
        {450, "delete a", "wait for a later time"},
        {600, "delete a", ""},
    };
    for (const auto& s : steps) {
        const session::result<std::int32_t> r = e.place(s.at, s.line);
        if (*s.refusal == '\0') {
            EXPECT_TRUE(r) << s.at << " " << s.line << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r) << s.at << " " << s.line;
            EXPECT_NE(r.error().find(s.refusal), std::string::npos) << s.line << ": " << r.error();
        }
    }
    EXPECT_EQ(e.instances_planned(), 1);
    ASSERT_TRUE(e.send_at(700, "end"));
    drain(e, 64);
    EXPECT_EQ(e.instances(), 1);
    EXPECT_EQ(e.fogs().started, 2);
}

}  // namespace
