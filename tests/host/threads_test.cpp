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
        for (int i = names - 1; i >= 0; --i) backward[i] = gensym("both-ways-" + std::to_string(i));
    });
    for (int i = 0; i < names; ++i) forward[i] = gensym("both-ways-" + std::to_string(i));
    other.join();
    for (int i = 0; i < names; ++i) {
        ASSERT_EQ(forward[i], backward[i]) << i;
        ASSERT_EQ(forward[i], gensym("both-ways-" + std::to_string(i)));
        ASSERT_EQ(std::string(forward[i]->s_name), "both-ways-" + std::to_string(i));
    }
}

TEST_F(threads, messages_from_a_second_thread_while_the_dsp_ticks) {
    t_probe* x = make_probe(2);
    t_object* obj = &x->header.z_ob;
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
    while (sending || ticks < 100) {
        dsp_tick();
        if (++ticks % 10 == 0) {
            buffer_resize(b, 1, 32 + ticks % 64);
            post("tick %d", ticks);
            gensym("tick" + std::to_string(ticks % 50));
        }
    }
    sender.join();

    EXPECT_EQ(x->ticks, ticks);
    EXPECT_EQ(heard, messages);
    EXPECT_EQ(x->log.size(), 1u + 2u * messages);
    EXPECT_EQ(x->log.back(), "int " + std::to_string(messages - 1) + "@0");
    EXPECT_EQ(console.texts().size(), static_cast<std::size_t>(messages + ticks / 10));
    EXPECT_EQ(proxy_getinlet(obj), 0);
}

}  // namespace

namespace {

// Objects ticked by several threads: each object's routine runs once a tick,
// and what they print and send arrives in the chain's order, tick by tick,
// whatever the thread count; an object freed while running leaves the chain.
TEST_F(threads, a_chain_on_several_threads_delivers_in_the_chains_order) {
    for (int threads : {1, 2, 3, 8}) {
        reset_world();
        std::vector<t_probe*> probes;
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
        for (int id : {0, 1, 3, 4, 5}) {
            EXPECT_EQ(probes[static_cast<std::size_t>(id)]->ticks, ticks) << threads << " threads";
            EXPECT_LT(probes[static_cast<std::size_t>(id)]->highest_thread, threads);
        }
    }
    reset_world();
    dsp_start();
    EXPECT_EQ(dsp_threads(), 1) << "a reset world ticks on one thread";
}

}  // namespace
