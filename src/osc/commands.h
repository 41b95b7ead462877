// The address space: each OSC message becomes a statement of the score's
// grammar ("edor transp 1.5", "edor 2: 100", "buffer s2 sine 440 100") or a
// request to the server itself. The statement is then checked by the score's
// own parser, so a message means what the same line means in a score.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "osc/packet.h"
#include "session/result.h"

namespace osc {

enum class command_kind {
    statement,  // `line` goes to the engine
    status,     // reply /edor/status.reply
    notify,     // `on`: the sender hears outlets and console lines, or no more
    quit,
    sync,       // `id`: reply /edor/synced ID once everything sent before has taken effect
};

struct command {
    command_kind kind = command_kind::statement;
    std::string line;  // statement: the score's words, without a time
    bool on = false;   // notify
    std::int32_t id = 0;  // sync
};

// Every address starts with this.
inline constexpr std::string_view root = "/edor/";

// The command a message asks for, or why it is refused (the reason of a
// /edor/fail reply). A sound file of /edor/buffer must lie below `sounds`
// (an absolute, canonical folder); the line names it by its canonical path.
session::result<command> to_command(const message& m, const std::filesystem::path& sounds);

// The canonical path of `file` (relative to `sounds`, or absolute), or why it
// is refused: a ".." part, a path outside `sounds`, a link leading out of it.
session::result<std::filesystem::path> confine(const std::filesystem::path& sounds, std::string_view file);

// An argument as a score word that the host types the same way: "7" for an
// int, "0.5" or "7.0" for a float, the text of a string or symbol.
session::result<std::string> word_of(const argument& a);

// The shortest word the host reads as the float `v` ("0.1", "7.0", "1e-05").
std::string float_word(float v);

}  // namespace osc
