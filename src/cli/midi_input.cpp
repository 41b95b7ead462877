/*
 * Joins a parsed score with its MIDI file; when that file cannot be read the midi lines are still
 * read, and the file's error is returned.
 */
#include "cli/midi_input.h"

#include "midi/mapping.h"
#include "midi/smf.h"

namespace cli {

std::optional<std::string> add_midi(parsed_score& parsed, const std::filesystem::path& midi_file) {
    if (midi_file.empty()) {
        midi::add_midi(parsed, nullptr);
        return std::nullopt;
    }
    const result<midi::midi_file> file = midi::read_midi_file(midi_file);
    midi::add_midi(parsed, file ? &*file : nullptr);
    if (!file) return file.error();
    return std::nullopt;
}

}  // namespace cli
