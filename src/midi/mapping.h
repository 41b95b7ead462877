// MIDI messages into the statements they become, at their time: the same
// statements a score holds, so a take is written down as a score.
#pragma once

#include <cstdint>
#include <vector>

#include "midi/event.h"
#include "midi/patch.h"
#include "midi/smf.h"
#include "session/score.h"

namespace midi {

class mapper {
public:
    explicit mapper(const patch& p);

    // The statements `m` becomes at `ms`, appended to `out`.
    void play(const timed_message& m, std::vector<session::statement>& out);

    // Every note still sounding is released at `ms` (a file may end with
    // notes left on).
    void release_all(double ms, std::vector<session::statement>& out);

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

    void start(int channel, int note, int velocity, double ms, std::vector<session::statement>& out);
    void stop(int channel, int note, double ms, std::vector<session::statement>& out);
    void sound(int v, int channel, int note, int velocity, bool fresh, double glide, double ms,
               std::vector<session::statement>& out);
    void fire(source from, int v, const note_values& n, double ms, std::vector<session::statement>& out);
    void fire_one(const rule& r, int v, const note_values& n, double ms, std::vector<session::statement>& out);
    void control(source from, int number, double u, double ms, std::vector<session::statement>& out);
    void emit(const rule& r, int v, const std::vector<std::pair<std::string, std::string>>& values, double ms,
              std::vector<session::statement>& out);

    const patch& patch_;
    std::vector<voice> voices_;
    std::vector<int> held_;              // mono: the keys held, the latest last
    std::uint8_t velocity_[16 * 128] = {};
    std::uint8_t msb_[16][32] = {};
    double bend_[16] = {};
    std::uint64_t clock_ = 0;
};

// The statements of every message of a file, the notes left on released at
// its end.
std::vector<session::statement> map_file(const patch& p, const midi_file& f);

// The score with a file's statements among its own (in time order; at one
// time, the score's first).
void add_to_score(session::score& s, const patch& p, const midi_file& f);

// A statement as a score line, which reads back as the same statement.
std::string score_line(const session::statement& s);

// A number as a placeholder gives it: a float token, never an integer.
std::string float_token(double v);

}  // namespace midi
