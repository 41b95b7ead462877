// MIDI messages into the statements they become, at their time: the same
// statements a score holds, so a take is written down as a score.
//
// Each rule of the patch is read once per instance it plays into a prepared
// statement; a message only writes numbers into the placeholders of a copy.
// The mapper itself allocates nothing once made: a real-time driver calls
// play() on its audio thread with a sink that fills copies it made ahead.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/event.h"
#include "midi/patch.h"
#include "midi/smf.h"
#include "session/score.h"

namespace midi {

enum placeholder { at_f, at_t, at_n, at_g, at_x, placeholders };
using values = std::array<double, placeholders>;

// One rule's statement to one instance, with stand-ins where its numbers go.
struct prepared {
    session::statement shape;
    struct hole {
        int word;  // in shape.text and shape.atoms
        placeholder what;
    };
    std::vector<hole> holes;  // a message's
    int value_from = -1;      // a signal's value: a placeholder, or -1 for the one written
    int ramp_from = -1;       // a signal's ramp
};

// Writes the numbers into `s`, a copy of p.shape: no allocation (a number's
// text is at most 15 characters). False when a value is beyond a 32-bit
// float: then the statement is not made.
bool fill(const prepared& p, const values& v, session::statement& s);

// Where the mapper's statements go.
class statement_sink {
public:
    virtual ~statement_sink() = default;
    virtual void put(const prepared& p, const values& v, double ms) = 0;
};

class mapper {
public:
    explicit mapper(const patch& p);

    // The statements `m` becomes at `ms`, into `out`.
    void play(const timed_message& m, statement_sink& out);

    // Every note still sounding is released at `ms` (a file may end with
    // notes left on).
    void release_all(double ms, statement_sink& out);

    // At most `n` (1 or more) of the voices take new notes, the first ones;
    // a note sounding on another plays on to its note-off. A player's
    // control, not the score's: no allocation, on the thread that plays.
    void limit_voices(int n) noexcept { voice_limit_ = n < 1 ? 1 : n; }

    // Every prepared statement, for a sink to make copies of.
    const std::vector<prepared>& statements() const { return prepared_; }

private:
    struct voice {
        int key = -1;  // channel x 128 + note; -1: free
        int note = 0;
        int channel = 0;
        std::uint64_t since = 0;  // when it took its note, or was let go
    };
    struct note_values {
        int channel = 0;
        int note = 0;
        double glide_ms = 0.0;
    };

    void start(int channel, int note, int velocity, double ms, statement_sink& out);
    void stop(int channel, int note, double ms, statement_sink& out);
    void sound(int v, int channel, int note, int velocity, bool fresh, double glide, double ms, statement_sink& out);
    void fire(source from, int v, const note_values& n, double ms, statement_sink& out);
    void fire_one(std::size_t r, int v, const note_values& n, double ms, statement_sink& out);
    void control(source from, int number, double u, double ms, statement_sink& out);
    void emit(std::size_t r, int v, const values& vals, double ms, statement_sink& out);

    const patch& patch_;
    std::vector<prepared> prepared_;
    // For each rule, for each voice, its prepared statements (a rule to an
    // instance: one list, for every voice alike).
    std::vector<std::vector<std::vector<int>>> targets_;
    std::vector<voice> voices_;
    std::vector<int> held_;  // mono: the keys held, the latest last
    std::uint8_t velocity_[16 * 128] = {};
    std::uint8_t msb_[16][32] = {};
    double bend_[16] = {};
    std::uint64_t clock_ = 0;
    int voice_limit_ = 1 << 30;
};

// The statements of every message of a file, the notes left on released at
// its end.
std::vector<session::statement> map_file(const patch& p, const midi_file& f);

// The score with a file's statements among its own (in time order; at one
// time, the score's first).
void add_to_score(session::score& s, const patch& p, const midi_file& f);

// Reads the score's midi lines (their errors join the score's, in line
// order) and, when `file` is given and the score is good, adds its
// statements.
void add_midi(session::parsed_score& parsed, const midi_file* file);

// A statement as a score line, which reads back as the same statement.
std::string score_line(const session::statement& s);

}  // namespace midi
