/*
 * Takes decoded messages from a network thread to an audio thread and carries answers back. On the
 * network side receive() checks each message and does the slow work, then queues an item in
 * inbound_. On the audio side before_period() empties that queue and places statements in the
 * engine, whose applied callback leads to took_effect(). Answers and spent items return through
 * outbound_, and next_reply() words them and frees what they carry. The name sets and local_
 * belong to the network side; pending_, syncs_ and listeners_ to the audio side. attach() must
 * come before messages are received or periods run, since both use engine_.
 */
#include "osc/server.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "host/host.h"

namespace osc {

namespace {

reply_arg text(std::string s) { return {'s', 0, 0.0f, std::move(s)}; }
// Saturates instead of wrapping, as the reply carries 32 bits: 3000000000 goes out as 2147483647.
reply_arg integer(std::int64_t v) {
    return {'i', static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)), 0.0f, {}};
}
reply_arg real(double v) { return {'f', 0, static_cast<float>(v), {}}; }

// weakly_canonical also accepts a path whose last parts do not exist yet. When resolving reports
// an error the path is kept as given, so construction goes on.
std::filesystem::path canonical_or_as_is(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    return ec ? p : c;
}

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A bang or a float on inlet 0 that lands `offset` samples into its vector
// starts its fog there: as the delay in ms from the vector's start that the
// object reads as that many whole samples. Nothing when it is neither.
std::optional<float> delay_into_vector(const session::statement& s, std::int64_t offset, int sample_rate) {
    // An offset of 0 is already the vector's start, so the message can stay as it is.
    if (offset <= 0 || s.kind != session::statement_kind::message || s.inlet != 0 || s.atoms.size() != 1)
        return std::nullopt;
    const host::t_atom& a = s.atoms[0];
    double ms = 0.0;
    if (a.a_type == host::A_FLOAT) {
        ms = a.a_w.w_float;
        // Written as a negated comparison so that NaN is turned away along with negative delays.
        if (!(ms >= 0.0)) return std::nullopt;
    } else if (a.a_type != host::A_SYM || s.text[0] != "bang") {
        return std::nullopt;
    }
    // A delay past the int32 count of samples is the object's to saturate.
    if (!(static_cast<double>(static_cast<float>(ms)) * 0.001 * sample_rate < 2e9)) return std::nullopt;
    // The object takes float ms and counts whole samples from them.
    const auto samples_of = [sample_rate](float v) {
        return static_cast<std::int64_t>(static_cast<double>(v) * 0.001 * sample_rate);
    };
    // Counted in whole samples from the original delay, so the offset adds to what the object
    // would have counted itself. At 48000 Hz a bang 40 samples in wants 40, with a first guess of
    // about 0.8333 ms.
    const std::int64_t want = offset + samples_of(static_cast<float>(ms));
    // The guess is rounded to float and may truncate to one sample too few. The first loop steps
    // up until the count is reached, the second steps down to the smallest float that still
    // reaches it, so one offset always gives the same delay.
    float v = static_cast<float>(ms + static_cast<double>(offset) * 1000.0 / sample_rate);
    while (samples_of(v) < want) v = std::nextafter(v, std::numeric_limits<float>::infinity());
    while (v > 0.0f && samples_of(std::nextafter(v, 0.0f)) >= want) v = std::nextafter(v, 0.0f);
    return v;
}

}  // namespace

// Maps a timetag, in units of 1/2^32 second, to a sample counted from the period whose first
// sample and timetag are given. Half a second after the period is 2^31 units, which at 48000 Hz
// gives first + 24000.
std::int64_t sample_at(std::uint64_t timetag, std::int64_t first, std::uint64_t first_timetag, int sample_rate) {
    // Signed: a timetag before the period is a late one.
    const __int128 diff = static_cast<std::int64_t>(timetag - first_timetag);
    // Half a unit of the final shift, so the result rounds to the nearest sample. The product is
    // held in 128 bits because a far timetag times the sample rate would overflow 64.
    const __int128 half = __int128{1} << 31;
    return first + static_cast<std::int64_t>((diff * sample_rate + half) >> 32);
}

// Goes through a signed integer so that negative seconds work: the unsigned addition then wraps
// and moves the timetag back. 0.5 seconds adds 2147483648.
std::uint64_t timetag_after(std::uint64_t from, double seconds) {
    return from + static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(seconds * 4294967296.0)));
}

server::server(const std::filesystem::path& sounds, server_limits limits, record_writer* record)
    : sounds_(canonical_or_as_is(sounds)),
      limits_(limits),
      record_(record),
      inbound_(limits.queue),
      outbound_(limits.queue + limits.waiting) {
    // Sized to their limits here so that the audio thread can add to these vectors without
    // allocating. The limit checks in notify(), sync() and place() are what keep them within this
    // storage.
    listeners_.reserve(limits.listeners);
    pending_.resize(limits.waiting);
    pending_free_.reserve(limits.waiting);
    // Filled from the highest index down, because place() takes from the back: with three slots
    // the list is 2, 1, 0 and slot 0 is used first.
    for (std::size_t k = limits.waiting; k > 0; --k) pending_free_.push_back(static_cast<std::uint32_t>(k - 1));
    syncs_.reserve(limits.syncs);
}

// These run inside the engine, so they only fill replies and queue them; wording and logging are
// left to next_reply().
session::engine_callbacks server::callbacks() {
    session::engine_callbacks c;
    c.outlet = [this](double, std::string_view instance, std::int32_t value) {
        for (const peer& p : listeners_) {
            audio_reply r;
            r.kind = reply_kind::out;
            r.to = p;
            r.instance = instance;
            r.numbers[0] = value;
            push(r);
        }
    };
    c.console_context = false;
    c.console = [this](std::string_view, std::string_view line) {
        // One copy is marked local and goes to the log alone, so a line is logged once however
        // many listeners there are, and also when there are none.
        console_line({}, true, line);
        for (const peer& p : listeners_) console_line(p, false, line);
    };
    c.applied = [this](std::uint64_t ticket, std::int32_t sample) { took_effect(ticket, sample); };
    return c;
}

void server::console_line(peer to, bool local, std::string_view line) {
    audio_reply r;
    r.kind = reply_kind::console;
    r.to = to;
    r.local = local;
    // Longer lines are cut, leaving the last byte for the terminator that next_reply() relies on
    // when it reads the text as a C string.
    const std::size_t n = std::min(line.size(), r.text.size() - 1);
    std::copy_n(line.data(), n, r.text.data());
    push(r);
}

// Seeds the name sets from the setup, so that check() accepts statements about instances and
// buffers the setup makes at any time, not just those present at its start.
void server::attach(session::engine& e, const session::score& setup, bool real_time) {
    engine_ = &e;
    real_time_ = real_time;
    for (const session::statement& s : setup.instances) names_.insert(s.name);
    for (const session::statement& s : setup.events) {
        if (s.kind == session::statement_kind::load) buffers_.insert(s.name);
        if (s.kind == session::statement_kind::make) names_.insert(s.name);
    }
    // The insertion succeeds only if the setup did not load the default buffer itself, which is
    // the case where check() must later refuse to load or unload it.
    built_in_sample_ = buffers_.insert(std::string(session::default_buffer)).second;
}

// For answers made on the network thread: they need no ring, and may allocate.
void server::answer_now(peer to, std::string address, std::vector<reply_arg> args) {
    local_.push_back({to, std::move(address), std::move(args)});
}

// Never waits: when the queue is full the reply is not sent and the overflow count goes up.
void server::push(audio_reply& r) {
    if (!outbound_.push(r)) ++counts_.overflowed;
}

// Takes the item over, leaving `it` null, so a caller must return without using it again. The item
// travels with the reply because fail_text() needs its statement's name and next_reply() its
// address. Only the reason and numbers are set here, since building the text would allocate.
void server::fail(std::unique_ptr<item>& it, fail_reason why, std::size_t limit, const char* format) {
    ++counts_.failed;
    audio_reply r;
    r.kind = reply_kind::fail;
    r.reason = why;
    r.format = format;
    r.to = it->from;
    r.numbers[0] = clamp32(static_cast<std::int64_t>(limit));
    r.of = std::move(it);
    push(r);
}

std::string server::fail_text(const audio_reply& r) {
    const std::string limit = std::to_string(r.numbers[0]);
    switch (r.reason) {
        case fail_reason::too_many_waiting: return "too many statements waiting for their time: at most " + limit;
        case fail_reason::finished: return std::string(session::engine::reason(session::engine::refusal::finished));
        case fail_reason::too_many_listeners: return "too many listeners: at most " + limit;
        case fail_reason::too_many_syncs: return "too many syncs waiting: at most " + limit;
        case fail_reason::record_behind:
            return "took effect, but the session record cannot keep up: it misses this statement";
        case fail_reason::too_many_instances: return "too many instances: at most " + limit + " live at once";
        case fail_reason::instance_life: {
            // The message is untouched: a refused statement is not exchanged.
            std::array<char, 512> text{};
            // For this reason `format` is a printf pattern that takes the instance's name; a
            // result longer than the array is cut.
            std::snprintf(text.data(), text.size(), r.format, r.of ? r.of->statement.name.c_str() : "");
            return text.data();
        }
        case fail_reason::made_elsewhere:
            return std::string(session::engine::reason(session::engine::refusal::made_elsewhere));
    }
    return {};
}

// On the network thread, so that the audio thread only places.
session::result<bool> server::check(item& it) {
    // Checked against the names accepted so far, including those from earlier messages in the same
    // packet that the audio thread has not made yet.
    session::result<session::statement> s = engine_->check(it.what.line, names_);
    if (!s) return session::failure{s.error()};
    if (s->kind == session::statement_kind::make) {
        // A known name passes even at the limit, so an instance can be made again under it. Names
        // are not taken out on delete, so the limit counts distinct names over the session, not
        // live instances.
        if (!names_.contains(s->name) && names_.size() >= limits_.instance_names)
            return session::failure{"too many instance names in one session: at most " +
                                    std::to_string(limits_.instance_names)};
        if (real_time_) {
            // Made here, so that the audio thread only links it in; what it
            // prints as it is made goes to the sender now, before anything
            // the audio thread answers.
            std::vector<std::string> lines;
            it.made = engine_->prepare_instance(*s, lines);
            // Sent before the result is tested, so whatever was printed during a failed attempt
            // still reaches the sender.
            for (const std::string& line : lines) answer_now(it.from, "/edor/console", {text(line)});
            if (!it.made) return session::failure{"cannot make an instance of " + it.what.line.substr(4)};
        }
        names_.insert(s->name);
    }
    if (s->kind == session::statement_kind::unload && !buffers_.contains(s->name))
        return session::failure{"no buffer statement loads \"" + s->name + "\""};
    // A score that loads sample1 at any time has no built-in sound before it:
    // its record would not play back what was heard.
    if (built_in_sample_ && (s->kind == session::statement_kind::load || s->kind == session::statement_kind::unload) &&
        s->name == session::default_buffer)
        return session::failure{"sample1 holds the built-in sound in this session (the setup loads none): load into "
                                "another buffer and \"set\" it"};
    if (s->kind == session::statement_kind::load) {
        // Read here, however long it takes: the audio thread only puts it in.
        session::result<session::prepared_sound> sound = engine_->prepare_sound(*s);
        if (!sound) return session::failure{sound.error()};
        it.sound = std::move(*sound);
        // Added only once the sound has been read, so a failed load does not make a later unload
        // of that name acceptable.
        buffers_.insert(s->name);
    }
    // Kind and name are kept apart from the statement because place_exchanging() swaps the
    // statement for an older one; took_effect() and done() still need them afterwards. They are
    // copied before the move below empties the source.
    it.kind = s->kind;
    it.name = s->name;
    it.statement = std::move(*s);
    return true;
}

// A packet that cannot be decoded is refused whole with one answer. After that each message stands
// alone: one that fails is answered and skipped, and the rest go on.
void server::receive(std::span<const unsigned char> bytes, peer from) {
    session::result<std::vector<message>> packet = decode(bytes);
    if (!packet) {
        ++counts_.bad_packets;
        ++counts_.failed;
        answer_now(from, "/edor/fail", {text("(packet)"), text(packet.error())});
        return;
    }
    for (message& m : *packet) {
        ++counts_.received;
        session::result<command> c = to_command(m, sounds_);
        if (!c) {
            ++counts_.failed;
            answer_now(from, "/edor/fail", {text(m.address), text(c.error())});
            continue;
        }
        auto it = std::make_unique<item>();
        it->what = std::move(*c);
        it->address = m.address;
        it->timetag = m.timetag;
        it->in_bundle = m.in_bundle;
        it->from = from;
        if (it->what.kind == command_kind::statement) {
            if (const session::result<bool> ok = check(*it); !ok) {
                ++counts_.failed;
                answer_now(from, "/edor/fail", {text(m.address), text(ok.error())});
                continue;
            }
        }
        // A full ring leaves the item here, so it is freed on this thread at the end of the loop
        // body.
        if (!inbound_.push(it)) {
            ++counts_.overflowed;
            ++counts_.failed;
            answer_now(from, "/edor/fail",
                       {text(m.address), text("queue full: " + std::to_string(inbound_.capacity()) +
                                              " messages wait to be placed; this one is not applied")});
        }
    }
}

void server::refuse(peer from, std::string reason) {
    ++counts_.bad_packets;
    ++counts_.failed;
    answer_now(from, "/edor/fail", {text("(packet)"), text(std::move(reason))});
}

// Gives one reply per call and false when there is nothing to send, so the caller repeats it until
// then. Calling it is also what frees the items the audio thread has let go of.
bool server::next_reply(reply& out) {
    if (real_time_) engine_->free_deleted();
    // Local answers go first, so that what an instance printed while being made is sent ahead of
    // the audio thread's answer about it.
    if (!local_.empty()) {
        out = std::move(local_.front());
        local_.pop_front();
        // The lines an instance printed as it was made, and the refusals.
        if (log_ && out.address == "/edor/console" && !out.args.empty()) log_(out.args[0].s);
        if (log_ && out.address == "/edor/fail" && out.args.size() == 2) log_(out.args[0].s + ": " + out.args[1].s);
        return true;
    }
    audio_reply r;
    while (outbound_.pop(r)) {
        out.to = r.to;
        out.args.clear();
        switch (r.kind) {
            // A reply that only carries an item: nothing is sent, and the item is freed here.
            case reply_kind::none: r.of.reset(); continue;
            case reply_kind::fail:
                out.address = "/edor/fail";
                out.args = {text(r.of->address), text(fail_text(r))};
                if (log_) log_(out.args[0].s + ": " + out.args[1].s);
                break;
            case reply_kind::late:
                out.address = "/edor/late";
                out.args = {real(r.value)};
                break;
            case reply_kind::status:
                out.address = "/edor/status.reply";
                // Position 4 is the load, a fraction kept in `value`; status() leaves a 0 in that
                // place of the integers.
                for (std::size_t k = 0; k < r.numbers.size(); ++k)
                    out.args.push_back(k == 4 ? real(r.value) : integer(r.numbers[k]));
                break;
            case reply_kind::out:
                out.address = "/edor/out";
                out.args = {text(std::string(r.instance)), integer(r.numbers[0])};
                break;
            case reply_kind::console:
                if (r.local) {
                    if (log_) log_(r.text.data());
                    continue;
                }
                out.address = "/edor/console";
                out.args = {text(r.text.data())};
                break;
            case reply_kind::done:
                out.address = "/edor/done";
                // For this kind `format` holds the address being answered, not a pattern. The name
                // follows only when there is one.
                out.args = {text(r.format)};
                if (r.text[0] != '\0') out.args.push_back(text(r.text.data()));
                break;
            case reply_kind::synced:
                out.address = "/edor/synced";
                out.args = {integer(r.numbers[0])};
                break;
        }
        return true;
    }
    return false;
}

// Empties the queue in the order messages came in, so a sync or status request sees the statements
// sent before it already placed. The handlers take the item by reference and leave it null when
// they pass it on.
void server::before_period(const period_clock& clock, const driver_figures& figures) {
    std::unique_ptr<item> it;
    while (inbound_.pop(it)) {
        switch (it->what.kind) {
            case command_kind::statement: place(it, clock); break;
            case command_kind::status:
                status(*it, clock, figures);
                ++counts_.requests;
                break;
            case command_kind::notify: notify(it); break;
            case command_kind::quit:
                quit_ = true;
                ++counts_.requests;
                done(*it, "/edor/quit");
                break;
            case command_kind::sync: sync(it); break;
        }
        // What is left is let go of on the network thread.
        if (it) {
            // place() always takes the item, and so does any refusal through fail(). Status, quit
            // and an accepted notify or sync leave it, and destroying it on this thread would free
            // memory.
            audio_reply done;
            done.of = std::move(it);
            push(done);
        }
    }
}

// Each path either hands the item to fail() or parks it in pending_, so `it` is null on return.
void server::place(std::unique_ptr<item>& it, const period_clock& clock) {
    if (engine_->statements_waiting() >= limits_.waiting) return fail(it, fail_reason::too_many_waiting, limits_.waiting);
    if (it->statement.kind == session::statement_kind::make &&
        static_cast<std::size_t>(engine_->instances_planned()) >= limits_.instances)
        return fail(it, fail_reason::too_many_instances, limits_.instances);
    // The earliest point still open, used for messages outside a bundle, for immediate ones and
    // for late ones.
    std::int64_t at = engine_->next_vector();
    if (it->in_bundle && it->timetag != immediately) {
        const std::int64_t wanted = sample_at(it->timetag, clock.first, clock.timetag, clock.sample_rate);
        if (wanted < at) {
            ++counts_.late;
            audio_reply r;
            r.kind = reply_kind::late;
            r.to = it->from;
            // How late in ms: 480 samples at 48000 Hz is 10. The statement is not dropped but
            // lands at the next vector.
            r.value = static_cast<float>(static_cast<double>(at - wanted) * 1000.0 / clock.sample_rate);
            push(r);
        } else {
            at = wanted;
            // With vectors of 64 samples, sample 1000 lies 40 into its vector (15 * 64 = 960), and
            // a bang there becomes a delay of about 0.8333 ms at 48000 Hz. The delay is also kept
            // on the item, so that the record gets the same value.
            const std::int64_t into = at % engine_->vector_size();
            if (const std::optional<float> ms = delay_into_vector(it->statement, into, clock.sample_rate)) {
                // The atom is replaced where it stands: nothing allocated.
                it->statement.atoms[0] = host::atom_float(*ms);
                it->delay_ms = *ms;
            }
        }
    }
    // Asked before the exchange below, while the item still holds its own statement, whose name
    // the refusal quotes.
    if (const char* why = engine_->life_refusal(it->statement, at)) return fail(it, fail_reason::instance_life, 0, why);
    if (pending_free_.empty()) return fail(it, fail_reason::too_many_waiting, limits_.waiting);
    // The item waits with the message's line, for the record, until the
    // statement takes effect; it goes on with the storage of a statement
    // applied earlier, to be freed off this thread.
    const std::uint32_t slot = pending_free_.back();
    const session::engine::placing landed =
        engine_->place_exchanging(at, it->statement, it->sound, it->made, std::uint64_t{slot} + 1);
    if (landed.refused == session::engine::refusal::full)
        return fail(it, fail_reason::too_many_waiting, engine_->waiting_capacity());
    if (landed.refused == session::engine::refusal::made_elsewhere) return fail(it, fail_reason::made_elsewhere);
    if (landed.refused != session::engine::refusal::none) return fail(it, fail_reason::finished);
    pending_free_.pop_back();
    ++counts_.placed;
    // Rises by one per accepted statement; syncs compare against it to tell which statements came
    // before them.
    it->order = ++placed_;
    it->sample = landed.sample;
    pending_[slot] = std::move(it);
}

// The engine applied a statement placed above: answered, counted for the
// syncs waiting, and written to the record in the order statements take effect.
void server::took_effect(std::uint64_t ticket, std::int32_t sample) {
    // Tickets with this bit belong to the other source of statements and do not index pending_.
    if (ticket & other_statements::ticket_bit) {
        if (other_) other_->took_effect(ticket, sample, record_);
        return;
    }
    const std::size_t slot = static_cast<std::size_t>(ticket - 1);
    // Ticket 0 wraps to the largest index and is turned away here, as is a slot that holds
    // nothing.
    if (slot >= pending_.size() || !pending_[slot]) return;
    std::unique_ptr<item> it = std::move(pending_[slot]);
    pending_free_.push_back(static_cast<std::uint32_t>(slot));
    ++counts_.applied;
    it->sample = sample;
    using session::statement_kind;
    const char* address = it->kind == statement_kind::load     ? "/edor/buffer"
                          : it->kind == statement_kind::unload ? "/edor/free"
                          : it->kind == statement_kind::make   ? "/edor/new"
                          : it->kind == statement_kind::remove ? "/edor/delete"
                                                               : nullptr;
    if (address) done(*it, address);
    // A sync waits only for statements placed before it. One made when placed_ was 7 with 2
    // outstanding counts down for orders up to 7; order 9 passes it by. Finished waits are erased
    // after the loop, so the vector does not change while it is walked.
    for (sync_wait& w : syncs_) {
        if (it->order > w.after || w.outstanding == 0) continue;
        if (--w.outstanding > 0) continue;
        audio_reply r;
        r.kind = reply_kind::synced;
        r.to = w.to;
        r.numbers[0] = w.id;
        push(r);
    }
    std::erase_if(syncs_, [](const sync_wait& w) { return w.outstanding == 0; });
    if (record_) {
        // The line is moved, not copied, so nothing is allocated here. A push that fails leaves it
        // in `e`, and it must go back to the item or its storage would be freed on this thread.
        record_entry e{std::move(it->what.line), sample, it->delay_ms};
        if (!record_->push(e)) {
            it->what.line = std::move(e.line);  // freed with the item, off this thread
            ++counts_.overflowed;
            return fail(it, fail_reason::record_behind);
        }
    }
    audio_reply let_go;
    let_go.of = std::move(it);
    push(let_go);
}

// Leaves the item with the caller, who still has to send it off to be freed. Only the pointer to
// `address` is kept and it is read later on the other thread, so it has to be a string that stays
// alive, such as a literal.
void server::done(const item& it, const char* address) {
    audio_reply r;
    r.kind = reply_kind::done;
    r.to = it.from;
    r.format = address;
    const std::size_t n = std::min(it.name.size(), r.text.size() - 1);
    std::copy_n(it.name.data(), n, r.text.data());
    push(r);
}

// Answered at once when nothing placed waits to take effect; else once the
// statements placed before it have.
void server::sync(std::unique_ptr<item>& it) {
    // Slots in use, meaning statements placed but not yet applied: 1024 slots with 1021 free
    // leaves 3.
    const std::size_t outstanding = pending_.size() - pending_free_.size();
    if (outstanding > 0 && syncs_.size() >= limits_.syncs) return fail(it, fail_reason::too_many_syncs, limits_.syncs);
    ++counts_.requests;
    if (outstanding > 0) {
        // Keeps its own copy of the sender and id, so the item need not wait and before_period()
        // can let it go.
        syncs_.push_back({placed_, outstanding, it->from, it->what.id});
        return;
    }
    audio_reply r;
    r.kind = reply_kind::synced;
    r.to = it->from;
    r.numbers[0] = it->what.id;
    push(r);
}

void server::status(const item& it, const period_clock& clock, const driver_figures& figures) {
    const session::fog_figures f = engine_->fogs();
    audio_reply r;
    r.kind = reply_kind::status;
    r.to = it.from;
    // The order here is the order of the reply's arguments. The fifth entry is a placeholder for
    // the load, and the lost count is 0 when there is no record.
    r.numbers = {engine_->instances(), clamp32(f.in_use), clamp32(f.started), clamp32(figures.xruns), 0,
                 clock.sample_rate, static_cast<std::int32_t>(figures.period), clamp32(counts_.late.load()),
                 clamp32(counts_.failed.load()), clamp32(counts_.bad_packets.load()),
                 clamp32(counts_.overflowed.load()), clamp32(counts_.dropped.load()),
                 clamp32(record_ ? record_->lost() : 0), clamp32(counts_.applied.load())};
    r.value = figures.dsp_load;
    push(r);
}

void server::notify(std::unique_ptr<item>& it) {
    // Removed first whether turning on or off, so asking twice does not list a peer twice, and a
    // peer already listed is not refused when the list is full.
    std::erase(listeners_, it->from);
    if (!it->what.on) {
        ++counts_.requests;
        done(*it, "/edor/notify");
        return;
    }
    if (listeners_.size() >= limits_.listeners) return fail(it, fail_reason::too_many_listeners, limits_.listeners);
    listeners_.push_back(it->from);
    ++counts_.requests;
    done(*it, "/edor/notify");
}

}  // namespace osc
