// Outlets and the listeners the driver hangs on them.
#include <cstring>

#include "host/internal.h"

namespace host {

namespace {

// The object's state owns each outlet through a unique_ptr, so the raw pointer returned here stays
// valid while the vector grows. A null object, or one without state, gets null.
t_outlet* make_outlet(t_object* obj, bool is_signal) {
    if (!obj || !obj->o_state) return nullptr;
    auto out = std::make_unique<t_outlet>();
    out->owner = obj;
    out->is_signal = is_signal;
    obj->o_state->outlets.push_back(std::move(out));
    return obj->o_state->outlets.back().get();
}

}  // namespace

t_outlet* intout(t_object* obj) { return make_outlet(obj, false); }

t_outlet* outlet_new(t_object* obj, const char* type) {
    return make_outlet(obj, type && std::strcmp(type, "signal") == 0);
}

void call_listeners(t_outlet* out, std::int32_t value) {
    // By index: a listener may add listeners.
    for (std::size_t i = 0; i < out->listeners.size(); ++i) out->listeners[i](value);
}

// When hold_outlet_value() returns true, the call ends here and no listener hears the value.
void outlet_int(t_outlet* out, std::int32_t value) {
    if (!out || hold_outlet_value(out, value)) return;
    call_listeners(out, value);
}

int outlet_count(const t_object* obj) {
    return obj && obj->o_state ? static_cast<int>(obj->o_state->outlets.size()) : 0;
}

// Outlets are stored as made but numbered from the other end: with three, index 0 gives element 2,
// the last made, and index 2 gives element 0. A null object counts as zero outlets, so every index
// gives null.
t_outlet* outlet_at(const t_object* obj, int index) {
    const int n = outlet_count(obj);
    if (index < 0 || index >= n) return nullptr;
    return obj->o_state->outlets[static_cast<std::size_t>(n - 1 - index)].get();
}

bool outlet_is_signal(const t_outlet* out) { return out && out->is_signal; }

void listen(t_outlet* out, std::function<void(std::int32_t)> listener) {
    if (out && listener) out->listeners.push_back(std::move(listener));
}

}  // namespace host
