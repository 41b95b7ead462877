// edor.lv2 in a host of lilv's against `edor render --midi`: the same bits,
// one vector (the reported latency) later, at any block size.
#include <gtest/gtest.h>

#include <lv2/state/state.h>

#include <fstream>
#include <sstream>

#include "../cli/helpers.h"
#include "host.h"

namespace {

using cli_test::temp_dir;
using lv2_test::midi_event;
using lv2_test::timed_bytes;

constexpr int rate = 48000;
// In frames. The plugin's output is compared with the render this much later, and output control 8
// must report the same number.
constexpr int latency = 64;
constexpr const char* program_uri = "urn:edor:instrument#program";

// The score text of a preset in the built bundle; a file that cannot be opened gives an empty
// string.
std::string preset_program(const std::string& name) {
    std::ifstream f(std::string(EDOR_LV2_BUNDLE) + "/presets/" + name + ".score");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A phrase: a note, the wheel, a legato move, a chord's worth of keys for
// a polyphonic program, every note let go.
const std::vector<timed_bytes> phrase = {
    {100, {0x90, 60, 100}}, {180, {0x90, 67, 90}},  {400, {0xB0, 1, 64}},  {600, {0x90, 64, 110}},
    {650, {0x80, 60, 0}},   {700, {0xE0, 0, 80}},   {900, {0x80, 67, 0}},  {1200, {0x80, 64, 0}},
};

// Its events as the plugin takes them: a millisecond is 48 frames, from `from`.
std::vector<midi_event> frames_of(const std::vector<timed_bytes>& t, std::int64_t from = 0) {
    std::vector<midi_event> out;
    // The multiplication is done in 64 bits before dividing: 100 ms is 100 * 48000 / 1000 = 4800
    // frames.
    for (const timed_bytes& e : t) out.push_back({from + std::int64_t{e.ms} * rate / 1000, e.bytes});
    return out;
}

// `edor render PROGRAM --midi` of the events, at 48 kHz.
std::vector<float> rendered(const std::string& program, const std::vector<timed_bytes>& events, const temp_dir& dir,
                            const std::vector<std::string>& more = {}) {
    // Returns interleaved stereo samples, the reference for the plugin. Failures here are recorded
    // without stopping, so a caller may still get samples back.
    const auto score = dir.write("program.score", program);
    lv2_test::write_midi_file((dir / "take.mid").string(), events);
    const auto out = dir / "take.wav";
    std::vector<std::string> args = {"render", score.string(), "--midi", (dir / "take.mid").string(),
                                     "--sr", std::to_string(rate), "-o", out.string()};
    // Further arguments go at the end, such as the buffer option of the sample test.
    args.insert(args.end(), more.begin(), more.end());
    const cli_test::run_result r = cli_test::run_edor(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data s = cli_test::read_sound(out);
    EXPECT_EQ(s.channels, 2);
    return s.samples;
}

// The plugin's output from frame `from` on is the render, bit for bit,
// and silent after it.
void expect_render(const std::vector<float>& plugin, std::int64_t from, const std::vector<float>& render) {
    // Positions in frames are doubled to index interleaved samples. A failed assertion leaves only
    // this helper, so the calling test goes on to its next line.
    ASSERT_GE(plugin.size(), 2 * from + render.size());
    // Two silent signals would also be equal, so the reference must hold sound.
    ASSERT_GT(cli_test::peak(render), 0.01f);
    for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(from); ++i) ASSERT_EQ(plugin[i], 0.0f) << "frame " << i / 2;
    for (std::size_t i = 0; i < render.size(); ++i)
        ASSERT_EQ(plugin[2 * from + i], render[i]) << "frame " << i / 2 << " of the render, channel " << i % 2;
    // Anything the plugin plays past the render's length must be exact silence.
    for (std::size_t i = 2 * from + render.size(); i < plugin.size(); ++i) ASSERT_EQ(plugin[i], 0.0f);
}

// The render is made once and each block pattern gets a new instance, so no pattern starts from
// another's state. The mixed pattern puts block ends off and on the 64-frame vector: 1 + 63
// reaches 64, and 65 more passes the next boundary by one.
TEST(Lv2, PlaysAsEdorRenderAtEveryBlockSize) {
    temp_dir dir;
    const std::vector<float> render = rendered(preset_program("tenor"), phrase, dir);
    lv2_test::world w;
    for (const std::vector<std::uint32_t>& blocks : std::vector<std::vector<std::uint32_t>>{
             {37}, {128}, {1000}, {1, 63, 65, 4096}}) {
        SCOPED_TRACE("blocks of " + std::to_string(blocks[0]));
        lv2_test::plugin p(w, rate);
        ASSERT_NE(p.instance(), nullptr);
        // Half a second, 24000 frames, is played beyond the render so that the silence after it is
        // tested too.
        const std::vector<float> out = p.render(render.size() / 2 + latency + rate / 2, blocks, frames_of(phrase));
        EXPECT_EQ(p.control(8), latency);
        // Running a block must neither allocate nor free; the host's own job queue is left out of
        // the count.
        EXPECT_EQ(p.run_allocations(), 0);
        expect_render(out, latency, render);
    }
}

TEST(Lv2, ControlsAreTheProgramsControllers) {
    // The lowpass closed a second in: controller 74 at 0 on that frame.
    temp_dir dir;
    std::vector<timed_bytes> with_lowpass = phrase;
    // Index 7 lies between the events at 900 and 1200 ms, keeping the list in the time order that
    // the MIDI writer needs.
    with_lowpass.insert(with_lowpass.begin() + 7, {1000, {0xB0, 74, 0}});
    const std::vector<float> render = rendered(preset_program("tenor"), with_lowpass, dir);
    lv2_test::world w;
    lv2_test::plugin p(w, rate);
    ASSERT_NE(p.instance(), nullptr);
    // The move at frame 48000 matches 1000 ms in the file. Blocks of 37 do not meet it, so render
    // cuts one short: 1297 * 37 = 47989, leaving 11 frames.
    const std::vector<float> out =
        p.render(render.size() / 2 + latency, {37}, frames_of(phrase), {{rate, 6, 0.0f}});
    expect_render(out, latency, render);
}

// The voices control: at the program's own count the sound is the render's;
// at one, the phrase's overlapping notes take turns on the first voice.
TEST(Lv2, TheVoicesControlKeepsNewNotesToTheFirstVoices) {
    // Two new instances get the same program and the same notes, and differ only in the value of
    // control 9: 4 on the first and 1 on the second.
    temp_dir dir;
    const std::vector<float> render = rendered(preset_program("choir"), phrase, dir);
    lv2_test::world w;
    lv2_test::plugin p(w, rate);
    ASSERT_NE(p.instance(), nullptr);
    // The choir from the second block on (as a program sent while playing).
    constexpr std::int64_t first = 1000;
    const std::int64_t frames = first + latency + static_cast<std::int64_t>(render.size() / 2);
    // The program travels with the first block and its worker job is done after it, so the phrase
    // is moved to frame 1000, where the choir begins.
    p.set(program_uri, preset_program("choir"), false);
    expect_render(p.render(frames, {first, 128}, frames_of(phrase, first), {{0, 9, 4.0f}}), first + latency, render);
    lv2_test::plugin q(w, rate);
    ASSERT_NE(q.instance(), nullptr);
    q.set(program_uri, preset_program("choir"), false);
    const std::vector<float> one = q.render(frames, {first, 128}, frames_of(phrase, first), {{0, 9, 1.0f}});
    ASSERT_GE(one.size(), 2 * static_cast<std::size_t>(first + latency) + render.size());
    // Cuts off the first 1000 + 64 frames and anything past the render, so both vectors have the
    // same length and can differ only in their samples.
    const std::vector<float> heard(one.begin() + 2 * (first + latency), one.begin() + 2 * (first + latency) +
                                                                             static_cast<std::ptrdiff_t>(render.size()));
    // Without this, silence would pass the next check as a different sound.
    EXPECT_GT(cli_test::peak(heard), 0.01f);
    EXPECT_NE(heard, render) << "one voice sounds as four";
}

// Each preset is played after a restore, saved, and played again from the saved state in a new
// instance, and both times must match the command-line render.
TEST(Lv2, PresetsPlayTheirProgramsAndStateGivesTheSameSound) {
    lv2_test::world w;
    for (const char* name : {"texture", "soprano", "choir", "cloud"}) {
        SCOPED_TRACE(name);
        temp_dir dir;
        const std::vector<float> render = rendered(preset_program(name), phrase, dir);
        const std::int64_t frames = static_cast<std::int64_t>(render.size() / 2) + latency;
        LilvNode* uri = lilv_new_uri(w.get(), ("urn:edor:instrument#preset-" + std::string(name)).c_str());
        // The preset's own data has to be in the world before a state can be made from its URI.
        lilv_world_load_resource(w.get(), uri);
        LilvState* preset = lilv_state_new_from_world(w.get(), w.urid_map(), uri);
        lilv_node_free(uri);
        ASSERT_NE(preset, nullptr);
        LilvState* saved = nullptr;
        {
            // This instance is gone at the end of the block, so the second one can draw only on
            // the saved state.
            lv2_test::plugin p(w, rate);
            ASSERT_NE(p.instance(), nullptr);
            // Restored before any block has run, so the program plays from frame 0 and the output
            // is late by the latency alone.
            p.restore(preset);
            expect_render(p.render(frames, {128}, frames_of(phrase)), latency, render);
            saved = p.save();
        }
        ASSERT_NE(saved, nullptr);
        lv2_test::plugin again(w, rate);
        again.restore(saved);
        // Other block sizes than the first time, so the state is shown not to depend on them.
        expect_render(again.render(frames, {1000, 37}, frames_of(phrase)), latency, render);
        // Both states belong to the test and are freed once the last instance has been restored
        // from them.
        lilv_state_free(saved);
        lilv_state_free(preset);
    }
}

TEST(Lv2, AProgramSentWhilePlayingStartsOnceTheWorkerMadeIt) {
    // Sent with the first block (silent: the old program is with the
    // worker); the choir's sample 0 is the first frame of the block after
    // its answer came.
    struct load_case {
        const char* name;
        int refusals;  // answers the host has no room for
        std::vector<std::uint32_t> blocks;
        // The frame where the new program's sample 0 falls, before the latency is added; the
        // phrase is moved by as much.
        std::int64_t first;
    };
    const load_case cases[] = {
        {"answered after the first block", 0, {1000, 37}, 1000},
        // A quarter of a second (12000 frames) after the load was asked
        // for, at the end of the second block, run asks for it again.
        {"answered again when the host had no room", 1, {1000, 11000, 37}, 12000},
    };
    temp_dir dir;
    const std::string choir = preset_program("choir");
    const std::vector<float> render = rendered(choir, phrase, dir);
    lv2_test::world w;
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.name);
        lv2_test::plugin p(w, rate);
        ASSERT_NE(p.instance(), nullptr);
        // Set before the program is sent, so the refusal hits the answer to this very load.
        p.refuse_answers(c.refusals);
        p.set(program_uri, choir, false);
        // The size list starts over when used up, so with 1000 and 37 the blocks go on
        // alternating; only the first pass decides when the program starts.
        const std::vector<float> out =
            p.render(c.first + latency + render.size() / 2, c.blocks, frames_of(phrase, c.first));
        expect_render(out, c.first + latency, render);
        // Holds across the load as well: asking for work and taking the answer's program into use
        // must not allocate inside a block.
        EXPECT_EQ(p.run_allocations(), 0);
    }
}

// The refused program comes by two ways, as a message and in a restored state. The reference is
// the tenor, which a new instance plays without being sent anything.
TEST(Lv2, AProgramThatNamesASoundFileIsRefusedAndTheOldOnePlays) {
    temp_dir dir;
    const auto sound = dir / "s.wav";
    // The file exists and is readable sound, 480 samples or 10 ms, so a refusal cannot come from a
    // missing file.
    cli_test::write_sound(sound, 0x010006, 1, rate, std::vector<float>(480, 0.5f));  // WAV, float
    const std::string reads_a_file = "buffer low " + sound.string() + "\nnew f1 2 low\nmidi on * bang\n";
    const std::vector<float> render = rendered(preset_program("tenor"), phrase, dir);
    lv2_test::world w;
    {
        SCOPED_TRACE("sent while playing");
        lv2_test::plugin p(w, rate);
        ASSERT_NE(p.instance(), nullptr);
        constexpr std::int64_t first = 1000;
        p.set(program_uri, reads_a_file, false);
        // The phrase starts after the first block, when the worker has dealt with the message, and
        // must still sound as the tenor.
        expect_render(p.render(first + latency + render.size() / 2, {first, 128}, frames_of(phrase, first)),
                      first + latency, render);
    }
    {
        SCOPED_TRACE("in a saved state");
        // A state written by hand in Turtle; the triple quotes let the program's line breaks stand
        // inside the literal.
        const std::string ttl = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                "<urn:edor:test#state> a pset:Preset ; lv2:appliesTo <urn:edor:instrument> ;\n"
                                "  state:state [ <urn:edor:instrument#program> \"\"\"" +
                                reads_a_file + "\"\"\" ] .\n";
        LilvState* hostile = lilv_state_new_from_string(w.get(), w.urid_map(), ttl.c_str());
        ASSERT_NE(hostile, nullptr);
        lv2_test::plugin p(w, rate);
        ASSERT_NE(p.instance(), nullptr);
        p.restore(hostile);
        // Freed before playing, so the sound cannot come from the state object.
        lilv_state_free(hostile);
        expect_render(p.render(latency + render.size() / 2, {37}, frames_of(phrase)), latency, render);
    }
}

TEST(Lv2, TheSampleIsLoadedIntoItsBufferAndKeptInTheState) {
    temp_dir dir;
    const auto sound = dir / "voice.wav";
    std::vector<float> wave(4800);
    // A sawtooth with a period of 97 samples, from -0.5 up to 96/97 - 0.5, about 0.49.
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    cli_test::write_sound(sound, 0x010006, 1, rate, wave);  // WAV, float
    // The program names the buffer sample but no file. The reference gets the file from the
    // command line, the plugin from a property.
    const std::string cloud = "new g1 2 sample 40 10\n0 g1 env 50 10 0 10 30\nmidi pitch * transp $t\n"
                              "midi on * sig 0 40\nmidi off * sig 0 0\n";
    const std::vector<float> render = rendered(cloud, phrase, dir, {"--buffer", "sample=" + sound.string()});
    lv2_test::world w;
    constexpr std::int64_t first = 1000;
    LilvState* saved = nullptr;
    {
        lv2_test::plugin p(w, rate);
        ASSERT_NE(p.instance(), nullptr);
        p.set(program_uri, cloud, false);
        // Plays one silent block between the two messages: the worker can make the program first,
        // and the second set would otherwise replace the first in the sequence.
        p.render(first, {first}, {});
        // Sent as a path atom rather than a string. The file is loaded after the next block, so
        // the phrase again starts at frame 1000.
        p.set("urn:edor:instrument#sample", sound.string(), true);
        const std::vector<float> out =
            p.render(first + latency + render.size() / 2, {first, 128}, frames_of(phrase, first));
        expect_render(out, first + latency, render);
        EXPECT_EQ(p.run_allocations(), 0);
        // The state is saved into a folder inside the temporary directory, which outlives the
        // restore below.
        saved = p.save_into((dir / "state").string());
    }
    ASSERT_NE(saved, nullptr);
    lv2_test::plugin again(w, rate);
    again.restore(saved);
    // Nothing is sent to this instance, so both the program and the sample must have come from the
    // state, ready at frame 0.
    expect_render(again.render(latency + render.size() / 2, {37}, frames_of(phrase)), latency, render);
    lilv_state_free(saved);
}

// Each instance's engine has a host world of its own: two at once sound as
// one alone does.
TEST(Lv2, TwoInstancesAtOncePlayAlike) {
    temp_dir dir;
    const std::vector<float> render = rendered(preset_program("tenor"), phrase, dir);
    lv2_test::world w;
    // Both instances exist before either plays. The second then plays the whole phrase first, so
    // anything it left in shared state would change what the first one plays from its own frame 0.
    lv2_test::plugin one(w, rate);
    ASSERT_NE(one.instance(), nullptr);
    lv2_test::plugin two(w, rate);
    const std::int64_t frames = static_cast<std::int64_t>(render.size() / 2) + latency;
    ASSERT_NE(two.instance(), nullptr);
    expect_render(two.render(frames, {37}, frames_of(phrase)), latency, render);
    expect_render(one.render(frames, {128}, frames_of(phrase)), latency, render);
}

}  // namespace
