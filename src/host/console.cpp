// The console: one line per post or error, to the sink, a capture or a hold.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/internal.h"

namespace host {

namespace {

constexpr std::size_t line_capacity = 1024;  // with the terminating zero
// Lines and outlet values share this room, per thread; what comes after the 64th is dropped until
// the outermost console_hold ends.
constexpr int held_capacity = 64;

console_state& the_console() { return here().console; }

// A line, or a value an outlet sent (outlet not null) while held.
struct held_line {
    line_kind kind;
    void (*call)();  // a call kept for later, else a line or an outlet's value
    t_outlet* outlet;
    std::int32_t value;
    std::size_t length;
    char text[line_capacity];
};

// Fixed, so holding a line allocates nothing.
thread_local int hold_depth = 0;
thread_local int held_count = 0;
thread_local held_line held[held_capacity];

void deliver(line_kind kind, std::string_view text);

// Where this thread's lines go instead, while a hold_in lives.
thread_local held_store* redirect = nullptr;

// A hold_in wins over a console_hold, and without either the line goes straight to deliver. With
// the hold full, the line is dropped rather than delivered ahead of the earlier ones.
void emit(line_kind kind, std::string_view text) {
    if (redirect) {
        keep(*redirect, kind, nullptr, 0, text);
        return;
    }
    if (hold_depth > 0) {
        if (held_count < held_capacity) {
            held_line& h = held[held_count++];
            h.kind = kind;
            h.call = nullptr;
            h.outlet = nullptr;
            // The stored text has no terminating zero; length alone says where it ends.
            h.length = std::min(text.size(), line_capacity - 1);
            std::memcpy(h.text, text.data(), h.length);
        }
        return;
    }
    deliver(kind, text);
}

void vemit(line_kind kind, const char* fmt, va_list ap) {
    char line[line_capacity];
    // vsnprintf returns the length the whole text would have had, not what it wrote, so the result
    // is clamped: a line of 1500 characters gives 1500 and is sent as its first 1023.
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    if (n < 0) return;
    emit(kind, std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
}

}  // namespace

struct console_capture::impl {
    mutable std::mutex mutex;
    std::vector<line> lines;
    // The destructor may run while the thread is in another world, so the console to leave is
    // remembered here.
    console_state* console;  // of the world it was made in
};

namespace {

// The newest capture takes the line alone; older captures and the sink do not see it. The mutex is
// held through the call, so lines from several threads arrive one at a time.
void deliver(line_kind kind, std::string_view text) {
    console_state& c = the_console();
    std::lock_guard lock(c.mutex);
    if (!c.captures.empty()) {
        const capture_target& t = c.captures.back();
        t.add(t.target, kind, text);
        return;
    }
    if (c.sink) {
        c.sink(kind, text);
        return;
    }
    // The view need not end in a zero, hence the explicit length.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace

void post(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vemit(line_kind::post, fmt, ap);
    va_end(ap);
}

void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vemit(line_kind::error, fmt, ap);
    va_end(ap);
}

void set_console_sink(console_sink sink) {
    console_state& c = the_console();
    std::lock_guard lock(c.mutex);
    c.sink = std::move(sink);
}

console_capture::console_capture() : impl_(std::make_unique<impl>().release()) {
    console_state& c = the_console();
    // Set before the capture is listed, as another thread may deliver to it from then on. Delivery
    // locks the console's mutex first and the capture's second.
    impl_->console = &c;
    std::lock_guard lock(c.mutex);
    c.captures.push_back({this, impl_, [](void* target, line_kind kind, std::string_view text) {
                              impl* i = static_cast<impl*>(target);
                              std::lock_guard capture_lock(i->mutex);
                              i->lines.push_back({kind, std::string(text)});
                          }});
}

console_capture::~console_capture() {
    {
        // deliver adds lines while holding this mutex, so once the capture is off the list no
        // thread can still be writing to impl_, and it can be freed.
        console_state& c = *impl_->console;
        std::lock_guard lock(c.mutex);
        std::erase_if(c.captures, [this](const capture_target& t) { return t.owner == this; });
    }
    std::unique_ptr<impl> owned(impl_);
}

std::vector<console_capture::line> console_capture::lines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

std::vector<std::string> console_capture::texts() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    out.reserve(impl_->lines.size());
    for (const line& l : impl_->lines) out.push_back(l.text);
    return out;
}

void console_capture::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->lines.clear();
}

// True means the value was taken over, even if there was no room to keep it; false means nothing
// is held on this thread and the caller has to pass it on itself.
bool hold_outlet_value(t_outlet* out, std::int32_t value) {
    if (redirect) {
        keep(*redirect, line_kind::post, out, value, {});
        return true;
    }
    if (hold_depth == 0) return false;
    if (held_count < held_capacity) {
        held_line& h = held[held_count++];
        h.call = nullptr;
        h.outlet = out;
        h.value = value;
    }
    return true;
}

console_hold::console_hold() { ++hold_depth; }

// Holds nest, and just the outermost one delivers. Lines and outlet values go out in the order
// they were kept, on this thread.
console_hold::~console_hold() {
    if (--hold_depth > 0) return;
    const int n = held_count;
    held_count = 0;
    for (int i = 0; i < n; ++i) {
        if (held[i].outlet)
            call_listeners(held[i].outlet, held[i].value);
        else
            deliver(held[i].kind, std::string_view(held[i].text, held[i].length));
    }
}

// Room for a few lines per object and vector of a batch, in one pool: a
// perform routine prints only when something is wrong, and then once.
struct held_store::impl {
    struct item {
        line_kind kind;
        void (*call)();  // a call kept for later, else a line or an outlet's value
        t_outlet* outlet;
        std::int32_t value;
        std::uint32_t text_at;
        std::uint32_t length;
    };
    static constexpr int capacity = 256;
    static constexpr std::size_t text_room = 16 * 1024;
    int count = 0;
    std::size_t text_used = 0;
    int vectors = 0;  // marks made
    // ends[j] is the item count when vector j was finished, so vector j's items run from ends[j -
    // 1] (0 for the first vector) up to ends[j].
    std::array<int, max_dsp_batch> ends{};
    std::array<item, capacity> items{};
    std::array<char, text_room> text{};

    // The next item, or null past the room.
    item* add(std::string_view line) {
        // text_used never passes text_room, so the subtraction cannot wrap. A line that does not
        // fit is refused whole, and a shorter one after it may still get in.
        if (count == capacity || line.size() > text_room - text_used) return nullptr;
        item& it = items[static_cast<std::size_t>(count++)];
        it = {line_kind::post, nullptr, nullptr, 0, static_cast<std::uint32_t>(text_used),
              static_cast<std::uint32_t>(line.size())};
        if (!line.empty()) std::memcpy(text.data() + text_used, line.data(), line.size());  // an outlet's value has no text, nor data
        text_used += line.size();
        return &it;
    }
    void deliver_items(int first, int last) const {
        for (int i = first; i < last; ++i) {
            const item& h = items[static_cast<std::size_t>(i)];
            if (h.call)
                h.call();
            else if (h.outlet)
                call_listeners(h.outlet, h.value);
            else
                deliver(h.kind, std::string_view(text.data() + h.text_at, h.length));
        }
    }
};

held_store::held_store() : impl_(std::make_unique<impl>()) {}

held_store::~held_store() = default;

// Cuts text at 1023 characters, as a console_hold does. Without room the item is dropped and the
// caller is not told.
void keep(held_store& store, line_kind kind, t_outlet* outlet, std::int32_t value, std::string_view text) {
    held_store::impl::item* h = store.impl_->add(text.substr(0, std::min(text.size(), line_capacity - 1)));
    if (!h) return;
    h->kind = kind;
    h->outlet = outlet;
    h->value = value;
}

void held_store::release() {
    const int n = impl_->count;
    // clear resets the counters and leaves the items and their text in place, so deliver_items can
    // still read the first n.
    clear();
    impl_->deliver_items(0, n);
}

void held_store::end_vector() {
    if (impl_->vectors < max_dsp_batch) impl_->ends[static_cast<std::size_t>(impl_->vectors++)] = impl_->count;
}

void held_store::release(int vector) {
    if (vector < 0 || vector >= impl_->vectors) return;
    // If vector 0 kept two items and vector 1 three, ends holds 2 and 5, and release(1) delivers
    // items 2 to 4. The items stay until clear.
    const int first = vector == 0 ? 0 : impl_->ends[static_cast<std::size_t>(vector - 1)];
    impl_->deliver_items(first, impl_->ends[static_cast<std::size_t>(vector)]);
}

void held_store::clear() {
    impl_->count = 0;
    impl_->text_used = 0;
    impl_->vectors = 0;
}

// Under a hold_in the call takes an item with no text, and so runs in its place among the object's
// lines and outlet values when they are released.
void in_chain_order(void (*fn)()) {
    if (!redirect) {
        fn();
        return;
    }
    if (held_store::impl::item* h = redirect->impl_->add({})) h->call = fn;
}

// Remembers the store in force before, so that holds can nest; each must end on the thread that
// made it, innermost first.
hold_in::hold_in(held_store& store) : previous_(redirect) { redirect = &store; }

hold_in::~hold_in() { redirect = previous_; }

}  // namespace host
