/*
 * Decodes the bytes of one datagram into a flat list of messages, or into the reason it is
 * refused. decode checks the total size, then packet_of opens bundles and calls itself for each
 * element, while message_of reads one message and appends it to out. Both take their bytes through
 * a reader. Inside decoder an empty string means success, and the first error ends the whole
 * decoding.
 */
#include "osc/packet.h"

#include <bit>
#include <cstring>

namespace osc {

namespace {

using session::failure;

// A cursor over bytes it does not own. A failed read may leave at_ partway, as when u64 or blob
// has already taken four bytes, so a reader is given up after a failure.
class reader {
public:
    explicit reader(std::span<const unsigned char> b) : b_(b) {}

    bool empty() const { return at_ == b_.size(); }
    std::size_t left() const { return b_.size() - at_; }

    // Big-endian: the bytes 0 0 1 184 give 440.
    bool u32(std::uint32_t& v) {
        if (left() < 4) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | b_[at_++];
        return true;
    }
    bool u64(std::uint64_t& v) {
        std::uint32_t hi = 0, lo = 0;
        if (!u32(hi) || !u32(lo)) return false;
        v = (static_cast<std::uint64_t>(hi) << 32) | lo;
        return true;
    }
    // A string ended by a zero and padded with zeros to four bytes.
    bool text(std::string& s) {
        const unsigned char* start = b_.data() + at_;
        const void* zero = std::memchr(start, 0, left());
        if (!zero) return false;
        const std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - start);
        // Adding 4 before rounding down leaves room for at least one zero: a text of 3 bytes takes
        // 4, one of 4 takes 8.
        const std::size_t padded = (n + 4) & ~std::size_t{3};
        if (padded > left()) return false;
        for (std::size_t k = n; k < padded; ++k)
            if (start[k] != 0) return false;
        s.assign(reinterpret_cast<const char*>(start), n);
        at_ += padded;
        return true;
    }
    bool blob(std::string& s) {
        std::uint32_t n = 0;
        if (!u32(n) || n > left()) return false;
        // Unlike a text, a blob has no ending zero to make room for: 4 bytes take 4, and 5 take 8.
        const std::size_t padded = (static_cast<std::size_t>(n) + 3) & ~std::size_t{3};
        if (padded > left()) return false;
        s.assign(reinterpret_cast<const char*>(b_.data() + at_), n);
        at_ += padded;
        return true;
    }
    // The caller must have checked that n bytes are left, since subspan does not.
    std::span<const unsigned char> take(std::size_t n) {
        const auto part = b_.subspan(at_, n);
        at_ += n;
        return part;
    }

private:
    std::span<const unsigned char> b_;
    std::size_t at_ = 0;
};

struct decoder {
    std::vector<message> out;

    std::string message_of(std::span<const unsigned char> bytes, std::uint64_t timetag, bool in_bundle) {
        if (out.size() >= max_messages) return "more than " + std::to_string(max_messages) + " messages in one packet";
        reader r(bytes);
        message m;
        m.timetag = timetag;
        m.in_bundle = in_bundle;
        if (!r.text(m.address) || m.address.empty() || m.address[0] != '/') return "not an OSC packet";
        std::string tags;
        // A message without a type tag string is an old form: no arguments.
        if (!r.empty() && (!r.text(tags) || tags.empty() || tags[0] != ',')) return "bad type tag string";
        // The extra one is the leading comma.
        if (tags.size() > max_arguments + 1)
            return "more than " + std::to_string(max_arguments) + " arguments in one message";
        for (std::size_t k = 1; k < tags.size(); ++k) {
            argument a;
            a.type = tags[k];
            std::uint32_t v32 = 0;
            std::uint64_t v64 = 0;
            bool ok = true;
            switch (a.type) {
                case 'i': case 'c': case 'r': case 'm':
                    ok = r.u32(v32);
                    // Only i is signed here: 0xFFFFFFFF becomes -1 for i but 4294967295 for c, r
                    // and m.
                    a.i = a.type == 'i' ? static_cast<std::int32_t>(v32) : static_cast<std::int64_t>(v32);
                    break;
                case 'f':
                    ok = r.u32(v32);
                    a.f = std::bit_cast<float>(v32);
                    break;
                case 'h': case 't':
                    ok = r.u64(v64);
                    a.i = static_cast<std::int64_t>(v64);
                    break;
                case 'd':
                    ok = r.u64(v64);
                    a.f = std::bit_cast<double>(v64);
                    break;
                case 's': case 'S': ok = r.text(a.s); break;
                case 'b': ok = r.blob(a.s); break;
                case 'T': case 'F': case 'N': case 'I': break;
                default: return std::string("unknown type tag '") + (a.type >= ' ' && a.type < 127 ? a.type : '?') + "'";
            }
            if (!ok) return "arguments shorter than their type tags say";
            m.args.push_back(std::move(a));
        }
        if (!r.empty()) return "bytes after the last argument";
        // Reached only when the bytes were used up exactly, so out never holds a half-read
        // message.
        out.push_back(std::move(m));
        return {};
    }

    std::string packet_of(std::span<const unsigned char> bytes, std::uint64_t timetag, bool in_bundle, int depth) {
        static constexpr unsigned char tag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
        // Fewer than 8 bytes cannot hold the bundle tag and must not reach memcmp; they are tried
        // as a message.
        if (bytes.size() < 8 || std::memcmp(bytes.data(), tag, 8) != 0) return message_of(bytes, timetag, in_bundle);
        // The outermost bundle has depth 0, so eight levels pass and a ninth is refused. This also
        // bounds the recursion.
        if (depth >= max_bundle_depth) return "bundles nested deeper than " + std::to_string(max_bundle_depth);
        reader r(bytes);
        r.take(8);
        std::uint64_t inner = 0;
        if (!r.u64(inner)) return "bundle without a timetag";
        while (!r.empty()) {
            std::uint32_t n = 0;
            // The check against what is left is the one take relies on. An element of 0 bytes
            // passes here but fails in message_of, which finds no address.
            if (!r.u32(n) || n > r.left() || n % 4 != 0) return "bundle element of a bad size";
            if (std::string e = packet_of(r.take(n), inner, true, depth + 1); !e.empty()) return e;
        }
        return {};
    }
};

}  // namespace

session::result<std::vector<message>> decode(std::span<const unsigned char> bytes) {
    if (bytes.size() > max_packet_bytes)
        return failure{"packet too long: " + std::to_string(bytes.size()) + " bytes, at most " +
                       std::to_string(max_packet_bytes)};
    if (bytes.empty() || bytes.size() % 4 != 0) return failure{"not an OSC packet"};
    decoder d;
    // Messages decoded before an error are dropped with d: a packet is taken whole or not at all.
    if (std::string e = d.packet_of(bytes, immediately, false, 0); !e.empty()) return failure{e};
    return std::move(d.out);
}

}  // namespace osc
