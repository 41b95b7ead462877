#include "wasm/memory_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace web {

namespace {
// The longest sound the page may hand in: about 12 minutes of stereo at 44.1 kHz.
constexpr std::int64_t largest_float_count = std::int64_t{1} << 26;
}  // namespace

float* memory_loader::add(const std::string& name, std::int32_t channels, float sample_rate, std::int32_t frames) {
    if (name.empty() || channels < 1 || channels > 64 || frames < 0 || !(sample_rate > 0.0f) ||
        !std::isfinite(sample_rate) || std::int64_t{channels} * frames > largest_float_count)
        return nullptr;
    sounds_.erase(name);
    const std::size_t count = static_cast<std::size_t>(std::int64_t{channels} * frames);
    // The build has no exceptions: a vector that finds no memory aborts, and
    // so does the map's node after it. So ask malloc first, which says no
    // (null) instead, for the samples and a little room besides; the vector
    // then gets the room just freed.
    // (volatile: a compiler may drop an unused malloc and call it a success.)
    constexpr std::size_t room_besides = std::size_t{1} << 20;
    void* volatile room = std::malloc(count * sizeof(float) + room_besides);
    if (!room) return nullptr;
    std::free(room);
    session::sound s;
    s.channels = channels;
    s.sample_rate = sample_rate;
    s.samples.resize(count);
    session::sound& kept = sounds_[name] = std::move(s);
    return kept.samples.data();
}

void memory_loader::remove(const std::string& name) { sounds_.erase(name); }

// A score names a sound as written, resolved against its own folder; the
// page's sounds have no folder, so the last part of the path is the name.
const session::sound* memory_loader::find(const std::filesystem::path& file) const {
    if (auto it = sounds_.find(file.string()); it != sounds_.end()) return &it->second;
    if (auto it = sounds_.find(file.filename().string()); it != sounds_.end()) return &it->second;
    return nullptr;
}

session::result<session::sound_info> memory_loader::probe(const std::filesystem::path& file) {
    const session::sound* s = find(file);
    if (!s) return session::failure{file.string() + ": cannot read sound file: no sound of that name is loaded"};
    return session::sound_info{s->channels, s->sample_rate, s->frames()};
}

session::result<session::sound> memory_loader::read(const std::filesystem::path& file) {
    const session::sound* s = find(file);
    if (!s) return session::failure{file.string() + ": cannot read sound file: no sound of that name is loaded"};
    return *s;
}

}  // namespace web
