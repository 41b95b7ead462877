// How an engine plays a score: the rate, the vector and what the caller adds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace session {

// A sound file loaded into buffer~ NAME at time 0, after the score's own
// time-0 buffers (so it wins over a score's `buffer NAME`).
struct buffer_option {
    std::string name;
    std::filesystem::path file;  // relative to the current folder
};

struct engine_settings {
    int sample_rate = 44100;             // Hz, 1000 to 384000, default 44100
    int vector_size = 64;                // samples per vector, 1 to 2048, default 64
    std::vector<buffer_option> buffers;  // any number
    std::optional<double> seconds;       // length in s, > 0; default: from the score
    double look_ahead_s = 5.0;           // sound files are read this long before their statement, s
    bool load_on_thread = false;         // read them on a thread of the engine's (else on the caller's)
    bool until_end = false;              // run until an `end`, even with nothing to play (a program's or a server's engine)
    bool messages_only = false;          // deliver the statements, run no DSP: every vector is silent
    // process() runs on an audio thread: it allocates, frees and waits for
    // nothing. The score's sounds are read by a thread of the engine's and
    // handed in between vectors; one not read in time holds process() back
    // (it returns 0 frames and waiting_for_sound() says why) until it is.
    // No notes are made (engine_callbacks::note).
    bool real_time = false;
    // Statements sent for a later sample that a real-time engine has room
    // for from the start, and refuses past; another grows as they come.
    std::size_t waiting = 8192;
    // Channels of the output; 0: the widest instance the score makes, at the
    // start or later. An instance wider than this cannot be made.
    int outputs = 0;
    int jobs = 1;                        // threads rendering the instances, 1 to 64; at most one per instance
    // With more than one thread: the most vectors the threads render between
    // two meetings, 1 to 64 (a batch ends at the next statement, and within
    // the frames process() is asked for); default 64: each meeting wakes the
    // workers, which sleep between. Any count gives the same samples and lines.
    int batch = 64;
};

}  // namespace session
