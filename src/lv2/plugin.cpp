// edor as an LV2 instrument: MIDI in, two channels out, a score for a program.
//
// run() steps the program's real-time engine in vectors of 64 whatever the
// block, the output one vector late (the reported latency), so that every
// event lands on its own sample as in `edor render --midi`. What must not
// happen on the audio thread goes to the worker: refilling the MIDI mapper's
// statement copies and freeing what came back, and making a new program (a
// score sent as a patch:Set, or a new sample), which work_response() puts in.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "lv2/program.h"

namespace cli {
std::string_view lv2_default_program();  // the tenor preset's program, built in
}

namespace lv2 {



namespace {

constexpr const char* plugin_uri = "urn:edor:instrument";
constexpr const char* program_uri = "urn:edor:instrument#program";
constexpr const char* sample_uri = "urn:edor:instrument#sample";

enum port : std::uint32_t { control, out_left, out_right, level, vowel, bandwidth, lowpass, spread, latency, voices, ports };

// The controls a player reaches for, as controllers on channel 1: the
// program's `midi cc` lines say what each does.
struct controller {
    port at;
    std::uint8_t number;
    float initial;  // sent only once it moves from here
};
constexpr std::array<controller, 4> controllers{{{vowel, 1, 0.0f}, {bandwidth, 71, 0.5f}, {lowpass, 74, 1.0f},
                                                  {spread, 10, 0.5f}}};

// The longest program a patch:Set may send (a preset is a few KiB).
constexpr std::size_t most_program_bytes = 1 << 16;

struct uris {
    LV2_URID midi_event, atom_object, atom_urid, patch_set, patch_property, patch_value, atom_string, atom_path, program, sample;
};

// What run() asks the worker for; a load carries the score's text (or none:
// the program's own) and the sample's path after it. A resend asks for the
// answers the host had no room for.
struct job {
    enum kind : std::uint32_t { service, load, resend } what;
    program* from;  // service: the program to tend; load: the one to replace, which the job owns
    std::uint32_t text_bytes;
    std::uint32_t sample_bytes;
    bool new_text;
    bool new_sample;
};
struct answer {
    job::kind what;
    program* made;  // load: the program to play, owned by the answer
};

struct instance {
    double rate = 48000.0;
    uris u{};
    const LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    std::array<void*, ports> at{};
    std::unique_ptr<program> playing;
    bool loading = false;       // a load is with the worker: silence meanwhile
    bool tending = false;       // a service job is with the worker
    std::int64_t frames = 0;    // handed to the host so far
    std::int64_t origin = 0;    // the frame the program's sample 0 belongs to
    std::int64_t taken = 0;     // MIDI messages the program has taken
    std::array<float, controllers.size()> sent{};
    std::int64_t since_asked = 0;  // frames since run last gave the worker a job
    // The worker's: answers whose respond the host refused (its ring was
    // full), kept until a resend delivers them.
    std::unique_ptr<program> unsent_program;
    bool unsent_service = false;
    std::vector<char> message = std::vector<char>(most_program_bytes);  // a load's job, written in run()
};

float* buffer(instance& in, port p) { return static_cast<float*>(in.at[p]); }

std::uint8_t controller_value(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * 127.0f), 0L, 127L));
}

void start_program(instance& in, std::unique_ptr<program> p) {
    in.playing = std::move(p);
    in.origin = in.frames;
    in.taken = 0;
    in.sent = {};
    for (std::size_t i = 0; i < controllers.size(); ++i) in.sent[i] = controllers[i].initial;
}

void render(instance& in, std::uint32_t n) {
    float* outs[2] = {buffer(in, out_left), buffer(in, out_right)};
    std::uint32_t done = 0;
    if (in.playing) {
        // The program's sample k sounds at frame origin + vector_size + k.
        const std::int64_t start = in.origin + vector_size;
        const auto pad = static_cast<std::uint32_t>(std::clamp<std::int64_t>(start - in.frames, 0, n));
        for (float* o : outs) std::fill(o, o + pad, 0.0f);
        done = pad;
        float* const from[2] = {outs[0] + pad, outs[1] + pad};
        done += static_cast<std::uint32_t>(in.playing->engine->process(std::span<float* const>(from, 2), n - pad));
    }
    for (float* o : outs) std::fill(o + done, o + n, 0.0f);
    if (const float g = buffer(in, level) ? *buffer(in, level) : 1.0f; g != 1.0f)
        for (float* o : outs) std::transform(o, o + n, o, [g](float s) { return s * g; });
    in.frames += n;
}

// A patch:Set of the program or the sample: to the worker, which owns the
// program until it answers.
void ask_load(instance& in, const LV2_Atom_Object* obj) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, in.u.patch_property, &property, in.u.patch_value, &value, 0);
    if (!property || property->type != in.u.atom_urid || !value) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    const bool text = key == in.u.program && value->type == in.u.atom_string;
    const bool sample = key == in.u.sample && value->type == in.u.atom_path;
    if ((!text && !sample) || in.loading || !in.playing || !in.schedule) return;
    // The job and the body in one message, in room made at the start.
    const std::uint32_t bytes = value->size;
    if (sizeof(job) + bytes > in.message.size()) return;
    const job j{job::load, in.playing.get(), text ? bytes : 0u, sample ? bytes : 0u, text, sample};
    std::memcpy(in.message.data(), &j, sizeof j);
    std::memcpy(in.message.data() + sizeof j, LV2_ATOM_BODY_CONST(value), bytes);
    if (in.schedule->schedule_work(in.schedule->handle, static_cast<std::uint32_t>(sizeof j + bytes),
                                   in.message.data()) != LV2_WORKER_SUCCESS)
        return;
    in.playing.release();  // the job's now
    in.loading = true;
    in.since_asked = 0;
}

std::string body_text(const char* p, std::uint32_t bytes) {
    std::string s(p, bytes);
    if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

// A program made again from another text or sample; when it is refused the
// one before comes back (`taken` false). Off the audio thread.
struct remade {
    std::unique_ptr<program> value;
    bool taken = false;
};
remade remake(std::unique_ptr<program> old, std::string text, std::filesystem::path sample, int rate) {
    made_program made = make_program(std::move(text), std::move(sample), rate);
    if (made.value) return {std::move(made.value), true};
    return {std::move(old), false};
}

bool usable_sample(const std::filesystem::path& p) {
    std::error_code ec;
    return p.is_absolute() && std::filesystem::is_regular_file(p, ec);
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh,
                       std::uint32_t size, const void* data) {
    auto& in = *static_cast<instance*>(h);
    if (size < sizeof(job)) return LV2_WORKER_ERR_UNKNOWN;
    job j;
    std::memcpy(&j, data, sizeof j);
    const auto answer_service = [&] {
        const answer a{job::service, nullptr};
        in.unsent_service = respond(rh, sizeof a, &a) != LV2_WORKER_SUCCESS;
    };
    const auto answer_load = [&](std::unique_ptr<program> made) {
        const answer a{job::load, made.get()};
        if (respond(rh, sizeof a, &a) == LV2_WORKER_SUCCESS)
            made.release();  // the answer's now
        else
            in.unsent_program = std::move(made);
    };
    if (j.what == job::resend) {
        if (in.unsent_service) answer_service();
        if (in.unsent_program) answer_load(std::move(in.unsent_program));
        return LV2_WORKER_SUCCESS;
    }
    if (j.what == job::service) {
        j.from->midi->service();
        j.from->engine->free_deleted();
        j.from->engine->drain_notes();
        answer_service();
        return in.unsent_service ? LV2_WORKER_ERR_NO_SPACE : LV2_WORKER_SUCCESS;
    }
    std::unique_ptr<program> old(j.from);
    const char* body = static_cast<const char*>(data) + sizeof j;
    std::string text = j.new_text ? body_text(body, j.text_bytes) : old->text;
    std::filesystem::path sample = j.new_sample ? std::filesystem::path(body_text(body, j.sample_bytes)) : old->sample;
    if (j.new_sample && !sample.empty() && !usable_sample(sample)) sample = old->sample;
    answer_load(remake(std::move(old), std::move(text), std::move(sample), static_cast<int>(in.rate)).value);
    return in.unsent_program ? LV2_WORKER_ERR_NO_SPACE : LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle h, std::uint32_t size, const void* data) {
    auto& in = *static_cast<instance*>(h);
    if (size < sizeof(answer)) return LV2_WORKER_ERR_UNKNOWN;
    answer a;
    std::memcpy(&a, data, sizeof a);
    if (a.what == job::service) {
        in.tending = false;
        return LV2_WORKER_SUCCESS;
    }
    in.loading = false;
    // The old program was freed by the worker; this one starts from sample 0.
    start_program(in, std::unique_ptr<program>(a.made));
    return LV2_WORKER_SUCCESS;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<const LV2_URID_Map*>(features[i]->data);
        if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule))
            schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    }
    if (!map || !schedule || rate < 1000.0 || rate > 384000.0) return nullptr;
    auto in = std::make_unique<instance>();
    in->rate = rate;
    in->map = map;
    in->schedule = schedule;
    auto urid = [map](const char* uri) { return map->map(map->handle, uri); };
    in->u = {urid(LV2_MIDI__MidiEvent), urid(LV2_ATOM__Object), urid(LV2_ATOM__URID), urid(LV2_PATCH__Set),   urid(LV2_PATCH__property), urid(LV2_PATCH__value),
             urid(LV2_ATOM__String),    urid(LV2_ATOM__Path),   urid(program_uri),         urid(sample_uri)};
    made_program made = make_program(std::string(cli::lv2_default_program()), {}, static_cast<int>(rate));
    if (!made.value) return nullptr;
    start_program(*in, std::move(made.value));
    return in.release();
}

void connect_port(LV2_Handle h, std::uint32_t p, void* data) {
    if (p < ports) static_cast<instance*>(h)->at[p] = data;
}

void run(LV2_Handle h, std::uint32_t n) {
    auto& in = *static_cast<instance*>(h);
    if (float* l = buffer(in, latency)) *l = static_cast<float>(vector_size);
    const auto* events = static_cast<const LV2_Atom_Sequence*>(in.at[control]);
    cli::midi_live* midi = in.playing ? in.playing->midi.get() : nullptr;
    if (midi) {
        if (const float* v = buffer(in, voices)) midi->limit_voices(static_cast<int>(std::lround(*v)));
        for (std::size_t i = 0; i < controllers.size(); ++i) {
            const float* at = buffer(in, controllers[i].at);
            if (!at) continue;
            const float v = *at;
            if (controller_value(v) == controller_value(in.sent[i])) continue;
            in.sent[i] = v;
            const std::uint8_t cc[3] = {0xB0, controllers[i].number, controller_value(v)};
            midi->take(0, cc);
        }
    }
    if (events) {
        LV2_ATOM_SEQUENCE_FOREACH(events, ev) {
            if (ev->body.type == in.u.midi_event && midi) {
                const auto frame = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ev->time.frames, 0, n));
                midi->take(frame, {static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), ev->body.size});
            } else if (ev->body.type == in.u.atom_object && ev->body.size >= sizeof(LV2_Atom_Object_Body)) {
                const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (obj->body.otype == in.u.patch_set) {
                    ask_load(in, obj);
                    midi = in.playing ? in.playing->midi.get() : nullptr;
                }
            }
        }
    }
    // Events land on frames counted from the program's sample 0.
    if (midi) midi->place(*in.playing->engine, in.frames - in.origin);
    render(in, n);
    // Tended a quarter of a second apart at least, or at once when MIDI came.
    // An answer may have found no room with the host: after a quarter of a
    // second without one, the worker is asked for it again.
    in.since_asked += n;
    const auto quarter = static_cast<std::int64_t>(in.rate / 4);
    const auto ask = [&](const job& j) {
        if (in.schedule->schedule_work(in.schedule->handle, sizeof j, &j) != LV2_WORKER_SUCCESS) return false;
        in.since_asked = 0;
        return true;
    };
    if ((in.loading || in.tending) && in.since_asked >= quarter) ask(job{job::resend, nullptr, 0, 0, false, false});
    if (in.playing && !in.tending) {
        const std::int64_t taken = in.playing->midi->taken();
        if ((taken != in.taken || in.since_asked >= quarter) &&
            ask(job{job::service, in.playing.get(), 0, 0, false, false})) {
            in.tending = true;
            in.taken = taken;
        }
    }
}

void cleanup(LV2_Handle h) { std::unique_ptr<instance> gone(static_cast<instance*>(h)); }

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, std::uint32_t,
                      const LV2_Feature* const* features) {
    auto& in = *static_cast<instance*>(h);
    if (!in.playing) return LV2_STATE_ERR_UNKNOWN;
    const std::string& text = in.playing->text;
    store(sh, in.u.program, text.c_str(), text.size() + 1, in.u.atom_string,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (in.playing->sample.empty()) return LV2_STATE_SUCCESS;
    const LV2_State_Map_Path* paths = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath))
            paths = static_cast<const LV2_State_Map_Path*>(features[i]->data);
    if (!paths) return LV2_STATE_ERR_NO_FEATURE;
    char* abstract = paths->abstract_path(paths->handle, in.playing->sample.c_str());
    if (!abstract) return LV2_STATE_ERR_UNKNOWN;
    store(sh, in.u.sample, abstract, std::strlen(abstract) + 1, in.u.atom_path, LV2_STATE_IS_POD);
    std::free(abstract);
    return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, std::uint32_t,
                         const LV2_Feature* const* features) {
    auto& in = *static_cast<instance*>(h);
    if (!in.playing) return LV2_STATE_ERR_UNKNOWN;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    std::string text = in.playing->text;
    if (const void* v = retrieve(sh, in.u.program, &size, &type, &flags); v && type == in.u.atom_string)
        text = body_text(static_cast<const char*>(v), static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 24)));
    std::filesystem::path sample;
    if (const void* v = retrieve(sh, in.u.sample, &size, &type, &flags); v && type == in.u.atom_path) {
        const LV2_State_Map_Path* paths = nullptr;
        for (int i = 0; features && features[i]; ++i)
            if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath))
                paths = static_cast<const LV2_State_Map_Path*>(features[i]->data);
        if (!paths) return LV2_STATE_ERR_NO_FEATURE;
        char* absolute = paths->absolute_path(paths->handle, body_text(static_cast<const char*>(v),
                                                                      static_cast<std::uint32_t>(size)).c_str());
        if (absolute) {
            sample = absolute;
            std::free(absolute);
        }
        if (!usable_sample(sample)) sample.clear();
    }
    remade made = remake(std::move(in.playing), std::move(text), std::move(sample), static_cast<int>(in.rate));
    if (made.value) start_program(in, std::move(made.value));
    return made.taken ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

const void* extension_data(const char* uri) {
    static const LV2_Worker_Interface worker{work, work_response, nullptr};
    static const LV2_State_Interface state{save, restore};
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
    if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor{plugin_uri, instantiate, connect_port, nullptr, run, nullptr, cleanup, extension_data};

}  // namespace

}  // namespace lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &lv2::descriptor : nullptr;
}
