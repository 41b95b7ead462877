#include "cli/midi_input.h"

#include <algorithm>

#include "midi/mapping.h"
#include "midi/patch.h"
#include "midi/smf.h"

namespace cli {

std::optional<std::string> add_midi(parsed_score& parsed, const std::filesystem::path& midi_file) {
    midi::patch_reading patch = midi::read_patch(parsed.value);
    if (!patch.errors.empty()) {
        parsed.errors.insert(parsed.errors.end(), patch.errors.begin(), patch.errors.end());
        std::stable_sort(parsed.errors.begin(), parsed.errors.end(),
                         [](const parse_error& a, const parse_error& b) { return a.line < b.line; });
    }
    if (midi_file.empty()) return std::nullopt;
    const result<midi::midi_file> file = midi::read_midi_file(midi_file);
    if (!file) return file.error();
    if (parsed.errors.empty()) midi::add_to_score(parsed.value, patch.value, *file);
    return std::nullopt;
}

}  // namespace cli
