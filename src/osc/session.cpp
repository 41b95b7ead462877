#include "osc/session.h"

#include <cmath>

namespace osc {

std::vector<std::string> setup_lines(const session::score& setup, int sample_rate) {
    std::vector<std::string> head;
    for (const session::statement& n : setup.instances)
        if (n.line > 0) head.push_back(score_line(n, 0, sample_rate));
    for (const session::statement& e : setup.events) {
        const auto at = static_cast<std::int64_t>(std::floor(e.time_ms * sample_rate / 1000.0));
        head.push_back(score_line(e, at, sample_rate));
    }
    return head;
}

served_session::started served_session::start(const session::score& setup, const serve_settings& settings,
                                              session::sound_loader& loader) {
    if (setup.instances.size() > max_instances)
        return {nullptr, {"edor serve: the setup makes " + std::to_string(setup.instances.size()) +
                          " instances, at most " + std::to_string(max_instances)}};
    std::unique_ptr<record_writer> record;
    if (!settings.record.empty()) {
        auto w = record_writer::open(settings.record, setup_lines(setup, settings.sample_rate), settings.sample_rate,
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
    session::engine_start e = session::start_engine(setup, es, loader, s->server_->callbacks());
    if (!e.value) return {nullptr, std::move(e.errors)};
    s->engine_ = std::move(e.value);
    s->server_->attach(*s->engine_, setup);
    return {std::move(s), {}};
}

served_session::served_session(const serve_settings& settings, std::unique_ptr<record_writer> record)
    : settings_(settings),
      record_(std::move(record)),
      server_(std::make_unique<osc::server>(settings.sounds, settings.limits, record_.get())) {}

served_session::~served_session() {
    finish();
    engine_.reset();  // before the server its callbacks reach
}

void served_session::before(std::uint32_t frames, std::uint64_t timetag, const driver_figures& figures) {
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
