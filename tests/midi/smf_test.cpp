// The MIDI file reader: what it reads from files built byte by byte, and
// every way a file can be bad.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "midi/smf.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Taking the left side by value lets a chain of `+` build a file from temporaries without changing
// the named pieces.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Big-endian, as MIDI files store numbers: the low `n` bytes of `v`, highest first. For example,
// be(1000000, 3) gives 0F 42 40. Bits above those bytes are dropped.
bytes be(std::uint32_t v, int n) {
    bytes out;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// The 6 is the length of the three 16-bit fields after it. Nothing is checked here, so the
// bad-file cases can pass a wrong format, track count or division.
bytes header(int format, int tracks, int division) {
    return bytes{'M', 'T', 'h', 'd'} + be(6, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
}

// Copies exactly four characters of `id`, without its terminating zero. The length always matches
// the body, so a case that needs a wrong length writes its chunk by hand.
bytes chunk(const char* id, const bytes& body) {
    return bytes(id, id + 4) + be(static_cast<std::uint32_t>(body.size()), 4) + body;
}

bytes track(const bytes& events) { return chunk("MTrk", events); }

// Delta time 0, then meta event 0x2F with length 0.
const bytes end_of_track{0x00, 0xFF, 0x2F, 0x00};

// On failure it reports the error and returns an empty file, so the caller never dereferences a
// failed result.
midi::midi_file read_ok(const bytes& b) {
    session::result<midi::midi_file> r = midi::read_midi(b);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : midi::midi_file{};
}

TEST(MidiFile, RunningStatusSysexAndMetaEventsAtTheirTimes) {
    // 480 ticks a quarter at 120 bpm: a tick is 1/960 s.
    bytes sysex_long(70000, 0x11);
    // Delta times and lengths carry seven bits per byte, with the top bit set on all but the last.
    // Thus 0x83 0x60 is 3 x 128 + 96 = 480 ticks, and 0x84 0xA2 0x70 is 65536 + 4352 + 112 =
    // 70000.
    const bytes events = bytes{0x00, 0x90, 60, 100} +     // note on at 0
                         bytes{0x60, 64, 90} +            // running status, 96 ticks later: 100 ms
                         bytes{0x00, 0xF0} + bytes{0x84, 0xA2, 0x70} + sysex_long +  // 70000 bytes of SysEx (a length of three bytes)
                         bytes{0x00, 0xF7, 0x02, 0x01, 0x02} +                       // an escape
                         bytes{0x00, 0xFF, 0x03, 0x04, 'n', 'a', 'm', 'e'} +         // a track name
                         bytes{0x83, 0x60, 0x80, 60, 0} +                            // 480 ticks: 600 ms
                         bytes{0x00, 0xC0, 5} + bytes{0x00, 0xE3, 0x00, 0x40} + end_of_track;
    const midi::midi_file f = read_ok(header(0, 1, 480) + track(events));
    // SysEx, the escape and the meta events must be skipped by their exact length and leave no
    // event, so only the five channel messages remain. The size is asserted before the loop
    // indexes them.
    ASSERT_EQ(f.events.size(), 5u);
    const double want_ms[] = {0.0, 100.0, 600.0, 600.0, 600.0};
    const std::uint8_t want_status[] = {0x90, 0x90, 0x80, 0xC0, 0xE3};
    for (std::size_t i = 0; i < 5; ++i) {
        // Exact comparison also shows that times add up from the start: 96 + 480 = 576 ticks, or
        // 600 ms.
        EXPECT_EQ(f.events[i].ms, want_ms[i]) << i;
        EXPECT_EQ(f.events[i].what.status, want_status[i]) << i;
    }
    EXPECT_EQ(f.events[1].what.data1, 64);
    EXPECT_EQ(f.events[1].what.data2, 90);
    EXPECT_EQ(f.events[3].what.data1, 5);
    EXPECT_EQ(f.events[4].what.data2, 0x40);
    EXPECT_EQ(f.end_ms, 600.0);
}

TEST(MidiFile, FormatOneMergesTracksOnTheTempoMapOfAnyTrack) {
    // Track 1: tempo 60 bpm from tick 0, 120 bpm from tick 960. Track 2: notes.
    const bytes tempo = bytes{0x00, 0xFF, 0x51, 0x03} + be(1000000, 3) + bytes{0x87, 0x40, 0xFF, 0x51, 0x03} +
                        be(500000, 3) + end_of_track;
    // The tempo change falls between these two notes, so the second delta must be split: 480 ticks
    // at 60 bpm take 1000 ms and 480 at 120 bpm take 500 ms, which puts the note at 2500 ms.
    const bytes notes = bytes{0x83, 0x60, 0x90, 60, 1} +   // 480: 1 s at 60 bpm
                        bytes{0x87, 0x40, 0x90, 62, 1} +   // 1440: 2 s to tick 960, then 480 at 120 bpm
                        end_of_track;
    const bytes other = chunk("XFIH", bytes{1, 2, 3});     // unknown chunks are skipped
    // The unknown chunk sits between the tracks, so the reader has to step over it by its length
    // to find the second one. It doesn't count as a track either.
    const midi::midi_file f = read_ok(header(1, 2, 480) + track(tempo) + other + track(notes));
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].ms, 1000.0);
    EXPECT_EQ(f.events[1].ms, 2500.0);
    EXPECT_EQ(f.tracks, 2);
}

TEST(MidiFile, SmpteDivisionAndATrackWithoutItsEnd) {
    // 25 frames a second, 40 ticks a frame: a tick is a millisecond.
    const int division = (static_cast<std::uint8_t>(-25) << 8) | 40;
    // 0x81 0x0C is 128 + 12 = 140 ticks. With no end-of-track event, the file ends at the last
    // event's time.
    const midi::midi_file f = read_ok(header(0, 1, division) + track(bytes{0x81, 0x0C, 0x90, 1, 1}));
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].ms, 140.0);
    EXPECT_EQ(f.end_ms, 140.0);
}

TEST(MidiFile, BadFilesAreRefusedWithWhatIsWrong) {
    // A sound track, so that in the header cases the header is all there is to complain about.
    const bytes good_track = track(bytes{0x00, 0x90, 60, 100} + end_of_track);
    struct bad_case {
        const char* what;
        bytes file;
        const char* says;
    };
    // Two cases leave out the status byte: one has none before it, the other has a 0x90 that the
    // SysEx event in between cancels. Where a track is cut or an event overruns it, the chunk
    // length is still right, so the fault shows up only while its events are read.
    const bad_case cases[] = {
        {"empty", {}, "not a Standard MIDI File"},
        {"a sound file", bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a Standard MIDI File"},
        {"short header", bytes{'M', 'T', 'h', 'd'} + be(4, 4) + be(0, 4), "a header of 4 bytes"},
        {"header cut", bytes{'M', 'T', 'h', 'd'} + be(6, 4) + be(0, 2), "header is truncated"},
        {"format 2", header(2, 1, 96) + good_track, "format 2"},
        {"format 7", header(7, 1, 96) + good_track, "format 7"},
        {"format 0 of two tracks", header(0, 2, 96) + good_track + good_track, "one track"},
        {"division 0", header(0, 1, 0) + good_track, "division of 0"},
        {"bad SMPTE rate", header(0, 1, (static_cast<std::uint8_t>(-23) << 8) | 4) + good_track, "SMPTE"},
        {"missing track", header(1, 2, 96) + good_track, "the file holds 1"},
        {"track longer than the file", header(0, 1, 96) + bytes{'M', 'T', 'r', 'k'} + be(100, 4) + bytes{0, 0x90},
         "is truncated"},
        {"event cut", header(0, 1, 96) + track(bytes{0x00, 0x90, 60}), "middle of an event"},
        {"delta cut", header(0, 1, 96) + track(bytes{0x81}), "middle of an event"},
        {"running status with no status", header(0, 1, 96) + track(bytes{0x00, 60, 100}), "no status byte"},
        {"running status after SysEx", header(0, 1, 96) + track(bytes{0x00, 0x90, 60, 1, 0x00, 0xF0, 0x00, 0x00, 61, 1}),
         "no status byte"},
        {"status where data belongs", header(0, 1, 96) + track(bytes{0x00, 0x90, 0x90, 1}), "where a data byte"},
        {"system real time in a file", header(0, 1, 96) + track(bytes{0x00, 0xF8}), "0xF8"},
        {"delta of five bytes", header(0, 1, 96) + track(bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1}),
         "longer than four bytes"},
        {"SysEx longer than the track", header(0, 1, 96) + track(bytes{0x00, 0xF0, 0x7F, 1, 2}), "middle of an event"},
        {"meta longer than the track", header(0, 1, 96) + track(bytes{0x00, 0xFF, 0x01, 0x10, 'a'}),
         "middle of an event"},
        {"tempo of two bytes", header(0, 1, 96) + track(bytes{0x00, 0xFF, 0x51, 0x02, 1, 2}), "tempo event of 2"},
        {"tempo of 0", header(0, 1, 96) + track(bytes{0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "tempo of 0"},
    };
    for (const bad_case& c : cases) {
        const session::result<midi::midi_file> r = midi::read_midi(c.file);
        // Stops at the first file that is wrongly accepted, since the next line reads the error,
        // which only a failed result has.
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << c.what << ": " << r.error();
    }
}

TEST(MidiFile, AFileOnDiskIsNamedInItsErrors) {
    const session::result<midi::midi_file> r = midi::read_midi_file("/nonexistent/take.mid");
    ASSERT_FALSE(r.ok());
    // `rfind` from position 0 finds the text only at the very start, so this checks the prefix.
    // What follows it, the reason for the failure, is left open.
    EXPECT_EQ(r.error().rfind("/nonexistent/take.mid: cannot read MIDI file: ", 0), 0u) << r.error();
}

}  // namespace
