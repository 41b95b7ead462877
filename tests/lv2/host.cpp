/*
 * Loads the plugin's bundle through lilv and plays an instance block by block in one thread. The
 * world hands out URI ids and the features built on them; each plugin adds its own worker schedule
 * and owns the port buffers: port 0 takes the event sequence, 1 and 2 give the audio, and the rest
 * are float controls. Rendering fills the sequence, runs one block, then does the queued jobs and
 * hands back their answers before the next block. A property message waits in the same sequence
 * for the next render. The MIDI file writer stands apart and shares no state with the host.
 */
#include "host.h"

#include "realtime/counting.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace lv2_test {

namespace {

constexpr const char* plugin_uri = "urn:edor:instrument";
constexpr std::size_t sequence_bytes = 1 << 16;

}  // namespace

// The feature list points into these structs, so they must keep their addresses as long as any
// instance may use the features.
struct world::feature_data {
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Feature map_feature{}, unmap_feature{};
};

world::world() : world_(lilv_world_new()), data_(std::make_unique<feature_data>()) {
    // The bundle of the build tree alone, as LV2_PATH=build/lv2 finds it.
    std::string bundle = std::string("file://") + EDOR_LV2_BUNDLE + "/";
    LilvNode* b = lilv_new_uri(world_, bundle.c_str());
    lilv_world_load_specifications(world_);
    lilv_world_load_plugin_classes(world_);
    lilv_world_load_bundle(world_, b);
    lilv_node_free(b);
    LilvNode* uri = lilv_new_uri(world_, plugin_uri);
    // The plugin pointer belongs to the lilv world, so it is not freed here, while the URI node is
    // ours to free.
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (!plugin_) throw std::runtime_error("edor.lv2 is not in " + bundle);
    // The callbacks capture nothing, as C function pointers require; the world comes back through
    // the handle, so it must stay at its address.
    data_->map = {this, [](LV2_URID_Map_Handle h, const char* u) { return static_cast<world*>(h)->map(u); }};
    data_->unmap = {this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<world*>(h)->unmap(id); }};
    data_->map_feature = {LV2_URID__map, &data_->map};
    data_->unmap_feature = {LV2_URID__unmap, &data_->unmap};
    // LV2 ends a feature list with a null pointer, which the loop in the plugin constructor relies
    // on.
    features_ = {&data_->map_feature, &data_->unmap_feature, nullptr};
}

world::~world() { lilv_world_free(world_); }

LV2_URID_Map* world::urid_map() const { return &data_->map; }

// Ids count up from 1 in order of first use, since LV2 keeps 0 for no id. The same URI gets the
// same id again.
std::uint32_t world::map(const std::string& uri) {
    if (const auto it = ids_.find(uri); it != ids_.end()) return it->second;
    uris_.push_back(uri);
    return ids_[uri] = static_cast<std::uint32_t>(uris_.size());
}

// The inverse of map: id 1 is at index 0. Id 0 and ids not yet given out yield null.
const char* world::unmap(std::uint32_t id) const {
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
}

// The buffer is counted in 64-bit words for alignment: 65536 bytes make 8192 words.
plugin::plugin(world& w, double rate) : world_(w), sequence_(sequence_bytes / 8) {
    schedule_ = {this, schedule};
    schedule_feature_ = {LV2_WORKER__schedule, &schedule_};
    // Copies the world's features without their closing null, so that the schedule feature can
    // follow before a new null.
    for (const LV2_Feature* const* f = w.features(); *f; ++f) features_.push_back(*f);
    features_.push_back(&schedule_feature_);
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(w.plugin(), rate, features_.data());
    // A refused start leaves no ports or controls behind; the destructor checks for this too.
    if (!instance_) return;
    worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    const std::uint32_t ports = lilv_plugin_get_num_ports(w.plugin());
    // Sized once before connecting: the instance keeps pointers to the elements, so a later resize
    // would leave it with stale addresses.
    controls_.assign(ports, 0.0f);
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(w.plugin(), nullptr, nullptr, defaults.data());
    for (std::uint32_t p = 3; p < ports; ++p) controls_[p] = defaults[p];
    lilv_instance_connect_port(instance_, 0, sequence_.data());
    // Audio ports 1 and 2 are left out here because run connects them anew for each block.
    for (std::uint32_t p = 3; p < ports; ++p) lilv_instance_connect_port(instance_, p, &controls_[p]);
    lilv_instance_activate(instance_);
}

plugin::~plugin() {
    if (!instance_) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Called by the plugin to ask for work. The bytes are copied because the plugin's data need only
// last for this call; run does the job after the block.
LV2_Worker_Status plugin::schedule(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
    auto& self = *static_cast<plugin*>(h);
    const char* p = static_cast<const char*>(data);
    // The host's own queue is not the plugin's allocation.
    const bool was = std::exchange(edor_test::counting, false);
    self.jobs_.emplace_back(p, p + size);
    // Puts back the earlier value rather than true, so a call from outside a counted block does
    // not switch counting on.
    edor_test::counting = was;
    return LV2_WORKER_SUCCESS;
}

// Takes an answer from the worker and queues a copy for run to deliver. While refusals remain,
// each call uses one up and drops the answer with a no-space status.
LV2_Worker_Status plugin::respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
    auto& self = *static_cast<plugin*>(h);
    if (self.refusals_ > 0) {
        --self.refusals_;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    const char* p = static_cast<const char*>(data);
    self.answers_.emplace_back(p, p + size);
    return LV2_WORKER_SUCCESS;
}

void plugin::run(std::uint32_t n) {
    // A resize may move the samples, so both audio ports are connected again before each run.
    left_.resize(n);
    right_.resize(n);
    lilv_instance_connect_port(instance_, 1, left_.data());
    lilv_instance_connect_port(instance_, 2, right_.data());
    // Allocations and frees are summed, and only the growth during this block is added to the
    // running total.
    const long before = edor_test::allocations.load() + edor_test::frees.load();
    edor_test::counting = true;
    lilv_instance_run(instance_, n);
    edor_test::counting = false;
    run_allocations_ += edor_test::allocations.load() + edor_test::frees.load() - before;
    // The worker's jobs done at once, between blocks: a host's worker thread
    // may be later, never earlier.
    while (!jobs_.empty()) {
        // Moved out before the pop, so the bytes live through the call whatever is queued
        // meanwhile.
        std::vector<char> j = std::move(jobs_.front());
        jobs_.pop_front();
        worker_->work(lilv_instance_get_handle(instance_), respond, this, static_cast<std::uint32_t>(j.size()), j.data());
    }
    // Answers go back in order once the job queue is empty. Work that an answer asks for waits
    // until after the next block.
    while (!answers_.empty()) {
        std::vector<char> a = std::move(answers_.front());
        answers_.pop_front();
        worker_->work_response(lilv_instance_get_handle(instance_), static_cast<std::uint32_t>(a.size()), a.data());
    }
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
    // Leaves only the sequence's body header, so events already played are not seen again.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence_used_ = 0;
}

namespace {

void begin_sequence(std::vector<std::uint64_t>& buffer, world& w) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
    seq->atom.type = w.map(LV2_ATOM__Sequence);
    // An atom's size leaves out its own 8-byte header, so an empty sequence has size 8, not 16.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
}

// Appends an event of `type` holding `body`, at `frame`.
void append(std::vector<std::uint64_t>& buffer, std::int64_t frame, std::uint32_t type, const void* body,
            std::uint32_t size) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
    // The first event goes at byte 16, after the atom header and the sequence body's header.
    const std::uint32_t at = sizeof(LV2_Atom) + seq->atom.size;
    const std::uint32_t need = sizeof(LV2_Atom_Event) + size;
    // Checking the unpadded size is enough: the position and the buffer's length are both
    // multiples of 8, so the padding fits as well.
    if (at + need > buffer.size() * 8) throw std::runtime_error("the test's event buffer is full");
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(buffer.data()) + at);
    ev->time.frames = frame;
    ev->body.type = type;
    ev->body.size = size;
    std::memcpy(ev + 1, body, size);
    // Padding keeps the next event on 8 bytes: a 3-byte MIDI message needs 16 + 3 = 19 and takes
    // 24.
    seq->atom.size += lv2_atom_pad_size(need);
}

}  // namespace

// Frames count from the start of this call, and events and moves must each be sorted by frame. The
// block sizes are reused in turn, so the list must not be empty. The result is interleaved left
// and right.
std::vector<float> plugin::render(std::int64_t frames, const std::vector<std::uint32_t>& blocks,
                                  const std::vector<midi_event>& events, const std::vector<move>& moves) {
    std::vector<float> out;  // interleaved
    std::size_t next_event = 0, next_move = 0, block = 0;
    std::int64_t pos = 0;
    const std::uint32_t midi_type = world_.map(LV2_MIDI__MidiEvent);
    // A message left by set is kept, and MIDI events are appended after it.
    if (sequence_used_ == 0) begin_sequence(sequence_, world_);
    while (pos < frames) {
        std::int64_t n = std::min<std::int64_t>(blocks[block++ % blocks.size()], frames - pos);
        // Moves already due are taken first, so the next one lies ahead of pos and the cut below
        // leaves at least one frame. With blocks of 128 and a move at 200, the second block is 72
        // frames.
        while (next_move < moves.size() && moves[next_move].frame <= pos) {
            controls_[moves[next_move].port] = moves[next_move].value;
            ++next_move;
        }
        if (next_move < moves.size()) n = std::min(n, moves[next_move].frame - pos);
        while (next_event < events.size() && events[next_event].frame < pos + n) {
            const midi_event& e = events[next_event++];
            // Event times are relative to the block; an event exactly at pos + n waits for the
            // next one.
            append(sequence_, e.frame - pos, midi_type, e.bytes.data(), static_cast<std::uint32_t>(e.bytes.size()));
        }
        run(static_cast<std::uint32_t>(n));
        begin_sequence(sequence_, world_);
        for (std::int64_t i = 0; i < n; ++i) {
            out.push_back(left_[i]);
            out.push_back(right_[i]);
        }
        pos += n;
    }
    return out;
}

void plugin::set(const std::string& property, const std::string& value, bool path) {
    // Starts the sequence afresh, so a second set before any render replaces the first.
    begin_sequence(sequence_, world_);
    // An object of patch:Set: property (a URID) and value (a string or path).
    std::vector<char> body(sizeof(LV2_Atom_Object_Body));
    auto put_property = [&](std::uint32_t key, std::uint32_t type, const void* data, std::uint32_t size) {
        LV2_Atom_Property_Body p{key, 0, {size, type}};
        const std::size_t at = body.size();
        // The padding is zero-filled by the resize: a URID property is 16 + 4 = 20 bytes and takes
        // 24.
        body.resize(at + lv2_atom_pad_size(sizeof p + size));
        std::memcpy(body.data() + at, &p, sizeof p);
        std::memcpy(body.data() + at + sizeof p, data, size);
    };
    LV2_Atom_Object_Body head{0, world_.map(LV2_PATCH__Set)};
    std::memcpy(body.data(), &head, sizeof head);
    const std::uint32_t key = world_.map(property);
    put_property(world_.map(LV2_PATCH__property), world_.map(LV2_ATOM__URID), &key, sizeof key);
    put_property(world_.map(LV2_PATCH__value), world_.map(path ? LV2_ATOM__Path : LV2_ATOM__String), value.c_str(),
                 static_cast<std::uint32_t>(value.size() + 1));
    append(sequence_, 0, world_.map(LV2_ATOM__Object), body.data(), static_cast<std::uint32_t>(body.size()));
    // Tells render not to clear the sequence before its first block; run sets it back to 0.
    sequence_used_ = 1;
}

LilvState* plugin::save() { return save_into({}); }

// The caller frees the returned state. An empty folder is passed to lilv as null.
LilvState* plugin::save_into(const std::string& folder) {
    const char* dir = folder.empty() ? nullptr : folder.c_str();
    return lilv_state_new_from_instance(world_.plugin(), instance_, world_.urid_map(), nullptr, nullptr, nullptr, dir,
                                        port_value_of, this, 0, features_.data());
}

// Gives lilv a control's current value when saving. Unknown symbols fall to index 0 and, like the
// event and audio ports, return null with size and type untouched.
const void* plugin::port_value_of(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type) {
    auto value = [](const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type) -> const void* {
        auto& me = *static_cast<plugin*>(self);
        LilvNode* sym = lilv_new_string(me.world_.get(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(me.world_.plugin(), sym);
        lilv_node_free(sym);
        const std::uint32_t index = port ? lilv_port_get_index(me.world_.plugin(), port) : 0;
        if (index < 3 || index >= me.controls_.size()) return nullptr;
        *size = sizeof(float);
        *type = me.world_.map(LV2_ATOM__Float);
        return &me.controls_[index];
    };
    return value(symbol, self, size, type);
}

void plugin::restore(const LilvState* s) {
    auto value = [](const char* symbol, void* self, const void* v, std::uint32_t size, std::uint32_t) {
        auto& me = *static_cast<plugin*>(self);
        LilvNode* sym = lilv_new_string(me.world_.get(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(me.world_.plugin(), sym);
        lilv_node_free(sym);
        const std::uint32_t index = port ? lilv_port_get_index(me.world_.plugin(), port) : 0;
        // Values for ports that are not controls, or not the size of a float, are skipped; the
        // control keeps what it had.
        if (index >= 3 && index < me.controls_.size() && size == sizeof(float))
            std::memcpy(&me.controls_[index], v, sizeof(float));
    };
    lilv_state_restore(s, instance_, value, this, 0, features_.data());
}

// Events must be in time order, because each is stored as the unsigned distance from the one
// before.
void write_midi_file(const std::string& path, const std::vector<timed_bytes>& events) {
    std::vector<std::uint8_t> track;
    auto var = [&track](std::uint32_t v) {
        std::uint8_t b[5];
        int n = 0;
        // Seven bits a byte, low group first, then written in reverse: 200 gives 0x48 and 0x81,
        // stored as 0x81 0x48. Five bytes hold any 32-bit value.
        b[n++] = v & 0x7F;
        while (v >>= 7) b[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
        while (n) track.push_back(b[--n]);
    };
    int last = 0;
    for (const timed_bytes& e : events) {
        var(static_cast<std::uint32_t>(e.ms - last));
        last = e.ms;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    var(0);
    // The end-of-track event, which a track must close with.
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::ofstream f(path, std::ios::binary);
    auto be = [&f](std::uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    f.write("MThd", 4);
    be(6, 4);
    be(0, 2);
    be(1, 2);
    // With no tempo event a MIDI file plays at 120 beats a minute, 500 ms a beat, so 500 ticks
    // make one tick a millisecond.
    be(500, 2);
    f.write("MTrk", 4);
    // The length comes before the data, which is why the track is first built in memory.
    be(static_cast<std::uint32_t>(track.size()), 4);
    f.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

}  // namespace lv2_test
