#include "osc/commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "session/score.h"

namespace osc {

namespace {

using session::failure;
namespace fs = std::filesystem;

constexpr long longest_served_ms = 60000;

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A word must stay one word of one line, and must not change what the
// statement means around it: no blanks, no comment, no line end, no "K:".
std::string bad_word(std::string_view w) {
    // The result is the complaint itself; an empty string means the word is fine.
    if (w.empty()) return "empty word";
    for (char c : w) {
        // Without the cast, bytes of UTF-8 text above 127 could be negative where char is signed,
        // and would be refused as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 127) return "bad word " + in_quotes(w) + ": a word cannot contain blanks or control characters";
        if (c == '#' || c == ';') return "bad word " + in_quotes(w) + ": a word cannot contain \"#\" or \";\"";
    }
    if (w.back() == ':') return "bad word " + in_quotes(w) + ": a word cannot end in \":\" (the address names the inlet)";
    return {};
}

// One or two digits, so "3" and "12" pass while "100" and "-1" do not.
bool is_inlet(std::string_view s) {
    if (s.empty() || s.size() > 2) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A built-in sound asked over the network is held to a minute of one
// channel's worth of samples: a score may make ten minutes of 16 channels,
// a stranger may not.
std::string too_big(const std::vector<std::string>& words) {
    if (words.size() < 3 || (words[1] != "sine" && words[1] != "noise")) return {};
    // words[0] is the buffer's name and words[1] the kind; a sine has one more word before its
    // length than noise has.
    const std::size_t ms_at = words[1] == "sine" ? 3 : 2;
    if (ms_at >= words.size()) return {};
    const double ms = std::strtod(words[ms_at].c_str(), nullptr);
    const double ch = ms_at + 1 < words.size() ? std::strtod(words[ms_at + 1].c_str(), nullptr) : 1.0;
    // Length times channels is what counts: 30000 ms on 2 channels is exactly 60000 and passes, on
    // 3 channels it is 90000 and is refused. A missing channel word counts as 1.
    if (ms * std::max(ch, 1.0) > longest_served_ms)
        return "a built-in sound sent to the server lasts at most " + std::to_string(longest_served_ms / 1000) +
               " s times its channels";
    return {};
}

}  // namespace

std::string float_word(float v) {
    char text[32];
    // Gives the shortest digits that read back as the same float. 7 comes out as "7" and gets ".0"
    // below; 1e+10 has its "e" and stays.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    std::string w(text, ec == std::errc() ? end : text);
    // "7" would be an integer: a float keeps a point.
    if (w.find_first_of(".en") == std::string::npos) w += ".0";
    return w;
}

session::result<std::string> word_of(const argument& a) {
    switch (a.type) {
        case 'i': return std::to_string(a.i);
        case 'h':
            // An 'h' argument carries 64 bits, so 2147483648 is refused here instead of being cut
            // later.
            if (a.i < std::numeric_limits<std::int32_t>::min() || a.i > std::numeric_limits<std::int32_t>::max())
                return failure{"bad argument " + std::to_string(a.i) + ": beyond a 32-bit integer"};
            return std::to_string(a.i);
        case 'f':
            if (!std::isfinite(a.f)) return failure{"bad argument: not a finite number"};
            // Narrowed first so that the digits are sought for a float: 0.1 sent as a float gives
            // "0.1", where its double value would give 0.10000000149011612.
            return float_word(static_cast<float>(a.f));
        case 'd': {
            // A score's words are read as 32-bit floats too; a time or a ramp
            // in double keeps all its digits.
            if (!std::isfinite(a.f)) return failure{"bad argument: not a finite number"};
            std::string w = session::shortest(a.f);
            if (w.find_first_of(".en") == std::string::npos) w += ".0";
            return w;
        }
        case 's':
        case 'S':
            // Text goes into the line as it is, without quotes, so it has to pass as one word.
            if (std::string e = bad_word(a.s); !e.empty()) return failure{e};
            return a.s;
        default:
            return failure{std::string("bad argument type '") + a.type + "': only int, float, string and symbol"};
    }
}

// Resolves a requested file and returns its full path only if it lies below `sounds`. That folder
// must itself be canonical and have no trailing slash, or the comparison with the resolved path
// would fail for files inside it.
session::result<fs::path> confine(const fs::path& sounds, std::string_view file) {
    const fs::path asked{std::string(file)};
    for (const fs::path& part : asked)
        if (part == "..") return failure{in_quotes(file) + ": a sound file path cannot contain \"..\""};
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist, so a missing file is not
    // reported here.
    const fs::path full = fs::weakly_canonical(asked.is_absolute() ? asked : sounds / asked, ec);
    if (ec) return failure{in_quotes(file) + ": " + ec.message()};
    // Links are resolved: one that leads out of the folder is outside it.
    const auto [end, rest] = std::mismatch(sounds.begin(), sounds.end(), full.begin(), full.end());
    // Whole path components are compared, not characters: with /a/sounds as the folder,
    // /a/sounds2/x.wav is outside. Nothing left over in `full` means the folder itself was asked
    // for, which is no file.
    if (end != sounds.end() || rest == full.end())
        return failure{in_quotes(file) + ": outside the sounds folder " + sounds.string()};
    return full;
}

session::result<command> to_command(const message& m, const fs::path& sounds) {
    const std::string_view address = m.address;
    if (!address.starts_with(root)) return failure{"unknown address (addresses start with /edor/)"};
    std::vector<std::string> words;
    for (const argument& a : m.args) {
        session::result<std::string> w = word_of(a);
        if (!w) return failure{w.error()};
        words.push_back(std::move(*w));
    }
    const std::string_view path = address.substr(root.size());
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    const std::string_view inner = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (slash != std::string_view::npos && (inner.empty() || inner.find('/') != std::string_view::npos))
        return failure{"unknown address"};

    auto joined = [&](std::string head, std::size_t from = 0) {
        for (std::size_t k = from; k < words.size(); ++k) head += " " + words[k];
        return head;
    };
    command c;
    if (slash == std::string_view::npos) {
        if (name == "status" || name == "quit") {
            if (!words.empty()) return failure{"takes no arguments"};
            c.kind = name == "status" ? command_kind::status : command_kind::quit;
            return c;
        }
        if (name == "notify") {
            if (m.args.size() != 1 || m.args[0].type != 'i' || (m.args[0].i != 0 && m.args[0].i != 1))
                return failure{"takes 1 or 0"};
            c.kind = command_kind::notify;
            c.on = m.args[0].i == 1;
            return c;
        }
        if (name == "sync") {
            if (m.args.size() != 1 || m.args[0].type != 'i') return failure{"takes an integer id"};
            c.kind = command_kind::sync;
            c.id = static_cast<std::int32_t>(m.args[0].i);
            return c;
        }
        if (name == "new") {
            c.line = joined("new");
        } else if (name == "delete") {
            c.line = joined("delete");
        } else if (name == "buffer") {
            if (std::string e = too_big(words); !e.empty()) return failure{e};
            if (words.size() >= 2 && words[1] != "sine" && words[1] != "noise") {
                session::result<fs::path> file = confine(sounds, words[1]);
                if (!file) return failure{file.error()};
                if (std::string e = bad_word(file->string()); !e.empty())
                    return failure{in_quotes(file->string()) + ": a sound file path cannot contain blanks"};
                words[1] = file->string();
            }
            c.line = joined("buffer");
        } else if (name == "free") {
            c.line = joined("free");
        } else if (name.empty() || name == "end" || name == "sig") {
            return failure{"unknown address"};
        } else {
            if (std::string e = bad_word(name); !e.empty()) return failure{e};
            c.line = joined(std::string(name));
        }
        return c;
    }
    if (std::string e = bad_word(name); !e.empty()) return failure{e};
    if (name == "new" || name == "buffer" || name == "free" || name == "status" || name == "notify" ||
        name == "quit" || name == "delete" || name == "end" || name == "sync")
        return failure{"unknown address"};
    if (inner == "sig") {
        c.line = joined(std::string(name) + " sig");
    } else if (is_inlet(inner)) {
        c.line = joined(std::string(name) + " " + std::string(inner) + ":");
    } else {
        return failure{"unknown address"};
    }
    return c;
}

}  // namespace osc
