// The two queues out of the audio thread, each with a producer thread of its
// own as the audio thread would be: nothing lost, nothing reordered, nothing
// torn, and a full queue refused rather than waited on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/recorder.h"
#include "live/reports.h"

namespace {

// Each sample's value is its own index in the stream, so one comparison per element exposes a
// lost, repeated or swapped sample. The largest value, 599999, is below 2^24, so every index is
// exact as a float.
TEST(Threads, RecorderWritesEveryFrameInOrder) {
    constexpr int channels = 3;
    constexpr std::int64_t frames = 200000;
    std::vector<float> written;
    // An empty string tells the recorder the write went well; any other text is an error that
    // finish() hands back. `written` has no lock, so it is read only after finish() returns.
    live::recorder rec(channels, 1000, [&](std::span<const float> s) {
        if (s.size() % channels != 0) return std::string("a torn frame");
        written.insert(written.end(), s.begin(), s.end());
        return std::string();
    });
    std::thread producer([&] {
        std::vector<float> period(64 * channels);
        for (std::int64_t f = 0; f < frames;) {
            // 200000 frames make exactly 3125 periods of 64; the minimum matters only if `frames`
            // stops being a multiple of 64.
            const std::int64_t n = std::min<std::int64_t>(64, frames - f);
            for (std::int64_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    period[static_cast<std::size_t>(i * channels + c)] = static_cast<float>((f + i) * channels + c);
            // `f` moves on only when the whole period was taken, so a refused one is filled again
            // with the same values and retried.
            if (rec.push(std::span<const float>(period).first(static_cast<std::size_t>(n * channels))))
                f += n;
            else
                std::this_thread::yield();
        }
    });
    producer.join();
    EXPECT_EQ(rec.finish(), "");
    ASSERT_EQ(written.size(), static_cast<std::size_t>(frames * channels));
    for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], static_cast<float>(i)) << i;
    EXPECT_EQ(rec.frames_written(), frames);
}

TEST(Threads, AFullRecorderRefusesWholePeriodsAndKeepsTheFirstError) {
    std::atomic<bool> release{false};
    std::atomic<bool> writing{false};
    std::atomic<int> calls{0};
    live::recorder rec(2, 100, [&](std::span<const float>) {
        writing = true;
        while (!release.load()) std::this_thread::yield();
        // Only the first call says "disk full"; a second would return "later" and also show up in
        // `calls`.
        return std::string(++calls == 1 ? "disk full" : "later");
    });
    const std::vector<float> period(2 * 64, 0.5f);
    // The first period in the writer's hands, held there; then the queue of
    // 100 frames takes one more period and refuses the rest whole.
    ASSERT_TRUE(rec.push(period));
    while (!writing.load()) std::this_thread::yield();
    // A plain int is enough, as it is read only after the producer is joined.
    int accepted = 0;
    std::thread producer([&] {
        for (int i = 0; i < 20; ++i) accepted += rec.push(period) ? 1 : 0;
    });
    producer.join();
    EXPECT_EQ(accepted, 1);
    // 100 frames less the one queued period of 64 leaves 36, too few for another.
    EXPECT_LT(rec.room(), 64u);
    // This must come before finish(): until then the callback spins and the writer cannot end.
    release = true;
    EXPECT_EQ(rec.finish(), "disk full");
    EXPECT_EQ(calls.load(), 1) << "nothing is written after an error";
}

TEST(Threads, PrinterKeepsOrderAndCountsWhatAFullQueueDrops) {
    std::mutex m;
    std::vector<std::string> printed;
    std::atomic<bool> hold{true};
    constexpr int pushed = 1000;
    int refused = 0;
    {
        // The callback refers to `m`, `printed` and `hold`, so they are declared outside this
        // block and outlive the printer.
        live::printer p(
            [&](const live::report& r) {
                while (hold.load()) std::this_thread::yield();
                std::lock_guard lock(m);
                printed.emplace_back(r.what == live::report::kind::value ? "value " + std::to_string(r.value)
                                                                         : std::string(r.line()));
            },
            64);
        std::thread producer([&] {
            for (int i = 0; i < pushed; ++i) {
                // Odd numbers go as text lines and even ones as values, so both kinds share one
                // sequence.
                live::report r = i % 2 ? live::line_report(live::report::kind::post, "line " + std::to_string(i))
                                       : live::report{};
                if (i % 2 == 0) {
                    r.what = live::report::kind::value;
                    r.value = i;
                }
                refused += p.push(r) ? 0 : 1;
            }
        });
        producer.join();
        EXPECT_EQ(p.dropped(), refused);
        // Cleared before stop(), since the callback spins for as long as it is set.
        hold = false;
        p.stop();
    }
    EXPECT_GT(refused, 0) << "a queue of 64 held back must refuse some of 1000";
    ASSERT_EQ(printed.size(), static_cast<std::size_t>(pushed - refused));
    // What got through is in the order it was pushed.
    int last = -1;
    for (const std::string& s : printed) {
        const int n = std::stoi(s.substr(s.find(' ') + 1));
        EXPECT_GT(n, last) << s;
        // The parity must match the kind, which catches a report whose kind and content were mixed
        // up.
        EXPECT_EQ(s.rfind(n % 2 ? "line " : "value ", 0), 0u) << s;
        last = n;
    }
}

TEST(Reports, ALongLineIsCutToTheRecord) {
    const std::string text(5000, 'x');
    const live::report r = live::line_report(live::report::kind::error, text);
    // The text fills the whole array, so line() must take its length from the record's size and
    // not look for a terminator.
    EXPECT_EQ(r.line(), std::string(sizeof r.text, 'x'));
    EXPECT_EQ(r.what, live::report::kind::error);
}

}  // namespace
