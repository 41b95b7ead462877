// The score engine: a score played through the host layer vector by vector,
// fed with statements (the score's, and any sent while it runs) and drained
// by its caller in frames of any count. The command's render, a real-time
// driver, a server and the web build share it: with the same rate and vector
// size they get the same samples.
//
// Each engine owns its host world: several may live and run at once, each
// on its own threads; every call below runs in the engine's world.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/feeder.h"
#include "session/loader.h"
#include "session/loading.h"
#include "session/notes.h"
#include "session/plan.h"
#include "session/grains.h"
#include "session/ramp.h"
#include "session/score.h"
#include "session/settings.h"
#include "session/waiting.h"

namespace host {
struct t_object;
}

namespace session {

struct engine_callbacks {
    // An integer outlet sent `value`; `time_ms` is the time of the statement
    // that caused it, or the start of the vector that computed it.
    std::function<void(double time_ms, std::string_view instance, std::int32_t value)> outlet;
    // A console line of an object, as it stands, and where it came from:
    // "FILE:LINE (T ms, NAME)" for a line a statement caused, "(T ms, NAME)"
    // for one a perform routine printed, empty otherwise.
    std::function<void(std::string_view context, std::string_view line)> console;
    // False: console lines come with an empty context, and no string is
    // made for one (a listener on an audio thread that has no use for it).
    bool console_context = true;
    // The line was an error line ("error" rather than "post").
    std::function<void()> object_error;
    // A note of the engine's own on what a score does ("FILE:LINE (T ms, NAME): what").
    std::function<void(std::string_view note)> note;
    // A statement placed with a ticket took effect, at `sample` (on the
    // thread that runs the vectors).
    std::function<void(std::uint64_t ticket, std::int32_t sample)> applied;
    // Each fog as it started, after its vector, on the engine's thread; set,
    // every instance notes its starts (in fixed room: nothing allocated;
    // engine::fog_starts_dropped() counts those it had no place for).
    std::function<void(const grain& g)> fog_started;
};

struct fog_figures {
    int in_use = 0;            // fogs sounding or waiting for their delay
    std::int64_t started = 0;  // since the start
    std::int64_t refused = 0;  // starts refused since the start (no free fog, or the hard limit)
};

class engine;

struct engine_start {
    std::unique_ptr<engine> value;    // null when it could not start
    std::vector<std::string> errors;  // then why, one line each
    bool bad_input = false;           // the errors are the score's or the settings': nothing was made
};

// Plans the score (every sound file probed, none read yet), makes the host
// world and starts DSP.
engine_start start_engine(const score& s, const engine_settings& settings, sound_loader& loader,
                          engine_callbacks callbacks);

class engine {
    struct key {};

public:
    // An instance's record; one made by prepare_instance() travels as a made_instance.
    struct instance;
    struct instance_free {
        void operator()(instance* i) const;  // frees its object too: not on an audio thread
    };
    using made_instance = std::unique_ptr<instance, instance_free>;

    // From a plan without errors (make_plan). `loader` must outlive the engine.
    static engine_start start(const std::filesystem::path& score_file, render_plan plan,
                              const engine_settings& settings, sound_loader& loader, engine_callbacks callbacks);

    engine(key, const std::filesystem::path& score_file, render_plan plan, const engine_settings& settings,
           sound_loader& loader, engine_callbacks callbacks);
    // Empties the host world.
    ~engine();
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    // Channels of the output: the widest instance's signal outlets (over the
    // whole score), or the settings' `outputs`.
    int channels() const { return channels_; }
    // Instances that exist now.
    int instances() const { return static_cast<int>(instances_.size()); }
    // Instances there will be once every statement sent is applied.
    int instances_planned() const;

    // Up to `frames` frames into `out` (channels interleaved, at least
    // frames * channels() floats), or into one buffer per channel. Runs
    // whole vectors and keeps what is left of the last for the next call;
    // on several threads, up to a batch of them at once when `frames` asks
    // for that many (frames_per_batch()).
    // Returns the frames written: fewer than asked only once finished()
    // (or when `out` holds fewer).
    std::size_t process(std::span<float> out, std::size_t frames);
    std::size_t process(std::span<float* const> channels, std::size_t frames);

    // A statement of the score's grammar ("edor transp 1.5", "edor 2: 100",
    // "edor sig 0 8 100", "buffer s2 sine 440 100", "free s2", "end"), with
    // no time: it lands before the next vector. Call between process() calls.
    // On failure: what is wrong, and nothing changes.
    result<bool> send(std::string_view line);
    // The same, landing before the vector containing `sample` (counted from
    // the start; one already past lands before the next vector). A sound it
    // loads is read at once, not within the look-ahead.
    result<bool> send_at(std::int64_t sample, std::string_view line);
    // The same, telling the sample it lands at (its statement's time in a
    // score that replays it).
    result<std::int32_t> place(std::int64_t sample, std::string_view line);
    // The two halves of place(): the line read and checked, which may run on
    // another thread while the engine plays (it reads only what is fixed at
    // the start, and probes a sound file); then the statement placed.
    result<statement> check(std::string_view line) const;
    // The same on another thread, with the names of the instances the line
    // may name (the caller's own record of them: those of the engine change
    // as it plays).
    result<statement> check(std::string_view line, const std::set<std::string, std::less<>>& names) const;
    result<std::int32_t> place(std::int64_t sample, statement what);
    // Real time: the instance a checked `new` makes, made and its DSP
    // prepared on the calling thread (any but the audio thread's), so that
    // the audio thread only links it in when its vector comes. What the
    // object prints as it is made goes to `lines`, not to the callbacks.
    made_instance prepare_instance(const statement& what, std::vector<std::string>& lines);
    // Real time, off the audio thread: frees the instances deleted since.
    void free_deleted();
    // Real time, off the audio thread: the notes (engine_callbacks::note) of
    // the fogs the audio thread found since, each kind once an instance.
    void drain_notes();
    // Why place() would refuse `what` at `sample` for the life of the
    // instance it names: a printf format for the name, or null. Allocates
    // nothing (an audio thread may ask before it places).
    const char* life_refusal(const statement& what, std::int64_t sample) const;
    // The sound a checked `buffer` statement loads, read or made now, and
    // its buffer~'s record made: off the audio thread, so that placing it
    // with place_exchanging() reads, waits for and allocates nothing.
    result<prepared_sound> prepare_sound(const statement& load) const;
    // place() for an audio thread: nothing allocated or freed. `what` (and
    // `sound`, a load's prepared sound) are swapped into storage the engine
    // keeps, and come back holding a statement applied earlier (and the
    // memory of a sound it replaced), for the caller to let go of elsewhere;
    // `made`, the instance prepare_instance() made for a `new`, is taken
    // (left with the caller when refused). Check life_refusal() first.
    enum class refusal { none, finished, full, made_elsewhere };
    struct placing {
        std::int32_t sample = 0;  // where it lands
        refusal refused = refusal::none;
    };
    // `ticket`, when not 0, is handed to callbacks.applied once it took effect.
    placing place_exchanging(std::int64_t sample, statement& what, prepared_sound& sound, made_instance& made,
                             std::uint64_t ticket = 0);
    // Why place() refuses, in words.
    static std::string_view reason(refusal r);
    // Statements sent and not yet applied.
    std::size_t statements_waiting() const { return sent_.size(); }
    // How many may wait: past it a real-time engine refuses them.
    std::size_t waiting_capacity() const { return settings_.waiting; }
    int vector_size() const { return vs_; }
    // The frames to ask process() for, for whole batches.
    std::size_t frames_per_batch() const { return static_cast<std::size_t>(vs_) * static_cast<std::size_t>(batch_); }
    // First sample of the next vector run.
    std::int32_t next_vector() const { return frame_; }

    // The values of `values`, one per sample, into signal inlet `inlet` of
    // `instance` from the next sample computed on (that of the next vector);
    // then it holds the last one. The inlet must be driven (a `sig`
    // statement in the score). Returns the curve's first sample.
    result<std::int64_t> send_curve(std::string_view instance, int inlet, std::vector<float> values);
    // Sound `s` into buffer~ `name` before the next vector, as a `buffer`
    // statement would put it there.
    result<bool> send_sound(std::string_view name, sound s);

    // The first sample of the next vector: where what is sent now lands.
    std::int64_t next_sample() const { return frame_; }

    // An instance's fogs, or nothing for a name no instance has.
    std::optional<fog_figures> fogs(std::string_view instance) const;
    // All instances' together.
    fog_figures fogs() const;
    // Fog starts that engine_callbacks::fog_started missed: no room to note them.
    std::int64_t fog_starts_dropped() const { return starts_dropped_; }

    // No frame will come any more: the end, --seconds, the last statement
    // done with no fog sounding or coming, the bound on fogs that never end,
    // or a failure.
    bool finished() const;
    // It ended at the bound on fogs that never end.
    bool cut_at_bound() const { return cut_at_bound_; }
    // What went wrong while playing (a sound that could not be read or put
    // into its buffer~); empty when nothing did.
    const std::string& error() const { return error_; }

    // Real time: the last process() stopped short at a sound not read yet.
    bool waiting_for_sound() const { return blocked_; }

    // Frames handed out so far.
    std::int64_t samples() const { return handed_out_; }
    // The length as far as known now, s: the end, or the last statement.
    double known_length_s() const;
    // The most frames it hands out unless statements are sent to it.
    std::int64_t most_frames() const { return stop_ ? *stop_ : std::int64_t{bound_} + vs_; }

    // Sounds read ahead and not yet in their buffer~.
    std::size_t sounds_held() const { return ready_.size(); }

private:
    // An instance after a vector, as the end of a render and its notes look at it.
    struct vector_figures {
        int in_use = 0;
        std::int64_t started = 0;
        std::array<float, 2> last{};  // the driven inlets' last samples
    };
    struct timed {
        planned_event event;
        std::uint64_t load = 0;  // load: the request's id
        curve values;            // signal: a curve instead of a line
        prepared_sound sound;    // sent load: its sound, read where it was sent
        std::string context;     // real time, a score's message: where its console lines come from
        made_instance made;      // make, real time: made off the audio thread
        std::uint64_t ticket = 0;  // sent: told to callbacks.applied
        bool done = false;
    };
    timed& queue(std::int32_t sample);

    bool make_instances(const std::vector<statement>& made);
    bool make_instance(const statement& n);
    void delete_instance(const std::string& name);
    made_instance made_for(const statement& n);
    bool link(timed& t);
    void unlink(const std::string& name);
    void keep_room_for_unlinking();
    std::int64_t last_sample() const;
    void index_object(instance& inst);
    bool alive_at(std::string_view name, std::int32_t sample) const;
    std::int32_t landing(std::int64_t sample) const;
    void drive_signals();
    void ask_ahead();
    void ask_load(timed& t);
    bool apply(timed& t);
    bool load_now(timed& t);
    void feed_sounds();
    bool fed_ready(const timed& t);
    bool load_fed(timed& t);
    bool load_sent(timed& t);
    void unload(const std::string& name);
    bool run_vector(std::size_t frames);
    int batch_length(std::size_t frames) const;
    void run_batch(int vectors);
    instance* of_object(host::t_object* obj) const;
    void feed(instance& inst, int vector);
    static void before_vector(void* self, host::t_object* obj, int vector);
    static void after_vector(void* self, host::t_object* obj, int vector);
    void tick();
    void mix(std::size_t vector, bool batched);
    void vector_done(int vector);
    std::string_view context();
    std::string statement_context(const statement& s) const;
    vector_figures figures_now(const instance& inst) const;
    void drain_starts(instance& inst);
    void note_fog_starts(instance& inst);
    void note_fog_starts(instance& inst, const vector_figures& now);
    // Where a note comes from: a statement's line and time, or a vector's.
    struct note_place {
        int line = 0;
        int source = 0;
        bool at_statement = false;
        double time_ms = 0.0;
    };
    std::string where(const note_place& p, std::string_view name) const;
    enum class live_note : std::uint8_t { channels, empty, transposition, click };
    struct noted_fog {
        live_note what = live_note::channels;
        fog_start facts;  // its names point into the arrays once taken out
        note_place place;
        std::array<char, 128> instance{};
        std::array<char, 128> buffer{};
    };
    void note_live(instance& inst, const fog_start& f, const note_place& place);
    fog_figures count(const instance& i) const;
    bool no_fog_sounds_or_comes(int vector) const;
    bool score_done() const;
    void fail(std::string what);
    result<statement> parse_one(std::string_view line, const std::set<std::string, std::less<>>& names) const;
    std::set<std::string, std::less<>> names_now() const;

    // First, so that it goes last: the instances' records free their objects in it.
    std::unique_ptr<host::world> host_ = std::make_unique<host::world>();
    std::filesystem::path score_file_;
    engine_settings settings_;
    sound_loader& loader_;
    engine_callbacks callbacks_;
    double sr_;
    std::int32_t vs_;
    std::vector<made_instance> instances_;  // stable: listeners hold them; reserved in real time
    std::map<std::string, instance*, std::less<>> by_name_;
    // The inlets a name's `sig` statements drive, fixed at the start: any
    // instance of that name has them driven.
    std::map<std::string, std::array<bool, 2>, std::less<>> driven_;
    std::int64_t starts_dropped_ = 0;
    std::int64_t started_by_deleted_ = 0;  // fogs started by instances deleted since
    std::int64_t refused_by_deleted_ = 0;  // and starts they refused
    // Real time: instances the audio thread deleted, to be freed elsewhere
    // (those the ring has no room for wait in the reserved graveyard).
    spsc_ring<made_instance, 256> deleted_;
    std::vector<made_instance> graveyard_;
    std::size_t routines_reserved_ = 0;
    std::mutex world_;  // made or freed off the audio thread: one at a time
    std::vector<std::pair<host::t_object*, instance*>> by_object_;  // sorted, for the threads of a batch
    int channels_ = 0;
    int batch_ = 1;  // vectors of a batch at most (1: vector by vector)

    std::vector<timed> events_;  // the score's, in time order
    std::size_t next_ = 0;       // first not yet applied
    std::size_t asked_ = 0;      // first whose sound is not yet asked for
    waiting_queue<timed> sent_;  // sent while running
    std::optional<std::int32_t> stop_;
    std::int32_t last_ = 0;
    std::int32_t bound_ = 0;

    load_queue loads_;
    std::optional<load_worker> worker_;  // when loading on another thread
    std::uint64_t next_load_ = 1;
    std::map<std::uint64_t, loaded_sound> ready_;
    std::optional<sound_feeder> feeder_;  // real time: the score's sounds after time 0
    bool blocked_ = false;                // real time: a due sound is not read yet

    std::vector<float> block_;   // the last vector or batch, interleaved
    std::size_t have_ = 0;       // frames of it to hand out
    std::size_t pos_ = 0;        // frames of it handed out
    std::int32_t frame_ = 0;     // first sample of the next vector
    std::int64_t handed_out_ = 0;
    double now_ms_ = 0.0;        // the time integer outlets give
    const statement* applying_ = nullptr;  // the statement being delivered, for console lines
    const std::string* applying_context_ = nullptr;  // its context, when made already
    std::string applying_text_;                      // else made here
    std::array<char, 320> vector_context_{};         // a perform routine's line's context
    mutable score_random sent_random_;     // A~B in sent lines: one sequence across them
    bool ended_ = false;
    bool cut_at_bound_ = false;
    std::string error_;
    std::string too_long_;
    std::set<std::string, std::less<>> freed_;
    spsc_ring<noted_fog, 64> live_notes_;  // real time: from the audio thread to drain_notes()
    std::vector<std::filesystem::path> included_;  // the files the score's statements come from
    const std::filesystem::path& file_of(int source) const {
        return source > 0 && static_cast<std::size_t>(source) <= included_.size() ? included_[source - 1] : score_file_;
    }  // buffers the score freed and did not load again  // the error of a session that reaches last_sample()
};

}  // namespace session
