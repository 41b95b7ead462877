// The decoder: what liblo sends reads back as sent; anything else is refused
// with a reason, never read past its end.
#include <gtest/gtest.h>

#include <cstring>

#include "offline.h"
#include "osc/packet.h"

namespace {

using osc::decode;

// Sends one argument of each of seven types. The numbers are exact in binary, so plain equality is
// enough for the floats. The message is freed here because packet only copies its bytes.
TEST(Packet, ReadsWhatLibloWrites) {
    lo_message m = lo_message_new();
    lo_message_add_int32(m, -7);
    lo_message_add_float(m, 0.25f);
    lo_message_add_string(m, "transp");
    lo_message_add_symbol(m, "sym");
    lo_message_add_int64(m, 1LL << 40);
    lo_message_add_double(m, 1.5);
    lo_message_add_true(m);
    const auto bytes = osc_test::packet(m);
    lo_message_free(m);
    const auto r = decode(bytes);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const osc::message& got = r->front();
    EXPECT_EQ(got.address, "/x");
    EXPECT_FALSE(got.in_bundle);
    EXPECT_EQ(got.timetag, osc::immediately);
    ASSERT_EQ(got.args.size(), 7u);
    EXPECT_EQ(got.args[0].i, -7);
    EXPECT_EQ(got.args[1].f, 0.25);
    EXPECT_EQ(got.args[2].s, "transp");
    EXPECT_EQ(got.args[3].type, 'S');
    // This value needs more than 32 bits, so a decoder that read only half of the int64 would be
    // caught.
    EXPECT_EQ(got.args[4].i, 1LL << 40);
    EXPECT_EQ(got.args[5].f, 1.5);
    EXPECT_EQ(got.args[6].type, 'T');
}

TEST(Packet, BundleGivesItsTimetagToItsMessages) {
    // Neither message is freed in this test, since bundle frees them along with the bundle.
    lo_message a = lo_message_new(), b = lo_message_new();
    lo_message_add_string(a, "bang");
    const auto bytes = osc_test::bundle(osc_test::epoch + 5, {{"/edor/edor", a}, {"/edor/status", b}});
    const auto r = decode(bytes);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    for (const osc::message& m : *r) {
        EXPECT_TRUE(m.in_bundle);
        EXPECT_EQ(m.timetag, osc_test::epoch + 5);
    }
    EXPECT_EQ((*r)[1].address, "/edor/status");
}

// Copies the view's full length. The literals with zeros inside are therefore wrapped in a
// std::string with an explicit size; a bare literal such as "/ab" ends at its first zero and gives
// 3 bytes.
std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Wraps an 8-byte message without arguments in depth bundles, from the inside out. Each layer adds
// 20 bytes: 16 for the bundle's name and timetag and 4 for the element's size. Depth 0 gives the
// bare message, depth 2 gives 48 bytes.
std::vector<unsigned char> nested(int depth) {
    std::vector<unsigned char> inner = bytes_of(std::string("/a\0\0,\0\0\0", 8));
    for (int k = 0; k < depth; ++k) {
        std::vector<unsigned char> b = bytes_of(std::string("#bundle\0\0\0\0\0\0\0\0\1", 16));
        const auto n = static_cast<std::uint32_t>(inner.size());
        // OSC sizes are big-endian, so the highest byte goes first: an inner size of 28 is written
        // 0, 0, 0, 28.
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(n >> s));
        b.insert(b.end(), inner.begin(), inner.end());
        inner = std::move(b);
    }
    return inner;
}

TEST(Packet, RefusesWhatIsNotOsc) {
    // Each case breaks one rule. The long blob and the bundle element past the end both claim 256
    // bytes (0, 0, 1, 0) with none left. The over-long packet is all zeros, so its length has to
    // be checked before its address for this reason to come back.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "not an OSC packet"},
        {"not a multiple of four", bytes_of("/ab"), "not an OSC packet"},
        {"no leading slash", bytes_of(std::string("ab\0\0", 4)), "not an OSC packet"},
        {"address without its zero", bytes_of("/abc"), "not an OSC packet"},
        {"padding not zero", bytes_of(std::string("/a\0x,\0\0\0", 8)), "not an OSC packet"},
        {"type tags without comma", bytes_of(std::string("/a\0\0i\0\0\0", 8)), "bad type tag string"},
        {"int missing", bytes_of(std::string("/a\0\0,i\0\0", 8)), "shorter than their type tags"},
        {"string without end", bytes_of(std::string("/a\0\0,s\0\0abcd", 12)), "shorter than their type tags"},
        {"blob longer than the packet", bytes_of(std::string("/a\0\0,b\0\0\0\0\1\0", 12)), "shorter than their type tags"},
        {"unknown tag", bytes_of(std::string("/a\0\0,X\0\0", 8)), "unknown type tag 'X'"},
        {"bytes after the arguments", bytes_of(std::string("/a\0\0,\0\0\0\0\0\0\0", 12)), "bytes after"},
        {"bundle without timetag", bytes_of(std::string("#bundle\0\0\0\0\0", 12)), "bundle without a timetag"},
        {"element past the end", bytes_of(std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\1\0", 20)), "bad size"},
        {"nested too deep", nested(osc::max_bundle_depth + 1), "nested deeper"},
        {"too long", std::vector<unsigned char>(osc::max_packet_bytes + 4, 0), "packet too long"},
    };
    for (const auto& c : cases) {
        const auto r = decode(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
    }
    // Together with the case one level deeper above, this pins the limit from both sides.
    EXPECT_TRUE(decode(nested(osc::max_bundle_depth))) << "as deep as allowed";
}

}  // namespace
