/*
 * Takes the host's console lines to Pd, at once in message context, or through a fixed array while
 * the current scope belongs to a perform routine. The scope objects set the owner and the context
 * that the sink reads for each line. A flush then prints the array in order of arrival.
 */
#include "pd/console.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace edor_pd {

namespace {

// Fixed, so a perform routine's line costs a copy and nothing else.
struct queued_line {
    const t_object* who;
    host::line_kind kind;
    int length;
    char text[1024];
};

constexpr std::size_t queue_capacity = 256;
std::array<queued_line, queue_capacity> queue;
std::size_t queued = 0;

// Pd runs messages and DSP on one thread.
const t_object* current_who = nullptr;
bool current_in_perform = false;

void print(const t_object* who, host::line_kind kind, const char* text, int length) {
    if (kind == host::line_kind::error)
        pd_error(who, "%.*s", length, text);
    else
        post("%.*s", length, text);
}

void sink(host::line_kind kind, std::string_view text) {
    // A line over 1024 bytes is cut, in both contexts. The length travels with the text, so no
    // terminating zero is stored.
    const int length = static_cast<int>(std::min(text.size(), sizeof(queued_line::text)));
    if (!current_in_perform) {
        print(current_who, kind, text.data(), length);
        return;
    }
    if (queued == queue_capacity) return;  // more than a tick can show; the rest is lost
    queued_line& q = queue[queued++];
    q.who = current_who;
    q.kind = kind;
    q.length = length;
    std::memcpy(q.text, text.data(), static_cast<std::size_t>(length));
    later();
}

}  // namespace

void console_setup() { host::set_console_sink(sink); }

console_scope::console_scope(const t_object* who, bool in_perform)
    : outer_who_(current_who), outer_in_perform_(current_in_perform) {
    current_who = who;
    current_in_perform = in_perform;
}

// Puts the outer values back, so nested scopes must end in the reverse order of their start.
console_scope::~console_scope() {
    current_who = outer_who_;
    current_in_perform = outer_in_perform_;
}

void console_flush() {
    const std::size_t n = queued;
    // Reset before printing, so a flush nested in a print would find nothing to repeat.
    queued = 0;
    for (std::size_t i = 0; i < n; ++i) print(queue[i].who, queue[i].kind, queue[i].text, queue[i].length);
}

}  // namespace edor_pd
