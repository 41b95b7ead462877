/*
 * Starts a serving session from a parsed setup and runs it period by period. Starting checks the
 * setup against the limits, settles the output width, opens the record if one is asked for, then
 * builds the server, the engine with the server's callbacks, and finally attaches the two. Each
 * period first lets the server place what is due, then has the engine compute the sound. The
 * engine's sample count is the shared clock: it dates both the periods and the end of the record.
 */
#include "osc/session.h"

#include <algorithm>
#include <cmath>

#include "object/query.h"

namespace osc {

std::vector<std::string> setup_lines(const session::score& setup, int sample_rate) {
    std::vector<std::string> head;
    // The default instance too: a record with a later `new` has no default.
    for (const session::statement& n : setup.instances) {
        std::string line = "new " + n.name;
        for (const std::string& w : n.text) line += " " + w;
        head.push_back(std::move(line));
    }
    for (const session::statement& e : setup.events) {
        // Rounds down to a whole sample: at 44100 Hz, 1 ms is 44.1 and lands at sample 44.
        const auto at = static_cast<std::int64_t>(std::floor(e.time_ms * sample_rate / 1000.0));
        head.push_back(score_line(e, at, sample_rate));
    }
    return head;
}

served_session::started served_session::start(const session::score& setup, const serve_settings& settings,
                                              session::sound_loader& loader) {
    if (setup.instances.size() > settings.limits.instances)
        return {nullptr, {"edor serve: the setup makes " + std::to_string(setup.instances.size()) +
                          " instances, at most " + std::to_string(settings.limits.instances)}};
    // Instances made by later events count as well as those made at the start, since the width
    // stays fixed for the session.
    int widest = 0;
    for (const session::statement& n : setup.instances) widest = std::max(widest, edor::outputs_made(n.atoms));
    for (const session::statement& e : setup.events)
        if (e.kind == session::statement_kind::make) widest = std::max(widest, edor::outputs_made(e.atoms));
    if (settings.outputs != 0 && settings.outputs < widest)
        return {nullptr, {"edor serve: --outputs " + std::to_string(settings.outputs) + ": the setup makes an instance of " +
                          std::to_string(widest) + " outputs"}};
    // The first nonzero source wins: the settings, the setup's own figure, the widest instance,
    // then 2. With both figures 0 and a widest instance of 4, the result is 4.
    const int outputs = settings.outputs != 0 ? settings.outputs
                        : setup.outputs != 0  ? setup.outputs
                        : widest > 0          ? widest
                                              : 2;
    std::unique_ptr<record_writer> record;
    if (!settings.record.empty()) {
        // The output's width first: instances made later cannot widen it.
        std::vector<std::string> head = setup_lines(setup, settings.sample_rate);
        head.insert(head.begin(), "outputs " + std::to_string(outputs));
        // Sized for a full queue plus all waiting statements: 32768 + 8192 = 40960 with the
        // default limits.
        auto w = record_writer::open(settings.record, head, settings.sample_rate,
                                     settings.limits.queue + settings.limits.waiting);
        if (!w) return {nullptr, {w.error()}};
        record = std::move(*w);
    }
    auto s = std::make_unique<served_session>(settings, std::move(record));
    session::engine_settings es;
    es.sample_rate = settings.sample_rate;
    es.vector_size = settings.vector_size;
    es.until_end = true;
    es.load_on_thread = true;
    es.real_time = settings.real_time;
    es.waiting = settings.limits.waiting;
    es.outputs = outputs;
    session::engine_start e = session::start_engine(setup, es, loader, s->server_->callbacks());
    // Returning here destroys the session while its engine is still null, which finish() allows
    // for.
    if (!e.value) return {nullptr, std::move(e.errors)};
    s->engine_ = std::move(e.value);
    s->server_->attach(*s->engine_, setup, settings.real_time);
    return {std::move(s), {}};
}

// The raw record pointer given to the server is valid because record_ is declared, and so
// initialised, before server_; destruction in reverse order keeps it valid for the server's whole
// life.
served_session::served_session(const serve_settings& settings, std::unique_ptr<record_writer> record)
    : settings_(settings),
      record_(std::move(record)),
      server_(std::make_unique<osc::server>(settings.sounds, settings.limits, record_.get())) {}

served_session::~served_session() {
    finish();
    engine_.reset();  // before the server its callbacks reach
}

void served_session::before(std::uint32_t frames, std::uint64_t timetag, const driver_figures& figures) {
    // Must run before the engine's process(), while samples() still names this period's first
    // sample.
    server_->before_period({engine_->samples(), timetag, settings_.sample_rate, frames}, figures);
}

std::size_t served_session::process(std::span<float> out, std::uint32_t frames, std::uint64_t timetag,
                                    const driver_figures& figures) {
    before(frames, timetag, figures);
    return engine_->process(out, frames);
}

std::size_t served_session::process(std::span<float* const> out, std::uint32_t frames, std::uint64_t timetag,
                                    const driver_figures& figures) {
    before(frames, timetag, figures);
    return engine_->process(out, frames);
}

void served_session::finish() {
    if (record_ && engine_) record_->finish(engine_->samples());
}

}  // namespace osc
