#include <atomic>
#include <string>
#include <thread>

#include "probe.h"

using namespace host;

namespace {

class threads : public host_test {};

// One thread sends while another ticks and changes buffers: nothing the host
// shares between them may race (this also runs under ThreadSanitizer).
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
