// Sounds for the engine from memory: the page hands them in by name (a file
// the user picked, decoded by the browser), and `buffer NAME FILE` finds them
// by that name instead of reading a file.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "session/loader.h"

namespace web {

class memory_loader : public session::sound_loader {
public:
    // Room for a sound of `frames` frames of `channels` channels under `name`
    // (it replaces one of that name), to be filled by the caller; null when
    // the counts are out of range or there is no memory.
    float* add(const std::string& name, std::int32_t channels, float sample_rate, std::int32_t frames);
    void remove(const std::string& name);
    void clear() { sounds_.clear(); }

    session::result<session::sound_info> probe(const std::filesystem::path& file) override;
    session::result<session::sound> read(const std::filesystem::path& file) override;

private:
    const session::sound* find(const std::filesystem::path& file) const;
    std::map<std::string, session::sound, std::less<>> sounds_;
};

}  // namespace web
