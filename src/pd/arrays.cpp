#include "pd/arrays.h"

#include <algorithm>
#include <vector>

namespace edor_pd {

namespace {

struct mirror {
    host::t_symbol* name;             // the host's symbol
    t_symbol* pd_name;                // Pd's symbol of the same text
    t_garray* array = nullptr;        // the array mirrored, null when none
    t_word* vec = nullptr;            // its words and size when last mirrored
    int frames = 0;
    host::t_buffer* buffer = nullptr; // the mirror, bound to name while array lives
    int cursor = 0;                   // where the running refresh goes on
    std::int32_t dblclicks = 0;
    const t_garray* refused = nullptr;  // an array of another template (told once)
};

std::vector<mirror> mirrors;  // one per host symbol, in the order made
double last_tick = -1;

t_garray* direct_array(const t_symbol* s) {
    t_pd* thing = s->s_thing;
    return thing && *thing == garray_class ? reinterpret_cast<t_garray*>(thing) : nullptr;
}

// A name bound to several objects: only pd_findbyclass can search it, and it
// warns each time two arrays share the name, as Pd's own objects do when they
// look an array up. So only a thorough sync searches.
bool shared(const t_symbol* s) { return s->s_thing && !direct_array(s); }

void copy(mirror& m, int first, int count) {
    if (count <= 0 || !m.vec) return;
    host::buffer_write(m.buffer, first, &m.vec[first].w_float, sizeof(t_word), count);
}

void drop(mirror& m) {
    if (m.buffer) host::buffer_delete(m.name->s_name);
    m.buffer = nullptr;
    m.array = nullptr;
    m.vec = nullptr;
    m.frames = 0;
}

// The buffer record stays the same through every change of the array, even
// when the array is deleted and made again (the host then binds the emptied
// record anew), so the object's binding never goes stale.
void sync_one(mirror& m, bool thorough) {
    if (shared(m.pd_name) && !thorough) return;
    t_garray* a = direct_array(m.pd_name);
    if (!a && m.pd_name->s_thing) a = reinterpret_cast<t_garray*>(pd_findbyclass(m.pd_name, garray_class));
    int frames = 0;
    t_word* vec = nullptr;
    if (a && a == m.refused) a = nullptr;
    if (a && !garray_getfloatwords(a, &frames, &vec)) {
        m.refused = a;  // Pd has said why
        a = nullptr;
    }
    if (!a) return drop(m);

    // Pd changes its rate only with the DSP restarting, never inside a tick.
    const float sr = sys_getsr();
    if (m.buffer) m.buffer->b_sr = sr;
    if (!m.buffer) {
        m.buffer = host::buffer_new(m.name->s_name, 1, frames, sr);
        if (!m.buffer) return drop(m);
        m.dblclicks = m.buffer->b_dblclicks;
    } else if (a != m.array || frames != m.frames || vec != m.vec) {
        host::buffer_resize(m.buffer, 1, frames);
        if (m.buffer->b_size != frames) return drop(m);  // no memory for the new size
    } else {
        return;
    }
    garray_usedindsp(a);  // a resize restarts the DSP, and this sync runs before the next tick
    m.array = a;
    m.vec = vec;
    m.frames = frames;
    m.cursor = 0;
    copy(m, 0, frames);
}

// The array still has the words that were mirrored: safe to read them.
bool unchanged(mirror& m, t_garray* a) {
    if (a != m.array) return false;
    int frames = 0;
    t_word* vec = nullptr;
    return garray_getfloatwords(a, &frames, &vec) && frames == m.frames && vec == m.vec;
}

}  // namespace

void arrays_sync(bool thorough) {
    const std::size_t known = mirrors.size();
    if (host::symbol_count() > known) {
        for (host::t_symbol* s : host::symbols_since(known)) mirrors.push_back({s, gensym(s->s_name)});
    }
    for (mirror& m : mirrors) sync_one(m, thorough);
}

void arrays_refresh_all() {
    // Every instance's dsp method asks; once per DSP start is enough.
    static double last = -1;
    const double now = clock_getlogicaltime();
    if (now == last) return;
    last = now;
    for (mirror& m : mirrors)
        if (m.array) copy(m, 0, m.frames);
}

void arrays_refresh(std::string_view name) {
    for (mirror& m : mirrors)
        if (m.array && name == m.name->s_name) copy(m, 0, m.frames);
}

void arrays_tick() {
    const double now = clock_getlogicaltime();
    if (now == last_tick) return;
    last_tick = now;
    for (mirror& m : mirrors) {
        t_garray* a = direct_array(m.pd_name);
        if (!m.array) {
            if (a && a != m.refused) later();  // a new array
            continue;
        }
        if (!a) {
            if (!m.pd_name->s_thing) later();  // gone; a shared name waits for a thorough sync
            continue;
        }
        if (!unchanged(m, a)) {
            later();
            continue;
        }
        if (m.frames == 0) continue;
        const int n = std::min(refresh_frames, m.frames);
        if (m.cursor >= m.frames) m.cursor = 0;
        const int first_part = std::min(n, m.frames - m.cursor);
        copy(m, m.cursor, first_part);
        if (first_part < n) copy(m, 0, n - first_part);
        m.cursor = (m.cursor + n) % m.frames;
    }
}

void arrays_open_clicked() {
    for (mirror& m : mirrors) {
        if (!m.buffer || m.buffer->b_dblclicks == m.dblclicks) continue;
        m.dblclicks = m.buffer->b_dblclicks;
        if (m.array) canvas_vis(garray_getglist(m.array), 1);
    }
}

}  // namespace edor_pd
