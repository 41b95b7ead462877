/*
 * Checks a host that runs audio objects on more than one thread: messages racing ticks, a chain
 * spread over workers, vectors run in batches, and separate worlds side by side. The tests share a
 * pattern: probes are made and told a number, the thread count or batch size is set before
 * dsp_start, and a console capture and outlet listeners gather what comes out. That is then
 * compared with a list built by plain nested loops, so a lost, doubled or reordered delivery shows
 * up as a difference. Results written by another thread are read only after it has been joined.
 */
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "probe.h"

using namespace host;

namespace {

class threads : public host_test {};

// One thread sends while another ticks and changes buffers: nothing the host
// shares between them may race (this also runs under ThreadSanitizer).
// Symbols are looked up without the table's lock once made: two threads
// making the same names, past what the lock-free index holds, still agree.
TEST_F(threads, two_threads_making_the_same_symbols_get_one_each) {
    constexpr int names = 20000;
    std::vector<t_symbol*> forward(names), backward(names);
    std::thread other([&] {
        // Runs from the far end so that the threads meet part way: up to there each mostly makes
        // new names, after it each mostly finds names the other made.
        for (int i = names - 1; i >= 0; --i) backward[i] = gensym("both-ways-" + std::to_string(i));
    });
    for (int i = 0; i < names; ++i) forward[i] = gensym("both-ways-" + std::to_string(i));
    // The join has to come before the comparison: until then the other thread may still be writing
    // to backward.
    other.join();
    for (int i = 0; i < names; ++i) {
        ASSERT_EQ(forward[i], backward[i]) << i;
        ASSERT_EQ(forward[i], gensym("both-ways-" + std::to_string(i)));
        ASSERT_EQ(std::string(forward[i]->s_name), "both-ways-" + std::to_string(i));
    }
}

// The totals at the end are exact, so one message or tick lost between the two threads fails the
// test.
TEST_F(threads, messages_from_a_second_thread_while_the_dsp_ticks) {
    t_probe* x = make_probe(2);
    t_object* obj = &x->header.z_ob;
    // Atomic, so the count holds whichever thread the listener is called on.
    std::atomic<int> heard{0};
    listen(x->int_out, [&](std::int32_t) { ++heard; });
    t_buffer* b = buffer_new("shared", 1, 64, 44100.0f);
    dsp_start();
    console_capture console;

    constexpr int messages = 2000;
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (int i = 0; i < messages; ++i) {
            send_text(obj, i % 4, "set name" + std::to_string(i % 50));
            send_int(obj, 0, i);
            send_text(obj, 1, "emit 1");
            send_text(obj, 0, "size x");  // an error line
        }
        sending = false;
    });
    int ticks = 0;
    // Ticks for as long as the sender is busy, and at least 100 times, so that ten resizes happen
    // even if the sender finishes early.
    while (sending || ticks < 100) {
        dsp_tick();
        if (++ticks % 10 == 0) {
            // Sizes go both up and down: tick 60 gives 32 + 60 = 92 frames, tick 70 gives 32 + 6 =
            // 38.
            buffer_resize(b, 1, 32 + ticks % 64);
            post("tick %d", ticks);
            gensym("tick" + std::to_string(ticks % 50));
        }
    }
    sender.join();

    EXPECT_EQ(x->ticks, ticks);
    EXPECT_EQ(heard, messages);
    // Each round logs its "set" and its int, while "emit" and the refused "size" add nothing; with
    // one further entry that makes 4001 for 2000 rounds.
    EXPECT_EQ(x->log.size(), 1u + 2u * messages);
    EXPECT_EQ(x->log.back(), "int " + std::to_string(messages - 1) + "@0");
    // One error line a round from "size x", and one post every tenth tick: 1234 ticks would give
    // 2000 + 123 lines.
    EXPECT_EQ(console.texts().size(), static_cast<std::size_t>(messages + ticks / 10));
    EXPECT_EQ(proxy_getinlet(obj), 0);
}

}  // namespace

namespace {

// Objects ticked by several threads: each object's routine runs once a tick,
// and what they print and send arrives in the chain's order, tick by tick,
// whatever the thread count; an object freed while running leaves the chain.
TEST_F(threads, a_chain_on_several_threads_delivers_in_the_chains_order) {
    // One thread is the serial case, and 8 is more threads than there are objects.
    for (int threads : {1, 2, 3, 8}) {
        reset_world();
        std::vector<t_probe*> probes;
        // A plain vector without a lock: the listeners append to it, which relies on sends being
        // delivered one at a time.
        std::vector<std::string> heard;
        for (int id = 0; id < 6; ++id) {
            t_probe* p = make_probe(1);
            send_int(&p->header.z_ob, 0, 0);  // a log line, so the record is used
            send_text(&p->header.z_ob, 0, "talk " + std::to_string(id));
            listen(p->int_out, [&heard, id](std::int32_t v) {
                heard.push_back(std::to_string(id) + " sent " + std::to_string(v));
            });
            probes.push_back(p);
        }
        set_dsp_threads(threads);
        dsp_start();
        EXPECT_EQ(dsp_threads(), threads);
        console_capture console;
        constexpr int ticks = 300, freed_after = 150;
        for (int t = 1; t <= ticks; ++t) {
            dsp_tick();
            // Freed after tick 150 has run, so probe 2 still appears in that tick: tick 150 gives
            // six lines, tick 151 gives five.
            if (t == freed_after) freeobject(&probes[2]->header.z_ob);
        }

        std::vector<std::string> lines, sent;
        for (int t = 1; t <= ticks; ++t)
            for (int id = 0; id < 6; ++id) {
                if (id == 2 && t > freed_after) continue;
                lines.push_back(std::to_string(id) + " tick " + std::to_string(t));
                sent.push_back(std::to_string(id) + " sent " + std::to_string(t));
            }
        EXPECT_EQ(console.texts(), lines) << threads << " threads";
        EXPECT_EQ(heard, sent) << threads << " threads";
        // Leaves out 2, whose probe has been freed and must not be read.
        for (int id : {0, 1, 3, 4, 5}) {
            EXPECT_EQ(probes[static_cast<std::size_t>(id)]->ticks, ticks) << threads << " threads";
            EXPECT_LT(probes[static_cast<std::size_t>(id)]->highest_thread, threads);
        }
    }
    // The last round set 8 threads; the reset has to drop that setting.
    reset_world();
    dsp_start();
    EXPECT_EQ(dsp_threads(), 1) << "a reset world ticks on one thread";
}

// Batches: each object's vectors one after the other on one thread, its
// inlets fed and its outlets kept vector by vector, and what it prints and
// sends delivered vector by vector in the chain's order, as ticks would.
TEST_F(threads, a_batch_runs_each_objects_vectors_and_delivers_them_vector_by_vector) {
    constexpr int objects = 5, batch = 6, n = 64;
    // What the hooks saw of one object. Each object writes only to its own element, so hooks
    // running on different threads need no lock.
    struct seen {
        std::array<int, batch> after{};  // the vector each call of the hook was after, in order
        int calls = 0;
        std::int64_t ticks_then[batch]{};
        std::int64_t ticks_before[batch]{};
    };
    for (int threads : {1, 2, 3, 8}) {
        reset_world();
        std::vector<t_probe*> probes;
        std::vector<std::string> heard;
        for (int id = 0; id < objects; ++id) {
            t_probe* p = make_probe(1);
            // The hooks find an object's record by talk_id, so the probe must have its number
            // before the first batch runs.
            send_text(&p->header.z_ob, 0, "talk " + std::to_string(id));
            listen(p->int_out, [&heard, id](std::int32_t v) {
                heard.push_back(std::to_string(id) + " sent " + std::to_string(v));
            });
            connect_signal(&p->header.z_ob, 0, true);
            probes.push_back(p);
        }
        set_dsp_threads(threads);
        set_dsp_batch(batch);
        dsp_start();
        ASSERT_EQ(dsp_batch(), batch);
        std::array<seen, objects> hooks{};
        const auto after = [](void* context, t_object* obj, int vector) {
            auto& all = *static_cast<std::array<seen, objects>*>(context);
            // Valid only while z_ob sits at the very start of t_probe, so that both have the same
            // address.
            const t_probe* x = reinterpret_cast<const t_probe*>(obj);
            seen& s = all[static_cast<std::size_t>(x->talk_id)];
            s.after[static_cast<std::size_t>(s.calls++)] = vector;
            s.ticks_then[vector] = x->ticks;
        };
        const auto before = [](void* context, t_object* obj, int vector) {
            auto& all = *static_cast<std::array<seen, objects>*>(context);
            const t_probe* x = reinterpret_cast<const t_probe*>(obj);
            all[static_cast<std::size_t>(x->talk_id)].ticks_before[vector] = x->ticks;
        };
        console_capture console;
        std::vector<std::string> lines, sent;
        // Vectors run so far in this round, which each probe's own tick count must match.
        std::int64_t tick = 0;
        // Short batches between full ones check that a partly used batch leaves the count right: 6
        // + 1 + 4 + 6 = 17 vectors.
        for (const int count : {batch, 1, 4, batch}) {
            for (int id = 0; id < objects; ++id) {
                const std::span<float> in = batch_signal_in(&probes[static_cast<std::size_t>(id)]->header.z_ob, 0);
                ASSERT_EQ(in.size(), static_cast<std::size_t>(batch * n));
                // Gives each object and sample its own value: object 2 at tick 6 starts from
                // 200000 + 384. The largest, 401087, is far below 2^24, so a float holds it and
                // its successor exactly.
                for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(id * 100000 + tick * n) + i;
                // calls is the index into after, which has six places; without this reset the
                // second batch would write past its end.
                hooks[static_cast<std::size_t>(id)].calls = 0;
            }
            ASSERT_TRUE(dsp_run_batch(count, {before, after, &hooks}));
            EXPECT_EQ(console.texts().size(), lines.size()) << "held until delivered";
            for (int j = 0; j < count; ++j) {
                dsp_deliver(j);
                for (int id = 0; id < objects; ++id) {
                    lines.push_back(std::to_string(id) + " tick " + std::to_string(tick + j + 1));
                    sent.push_back(std::to_string(id) + " sent " + std::to_string(tick + j + 1));
                }
            }
            for (int id = 0; id < objects; ++id) {
                t_object* obj = &probes[static_cast<std::size_t>(id)]->header.z_ob;
                const std::span<const float> in = batch_signal_in(obj, 0), out = batch_signal_out(obj, 0);
                ASSERT_EQ(out.size(), in.size());
                // Only the vectors this batch ran are compared: with a count of 1, the first 64 of
                // 384 samples.
                for (std::size_t i = 0; i < static_cast<std::size_t>(count * n); ++i)
                    ASSERT_EQ(out[i], in[i] + 1.0f) << threads << " threads, object " << id << ", sample " << i;
                const seen& s = hooks[static_cast<std::size_t>(id)];
                ASSERT_EQ(s.calls, count);
                for (int j = 0; j < count; ++j) {
                    EXPECT_EQ(s.after[static_cast<std::size_t>(j)], j);
                    // With 7 vectors already run, vector 2 of the next batch must find 9 ticks
                    // before it and leave 10 after it.
                    EXPECT_EQ(s.ticks_before[j], tick + j) << "before its own vector j";
                    EXPECT_EQ(s.ticks_then[j], tick + j + 1) << "after its own vector j, before the next";
                }
            }
            tick += count;
        }
        EXPECT_EQ(console.texts(), lines) << threads << " threads";
        EXPECT_EQ(heard, sent) << threads << " threads";

        // What is not delivered is gone with the next batch.
        console.clear();
        ASSERT_TRUE(dsp_run_batch(3));
        dsp_deliver(0);
        ASSERT_TRUE(dsp_run_batch(1));
        dsp_deliver(0);
        std::vector<std::string> expected;
        // After 17 vectors, the batch of 3 runs ticks 18 to 20 and only 18 is delivered; the next
        // batch runs tick 21. Ticks 19 and 20 are counted but never printed.
        for (const std::int64_t t : {tick + 1, tick + 4})
            for (int id = 0; id < objects; ++id) expected.push_back(std::to_string(id) + " tick " + std::to_string(t));
        EXPECT_EQ(console.texts(), expected) << threads << " threads";
        EXPECT_FALSE(dsp_run_batch(batch + 1)) << "past the batch";
        EXPECT_FALSE(dsp_run_batch(0));
    }
    reset_world();
    dsp_start();
    EXPECT_EQ(dsp_batch(), 1) << "a reset world has no batches";
}

// A module's per-world state: counts how many live, and in which world it was made.
struct counted_state {
    // Shared by all worlds and atomic, since their threads may construct states at the same
    // moment; value belongs to one state.
    static inline std::atomic<int> alive{0};
    int value = 0;
    counted_state() { ++alive; }
    ~counted_state() { --alive; }
};

// Worlds on threads of their own, each with workers: each has its own
// instances, chain, clock, console, buffers of the same name, memory count
// and module state, and none sees the others'.
TEST_F(threads, worlds_on_their_own_threads_keep_their_own_state) {
    constexpr int worlds = 3;
    constexpr int ticks = 300;
    struct seen {
        std::vector<std::string> lines;
        std::int32_t time = 0;
        std::int32_t frames = 0;
        int local = 0;
        long bytes = 0;
        std::int64_t probe_ticks = 0;
    };
    // Declared outside the block so that it outlives the worlds; each thread fills only its own
    // element.
    std::array<seen, worlds> got{};
    {
        // Declared before the threads, so it is destroyed after them: no world goes while a thread
        // still uses it.
        std::array<world, worlds> made;
        std::vector<std::jthread> threads;
        for (int w = 0; w < worlds; ++w)
            threads.emplace_back([&, w] {
                // Comes first so that the calls below act on this world, and is destroyed last,
                // after the console capture.
                const world_scope in(made[static_cast<std::size_t>(w)]);
                console_capture console;
                set_time(1000 * w);
                buffer_new("same", 1, 10 + w, 44100.0f);
                world_local<counted_state>().value = w + 1;
                void* bytes = getbytes(100 + w);
                std::array<t_probe*, 2> probes{make_probe(), make_probe()};
                for (t_probe* p : probes) send_text(&p->header.z_ob, 0, "talk " + std::to_string(w));
                set_dsp_threads(2);
                dsp_start();
                for (int t = 0; t < ticks; ++t) dsp_tick();
                seen& s = got[static_cast<std::size_t>(w)];
                s.lines = console.texts();
                s.time = gettime();
                const t_buffer* b = buffer_find("same");
                // Gives -1 unless the symbol "same" also leads to this world's own buffer, not
                // just to one of that name.
                s.frames = b && symbol_thing(gensym("same")) == &b->b_obj ? b->b_size : -1;
                s.local = world_local<counted_state>().value;
                // Read before freebytes, so the block of 100 + w bytes must be exactly what is
                // counted.
                s.bytes = bytes_in_use();
                s.probe_ticks = probes[0]->ticks + probes[1]->ticks;
                freebytes(bytes, 100 + w);
            });
        // Destroying a jthread joins it, so got can be read from here on; the worlds still exist,
        // hence three live states.
        threads.clear();
        EXPECT_EQ(counted_state::alive, worlds);
    }
    EXPECT_EQ(counted_state::alive, 0) << "a world's module state goes with it";
    for (int w = 0; w < worlds; ++w) {
        SCOPED_TRACE("world " + std::to_string(w));
        const seen& s = got[static_cast<std::size_t>(w)];
        std::vector<std::string> lines;
        // Both probes of a world carry the same number, so each line is expected twice in a row:
        // "1 tick 1", "1 tick 1", "1 tick 2".
        for (int t = 1; t <= ticks; ++t)
            for (int k = 0; k < 2; ++k) lines.push_back(std::to_string(w) + " tick " + std::to_string(t));
        EXPECT_EQ(s.lines, lines);
        EXPECT_EQ(s.time, 1000 * w);
        EXPECT_EQ(s.frames, 10 + w);
        EXPECT_EQ(s.local, w + 1);
        EXPECT_EQ(s.bytes, 100 + w);
        EXPECT_EQ(s.probe_ticks, 2 * ticks);
    }
    EXPECT_EQ(buffer_find("same"), nullptr) << "the first world has none";
}

}  // namespace
