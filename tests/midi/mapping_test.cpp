// The score's midi lines: what each MIDI message becomes, as score lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "midi/mapping.h"
#include "midi/patch.h"

namespace {

using lines = std::vector<std::string>;

// The second data byte defaults to 0 so that two-byte messages, such as program change (0xC0), can
// be written with one.
midi::timed_message at(double ms, std::uint8_t status, std::uint8_t a, std::uint8_t b = 0) {
    return {ms, {status, a, b}};
}

// A number as a message's placeholder gives it: the shortest text of the
// 32-bit float, with a point.
std::string shortest_float(double v) {
    // A 32-bit float's shortest text fits well within 32 characters, so `to_chars` can't run out
    // of room and its error code isn't checked. Casting to float first matters: the shortest text
    // of the double could have more digits.
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<float>(v));
    std::string t(text, r.ptr);
    // `to_chars` writes 200.0f as "200", which becomes "200."; text that already has a point or an
    // exponent stays as it is.
    return t.find_first_of(".e") == std::string::npos ? t + "." : t;
}

// When `errors` isn't empty, `out` is: `play` returns before mapping anything.
struct played {
    lines out;
    std::vector<session::parse_error> errors;
};

// The score lines `messages` become under `score`, the notes left on
// released at `end_ms`.
played play(const std::string& score, const std::vector<midi::timed_message>& messages, double end_ms = 1000.0) {
    // A score that doesn't parse is a mistake in the test, so it fails here. Errors in the midi
    // lines are handed back instead, because BadMidiLinesAreNamed checks their line and text.
    const session::parsed_score parsed = session::parse_score(score, "patch.score");
    EXPECT_TRUE(parsed.errors.empty()) << (parsed.errors.empty() ? "" : parsed.errors[0].what);
    const midi::patch_reading patch = midi::read_patch(parsed.value);
    played p{{}, patch.errors};
    if (!patch.errors.empty()) return p;
    midi::midi_file f;
    f.events = messages;
    f.end_ms = end_ms;
    for (const session::statement& s : midi::map_file(patch.value, f)) p.out.push_back(midi::score_line(s));
    return p;
}

// Two voices of two instances each. `*` reaches both instances of the voice a note got, while `1`
// reaches its first alone, so each note gives two frequency lines and one bang.
const std::string two_voices =
    "new a1\nnew a2\nnew b1\nnew b2\n"
    "midi voice a1 a2\nmidi voice b1 b2\n"
    "midi pitch * sig 0 $f\n"
    "midi on 1 bang\n"
    "midi off * sig 0 0\n";

TEST(MidiMapping, NotesToVoicesInTuneVelocityZeroReleases) {
    // Without a channel line both channels share the voices. Note 69 gives 440 and note 81, an
    // octave up, 880. Velocity 1 still starts a note; velocity 0 at 20 ms ends one just as the
    // true note-off (0x81) does at 30 ms.
    const played p = play(two_voices, {at(0, 0x90, 69, 100), at(10, 0x91, 81, 1), at(20, 0x90, 69, 0), at(30, 0x81, 81, 0)});
    const lines want{"0 a1 sig 0 440", "0 a2 sig 0 440", "0 a1 bang",
                     "10 b1 sig 0 880", "10 b2 sig 0 880", "10 b1 bang",
                     "20 a1 sig 0 0", "20 a2 sig 0 0",
                     "30 b1 sig 0 0", "30 b2 sig 0 0"};
    EXPECT_EQ(p.out, want);
}

TEST(MidiMapping, AFullVoiceSetStealsTheOldestNoteOrDropsTheNew) {
    // Three notes for two voices, at 440, 220 and 880. Note 57 has no note-off, so in both runs
    // its release comes from the file's end at 1000 ms.
    const std::vector<midi::timed_message> three{at(0, 0x90, 69, 9), at(1, 0x90, 57, 9), at(2, 0x90, 81, 9),
                                                 at(3, 0x80, 81, 0), at(4, 0x80, 69, 0)};
    const played steal = play(two_voices, three);
    // The third note takes the first voice: its note ends there; its own
    // note-off later finds no voice.
    const lines want{"0 a1 sig 0 440", "0 a2 sig 0 440", "0 a1 bang",
                     "1 b1 sig 0 220", "1 b2 sig 0 220", "1 b1 bang",
                     "2 a1 sig 0 0", "2 a2 sig 0 0", "2 a1 sig 0 880", "2 a2 sig 0 880", "2 a1 bang",
                     "3 a1 sig 0 0", "3 a2 sig 0 0",
                     "1000 b1 sig 0 0", "1000 b2 sig 0 0"};
    EXPECT_EQ(steal.out, want);
    // Now note 81 never sounds, so its note-off at 3 ms gives nothing, and note 69 keeps its voice
    // until its own note-off at 4 ms.
    const played drop = play(two_voices + "midi poly nosteal\n", three);
    const lines kept{"0 a1 sig 0 440", "0 a2 sig 0 440", "0 a1 bang",
                     "1 b1 sig 0 220", "1 b2 sig 0 220", "1 b1 bang",
                     "4 a1 sig 0 0", "4 a2 sig 0 0",
                     "1000 b1 sig 0 0", "1000 b2 sig 0 0"};
    EXPECT_EQ(drop.out, kept);
}

// A player who limits the voices to one: the second note steals the first
// voice, never reaching the second.
TEST(MidiMapping, AVoiceLimitKeepsNewNotesToTheFirstVoices) {
    const session::parsed_score parsed = session::parse_score(two_voices, "patch.score");
    const midi::patch_reading patch = midi::read_patch(parsed.value);
    ASSERT_TRUE(patch.errors.empty());
    // The limit is set on the mapper itself, which `play` doesn't expose, so this test drives the
    // mapper directly. It must be set before the first message for the second note to find no free
    // voice.
    midi::mapper m(patch.value);
    m.limit_voices(1);
    // Turns what the mapper emits into score lines: it copies the prepared shape, stamps the time
    // and lets `fill` put the values in. The copy is needed because the shape arrives const. When
    // `fill` returns false, no line is kept.
    struct collect final : midi::statement_sink {
        lines out;
        void put(const midi::prepared& p, const midi::values& v, double ms) override {
            session::statement s = p.shape;
            s.time_ms = ms;
            if (midi::fill(p, v, s)) out.push_back(midi::score_line(s));
        }
    } sink;
    // Messages go in one by one with no end of file after them, so note 57 stays on and no release
    // line is expected.
    for (const midi::timed_message& t : {at(0, 0x90, 69, 9), at(1, 0x90, 57, 9)}) m.play(t, sink);
    const lines want{"0 a1 sig 0 440", "0 a2 sig 0 440", "0 a1 bang",
                     "1 a1 sig 0 0", "1 a2 sig 0 0", "1 a1 sig 0 220", "1 a2 sig 0 220", "1 a1 bang"};
    EXPECT_EQ(sink.out, want);
}

TEST(MidiMapping, MonoLegatoGlidesAndFallsBackToTheNoteStillHeld) {
    const std::string mono = "new v\nmidi mono legato glide 80\nmidi pitch v sig 0 $f $g\nmidi on v bang\nmidi off v sig 0 0\n";
    // The first note has nothing to glide from, so `$g` leaves no text. The note at 5 ms changes
    // pitch without a bang. Releasing it at 9 ms glides back to note 69, still held, and only the
    // last release at 12 ms sends the off line.
    const played p = play(mono, {at(0, 0x90, 69, 9), at(5, 0x90, 81, 9), at(9, 0x80, 81, 0), at(12, 0x80, 69, 0)});
    const lines want{"0 v sig 0 440", "0 v bang", "5 v sig 0 880 80", "9 v sig 0 440 80", "12 v sig 0 0"};
    EXPECT_EQ(p.out, want);
    // Without legato every note starts again, gliding from the last.
    const played r = play("new v\nmidi mono glide 80\nmidi pitch v sig 0 $f $g\nmidi on v bang\nmidi off v sig 0 0\n",
                          {at(0, 0x90, 69, 9), at(5, 0x90, 81, 9)});
    // Both notes are still held at the end, but they share one voice, so a single release comes at
    // 1000 ms.
    const lines again{"0 v sig 0 440", "0 v bang", "5 v sig 0 0", "5 v sig 0 880 80", "5 v bang", "1000 v sig 0 0"};
    EXPECT_EQ(r.out, again);
}

TEST(MidiMapping, ControllersOverTheirRangeAndCurve) {
    // The first range runs downward, so the controller's top value, 127, gives 0.36. A 14-bit
    // controller pairs number 7 with 7 + 32 = 39 for the low seven bits.
    const std::string s = "new v\n"
                          "midi cc 1 0.64 0.36 v transp $x\n"
                          "midi cc14 7 0 1 v gain $x\n"
                          "midi bend 100 400 exp v lp $x\n"
                          "midi velocity 0 1 v amp $x\n"
                          "midi program 3 v env 80 1 100 2 1\n";
    // Each half of the 14-bit controller sends its own line: 64 x 128 = 8192 first, then 8192 +
    // 127 = 8319. Bend bytes 0, 0x40 are the centre, which on an exponential curve is sqrt(100 x
    // 400) = 200. Full bend is 8191/8192, just short of 400. Program 4 matches no line and gives
    // nothing.
    const played p = play(s, {at(0, 0xB0, 1, 127), at(1, 0xB0, 7, 64), at(2, 0xB0, 39, 127), at(3, 0xE0, 0, 0x40),
                              at(4, 0xE0, 0x7F, 0x7F), at(5, 0xC0, 3), at(6, 0xC0, 4), at(7, 0x90, 60, 127)});
    const lines want{"0 v transp 0.36",
                     "1 v gain " + shortest_float(64 * 128 / 16383.0),
                     "2 v gain " + shortest_float((64 * 128 + 127) / 16383.0),
                     "3 v lp 200.",
                     "4 v lp " + shortest_float(100.0 * std::pow(4.0, (8191.0 / 8192.0 + 1.0) / 2.0)),
                     "5 v env 80 1 100 2 1",
                     "7 v amp 1."};
    EXPECT_EQ(p.out, want);
}

TEST(MidiMapping, PitchBendMovesSoundingNotesAndTuningAndBaseSetThePitch) {
    const std::string s = "new v\nmidi tuning 432 19\nmidi base 50\nmidi bendrange 19\nmidi pitch v transp $t $f $n\n";
    // Note 69 lies 19 steps above base 50, a whole octave in this tuning, so `$t` is 2. Full bend
    // down moves it 19 steps back: 1 and 216 Hz, while `$n` stays 69. The bend on channel 2 leaves
    // the channel 1 note alone.
    const played p = play(s, {at(0, 0x90, 69, 9), at(1, 0xE0, 0, 0), at(2, 0xE1, 0, 0)});
    const lines want{"0 v transp 2. 432. 69", "1 v transp 1. 216. 69"};
    EXPECT_EQ(p.out, want);
}

TEST(MidiMapping, EveryChannelOrOneAndAllNotesOff) {
    std::string s;
    // One voice for each instance, so the 16 notes, one per channel, land on v0 to v15 in order.
    for (int c = 0; c < 16; ++c) s += "new v" + std::to_string(c) + "\nmidi voice v" + std::to_string(c) + "\n";
    s += "midi on * bang\nmidi off * stop\n";
    std::vector<midi::timed_message> notes;
    for (int c = 0; c < 16; ++c) notes.push_back(at(c, static_cast<std::uint8_t>(0x90 | c), 60, 9));
    notes.push_back(at(20, 0xB5, 123, 0));  // all notes off on channel 6
    const played all = play(s, notes);
    // 16 bangs, one stop at 20 ms and 15 at the end make 32. This is an assertion that ends the
    // test because the lines below index into the list.
    ASSERT_EQ(all.out.size(), 32u);
    EXPECT_EQ(all.out[15], "15 v15 bang");
    EXPECT_EQ(all.out[16], "20 v5 stop");
    EXPECT_EQ(all.out[17], "1000 v0 stop");
    // A note ended by controller 123 must not be released again at the end of the file.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), "1000 v5 stop"), 0);
    // Only the note at 5 ms is on channel 6. It takes the first free voice, v0, rather than the v5
    // it had before.
    const played one = play(s + "midi channel 6\n", notes);
    const lines want{"5 v0 bang", "20 v0 stop"};
    EXPECT_EQ(one.out, want);
}

TEST(MidiMapping, BadMidiLinesAreNamed) {
    struct bad_case {
        const char* line;
        const char* says;
    };
    // Each `says` is a fragment of the expected message, so the rest of the wording can change
    // without breaking the test.
    const bad_case cases[] = {
        {"midi", "needs what it sets"},
        {"midi frob", "unknown \"midi frob\""},
        {"midi on * transp $x", "\"$x\" has no value"},
        {"midi cc 1 0 1 * transp $f", "\"$f\" has no value"},
        {"midi on 3 bang", "there is no instance 3"},
        {"midi on gone bang", "\"gone\" is not one"},
        {"midi voice a nobody", "\"nobody\" is not one"},
        {"midi on * sig 5 1", "only inlets 0 (F0) and 1"},
        {"midi on *", "missing the message"},
        {"midi cc 1 0 1", "missing the target"},
        {"midi cc 128 0 1 * bang", "from 0 to 127"},
        {"midi cc14 32 0 1 * bang", "from 0 to 31"},
        {"midi cc 1 0 1 exp * gain $x", "of one sign"},
        {"midi channel 17", "from 1 to 16"},
        {"midi tuning 0", "above 0"},
        {"midi mono glide -1", "glide MS"},
        {"midi poly always", "\"steal\" or \"nosteal\""},
    };
    for (const bad_case& c : cases) {
        const played p = play(std::string("new a\nnew b\nnew gone\n2000 delete gone\n") + c.line + "\n", {});
        ASSERT_EQ(p.errors.size(), 1u) << c.line;
        EXPECT_EQ(p.errors[0].line, 5) << c.line;
        EXPECT_NE(p.errors[0].what.find(c.says), std::string::npos) << c.line << ": " << p.errors[0].what;
    }
}

}  // namespace
