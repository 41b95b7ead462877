// Bytes as datagrams to the OSC server: each is decoded, turned into
// statements and placed into a running engine, whose next period then runs.
// Every message must be applied or answered, and nothing may crash or run
// past its bounds.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "osc/server.h"
#include "session/engine.h"
#include "support.h"

using edor_fuzz::fail;

namespace {

// No files: a buffer of a file is refused by the probe.
class no_files : public session::sound_loader {
public:
    session::result<session::sound_info> probe(const std::filesystem::path& f) override {
        return session::failure{f.string() + ": cannot read sound file: no such file"};
    }
    session::result<session::sound> read(const std::filesystem::path& f) override {
        return session::failure{f.string() + ": cannot read sound file: no such file"};
    }
};

// Member order matters: the engine is started with the loader and the server's callbacks, so it is
// declared after both and destroyed before them.
struct world {
    no_files loader;
    osc::server server{"/nonexistent-sounds", osc::server_limits{1024, 256, 4}, nullptr};
    std::unique_ptr<session::engine> engine;
    std::vector<float> out;

    world() {
        const session::parsed_score p =
            session::parse_score("new edor\nnew v2 2\n0 edor sig 0 0\n0 v2 sig 1 0\n", "setup.score");
        session::engine_settings settings;
        settings.until_end = true;
        session::engine_start e = session::start_engine(p.value, settings, loader, server.callbacks());
        if (!e.value) fail("no engine: %s", e.errors.empty() ? "" : e.errors.front().c_str());
        engine = std::move(e.value);
        server.attach(*engine, p.value);
        // Room for one period of 256 frames, interleaved; this must match the frame count given to
        // process() below.
        out.resize(256 * static_cast<std::size_t>(engine->channels()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One engine and server serve every input, so their counters and sample position carry over.
    // The counts are therefore read first, and only the differences are judged.
    static world w;
    const std::int64_t failed = w.server.counts().failed.load();
    const std::int64_t received = w.server.counts().received.load();
    const std::int64_t placed = w.server.counts().placed.load();
    const std::int64_t bad = w.server.counts().bad_packets.load();
    const std::int64_t requests = w.server.counts().requests.load();
    // Datagrams: a 16-bit length, then that many bytes.
    int packets = 0;
    for (std::size_t at = 0; at + 2 <= size && packets < 16; ++packets) {
        // The length is little-endian and cut to what is left: bytes 05 00 with three bytes after
        // them give n = 3. The loop condition keeps the subtraction from wrapping below zero.
        const std::size_t n = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        w.server.receive(std::span(data + at + 2, n), {0x7f000001, static_cast<std::uint16_t>(9000 + packets)});
        at += 2 + n;
    }
    const std::int64_t first = w.engine->samples();
    // The time tag moves with the engine's own sample count, from a fixed second in the upper 32
    // bits: at sample 44100 it lies one second after that base.
    w.server.before_period({first, osc::timetag_after(std::uint64_t{3900000000} << 32, first / 44100.0), 44100, 256},
                           {0, 0.0f, 256});
    w.engine->process(w.out, 256);
    for (float v : w.out)
        if (!std::isfinite(v)) fail("output not finite: %g", static_cast<double>(v));
    // Takes out the waiting replies, so they don't pile up for the next input.
    osc::reply r;
    while (w.server.next_reply(r)) {
    }
    const osc::server_counts& c = w.server.counts();
    const std::int64_t messages = c.received.load() - received;
    const std::int64_t packets_bad = c.bad_packets.load() - bad;
    // A bad packet raises the failed count without a received message, so it is taken off again.
    // With three messages, two placed and one failed, plus one bad packet, this is 2 + 2 - 1 + 0 =
    // 3.
    const std::int64_t handled = (c.placed.load() - placed) + (c.failed.load() - failed) - packets_bad +
                                 (c.requests.load() - requests);
    if (handled != messages)
        fail("%lld messages, %lld placed, %lld answered", static_cast<long long>(messages),
             static_cast<long long>(c.placed.load() - placed), static_cast<long long>(c.failed.load() - failed));
    return 0;
}
