// How MIDI plays a score: its `midi ...` lines, read into rules.
//
//   midi voice NAME...                 a voice: these instances sound one note together
//   midi mono [legato] [glide MS]      one note at a time, on the first voice
//   midi poly [steal|nosteal]          a note to each voice (the default; steal the oldest)
//   midi channel C                     listen to channel C only (1 to 16; default: all)
//   midi tuning HZ [STEPS]             note 69 at HZ, STEPS equal steps an octave (440 12)
//   midi base NOTE                     the note that plays at $t = 1 (69)
//   midi bendrange STEPS               the pitch bend moves notes by up to STEPS (2)
//   midi on|pitch|off TARGET BODY...   at a note's start, its start and moves, its release
//   midi velocity|bend LO HI [lin|exp] TARGET BODY...
//   midi cc|cc14 N LO HI [lin|exp] TARGET BODY...
//   midi program N TARGET BODY...
//
// TARGET is `*` (every instance of the voice, or of every voice), K (the
// K-th instance of the voice, or of each voice) or an instance's name; BODY
// is what follows the name in a timed statement, with $f (Hz), $t
// (transposition), $n (note number), $g (glide ms) in note lines and $x (the
// value from LO to HI) in controller lines. docs/midi.md is the reference.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "session/score.h"

namespace midi {

enum class source { on, pitch, off, velocity, cc, cc14, bend, program };
enum class curve { lin, exp };

struct target {
    enum kind { every, nth, instance } what = every;
    int position = 0;  // 1-based
    std::string name;
};

struct rule {
    int line = 0;
    source from = source::on;
    int number = 0;  // cc, cc14: the controller; program: the program, 0 to 127
    double lo = 0.0, hi = 1.0;
    curve shape = curve::lin;
    target to;
    std::vector<std::string> body;
};

struct patch {
    std::vector<std::vector<std::string>> voices;  // the instances of each voice
    bool mono = false;
    bool legato = false;
    double glide_ms = 0.0;
    bool steal = true;
    int channel = 0;  // 1 to 16; 0: every channel
    double a4_hz = 440.0;
    double steps = 12.0;
    double base = 69.0;
    double bend_range = 2.0;
    std::vector<rule> rules;  // in line order
    std::filesystem::path folder;  // of the score
};

struct patch_reading {
    patch value;
    std::vector<session::parse_error> errors;
};

// The score's `midi` lines as a patch; its instances are those the score
// makes at the start and never deletes.
patch_reading read_patch(const session::score& s);

}  // namespace midi
