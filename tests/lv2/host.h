// A small LV2 host on lilv for the tests: edor.lv2 loaded from the build
// tree, its worker run between blocks, MIDI events put at their frames.
#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2_test {

struct midi_event {
    std::int64_t frame;
    std::vector<std::uint8_t> bytes;
};

class world {
public:
    world();
    ~world();
    LilvWorld* get() const { return world_; }
    const LilvPlugin* plugin() const { return plugin_; }
    std::uint32_t map(const std::string& uri);
    const char* unmap(std::uint32_t id) const;
    const LV2_Feature* const* features() const { return features_.data(); }
    LV2_URID_Map* urid_map() const;

private:
    LilvWorld* world_;
    const LilvPlugin* plugin_ = nullptr;
    std::map<std::string, std::uint32_t> ids_;
    std::vector<std::string> uris_;
    struct feature_data;
    std::unique_ptr<feature_data> data_;
    std::vector<const LV2_Feature*> features_;
};

class plugin {
public:
    // Null instance() when the plugin refused to start.
    plugin(world& w, double rate);
    ~plugin();
    LilvInstance* instance() const { return instance_; }

    // `frames` frames in blocks of the sizes given, in turn; a block also
    // ends at each frame of `cuts`, where control `port` takes `values`.
    struct move {
        std::int64_t frame;
        std::uint32_t port;
        float value;
    };
    std::vector<float> render(std::int64_t frames, const std::vector<std::uint32_t>& blocks,
                              const std::vector<midi_event>& events, const std::vector<move>& moves = {});
    // A patch:Set of `property` to a string (or a path) value, at the next block.
    void set(const std::string& property, const std::string& value, bool path);

    LilvState* save();
    // Saved with lilv's map-path, for a state in `folder`.
    LilvState* save_into(const std::string& folder);
    void restore(const LilvState* s);
    float control(std::uint32_t port) const { return controls_[port]; }
    // Allocations and frees inside run(), so far.
    long run_allocations() const { return run_allocations_; }
    // The worker's next `answers` answers find the host's ring full.
    void refuse_answers(int answers) { refusals_ = answers; }

private:
    void run(std::uint32_t n);
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data);
    static const void* port_value_of(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data);

    world& world_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    LV2_Feature schedule_feature_{};
    std::vector<const LV2_Feature*> features_;
    std::deque<std::vector<char>> jobs_, answers_;
    std::vector<float> controls_;
    std::vector<float> left_, right_;
    std::vector<std::uint64_t> sequence_;  // the control port's buffer, 8-byte aligned
    std::size_t sequence_used_ = 0;
    long run_allocations_ = 0;
    int refusals_ = 0;
};

// Writes a format-0 Standard MIDI File of 500 ticks a beat at 120 beats a
// minute: a tick is a millisecond. Events at `ms` each.
struct timed_bytes {
    int ms;
    std::vector<std::uint8_t> bytes;
};
void write_midi_file(const std::string& path, const std::vector<timed_bytes>& events);

}  // namespace lv2_test
