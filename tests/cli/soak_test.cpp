// A long render of a seeded random score that keeps fogs starting and ending,
// changes every parameter, pans, resizes the pool and replaces buffers: the
// output stays finite, every fog is back in the pool at the end, and the peak
// memory of the long render is that of a render a sixth as long.
//
// EDOR_SOAK_SECONDS sets the long render's length (default 120 s; `make soak`
// renders an hour); EDOR_SOAK_SCORE names a file to keep the score in.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

using cli_test::temp_dir;

// A score of random statements. std::mt19937's sequence is fixed by the
// standard; the mapping to values is ours, so the score is the same everywhere.
class soak_score {
public:
    soak_score(std::uint32_t seed, double seconds) : rng_(seed), end_ms_(seconds * 1000.0) {}

    std::string text() {
        out_ << "# soak score: fogs start and end, every parameter changes\n"
             << "new a 2 sample1 20 0 1 0 1 10 all 10 1\n"
             << "new b 1 sample2 10 50 1.5 20 0.5\n"
             << "buffer sample1 sine 220 800\n"
             << "buffer sample2 noise 500\n"
             << "buffer sample3 sine 330 300 2\n"
             << "0 a sig 0 50\n0 b sig 0 30\n0 a sig 1 10\n";
        // The largest buffers early, so that a short render already holds them.
        for (int k = 1; k <= 3; ++k) out_ << at(1000.0 * k) << "buffer sample" << k << " sine 100 2000 2\n";
        // The last 15 s start nothing, so that every fog has ended at the end.
        const double quiet_ms = end_ms_ - 15000.0;
        for (double t = 0.0; t < quiet_ms; t += uniform(20.0, 200.0)) statement(t);
        out_ << at(quiet_ms) << "a sig 0 0\n" << at(quiet_ms) << "b sig 0 0\n";
        for (const char* name : {"a", "b"}) {
            out_ << at(end_ms_ - 1000.0) << name << " usedfogs\n";
            out_ << at(end_ms_ - 1000.0) << name << " freefogs\n";
        }
        out_ << at(end_ms_) << "end\n";
        return out_.str();
    }

    // The pool sizes at the end, as the maxfogs messages left them.
    int max_a() const { return max_[0]; }
    int max_b() const { return max_[1]; }

private:
    double uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(rng_()) / 4294967296.0); }
    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
    static std::string at(double t) {
        std::ostringstream s;
        s.precision(10);
        s << t << ' ';
        return s.str();
    }
    std::string num(double lo, double hi) {
        std::ostringstream s;
        s.precision(6);
        s << uniform(lo, hi);
        return s.str();
    }

    // One statement at t to instance a or b. Values stay where every fog has
    // a bounded length (transposition 0.25 or more, times of a few seconds),
    // but many lie out of range or are symbols, which the object replaces.
    void statement(double t) {
        const int who = below(2);
        const int what = below(40);
        std::ostream& o = out_ << at(t);
        // Buffers belong to no instance.
        if (what != 36 && what != 37) o << (who == 0 ? "a " : "b ");
        switch (what) {
        case 0: o << "bang"; break;
        case 1: o << num(0.0, 500.0); break;
        case 2: o << "sig 0 " << num(1.0, 300.0) << ' ' << num(0.0, 2000.0); break;
        case 3: o << "sig 0 " << (below(4) == 0 ? "0" : num(1.0, 40.0)); break;
        case 4: o << "sig 1 " << num(0.0, 2000.0) << ' ' << num(0.0, 1000.0); break;
        case 5: o << "offset " << (below(8) == 0 ? "-5" : num(0.0, 1500.0)); break;
        case 6: o << "transp " << (below(8) == 0 ? "-1" : num(0.25, 4.0)); break;
        case 7: o << "bw " << (below(8) == 0 ? "1e9" : num(0.0, 500.0)); break;
        case 8: o << "amp " << (below(8) == 0 ? "loud" : num(-1.0, 1.0)); break;
        case 9: o << "tex " << num(0.0, 2000.0); break;
        case 10: o << "debatt " << (below(3) == 0 ? "all" : num(0.0, 3000.0)); break;
        case 11: o << "atten " << (below(8) == 0 ? "-3" : num(0.0, 2000.0)); break;
        case 12: o << "lp " << num(-10.0, 0.5) << ' ' << num(0.0, 20.0); break;
        case 13: o << "f0phase " << num(0.0, 1.0); break;
        case 14: o << "all"; break;
        case 15: o << "env " << num(-50.0, 3000.0) << ' ' << num(0.0, 3.0) << ' ' << num(0.0, 1e5) << ' '
                   << num(0.0, 3.0) << ' ' << num(0.0, 3.0); break;
        case 16: o << "autoenv " << num(0.0, 4.0) << ' ' << num(10.0, 2000.0); break;
        case 17: o << "gain " << (below(8) == 0 ? "0" : num(0.1, 4.0)); break;
        case 18: {
            o << "list";
            for (int k = below(12) + 1; k > 0; --k) o << ' ' << num(-1.0, 1.0);
            break;
        }
        case 19: o << (below(2) ? "aux1 " : "aux2 ") << num(-1.0, 1.0); break;
        case 20: o << "pan " << num(0.0, 1.0) << ' ' << num(-1.2, 1.2); break;
        case 21: o << "pan8 " << num(0.0, 1.0) << ' ' << num(-20.0, 20.0); break;
        case 22: o << "panb " << num(0.0, 1.0) << ' ' << num(-400.0, 400.0) << ' ' << num(-100.0, 100.0); break;
        case 23: o << "angle " << num(-1.0, 1.0) << ' ' << num(-1e4, 1e4); break;
        case 24: o << "direction " << num(-1.2, 1.2) << ' ' << num(-1.2, 1.2) << ' ' << num(-1.2, 1.2) << ' '
                   << num(-6.0, 6.0); break;
        case 25: o << "polar " << num(-200.0, 200.0) << ' ' << num(-100.0, 100.0) << ' ' << num(-6.0, 6.0); break;
        case 26: {
            const int n = below(130) - 10;
            max_[who] = n > 100 ? 100 : n <= 0 ? 1 : n;
            o << "maxfogs " << n;
            break;
        }
        case 27: o << "reset"; break;
        case 28: o << (below(2) ? "freefogs" : "usedfogs"); break;
        case 29: o << "limit " << below(8) - 2 << ' ' << (below(3) == 0 ? 0 : below(12)); break;
        case 30: o << "set sample" << below(3) + 1; break;
        case 31: o << below(3) + 1; break;
        case 32: o << "silent " << below(2); break;
        case 33: {
            constexpr int inlets[] = {1, 3, 4, 5, 6, 7};  // inlet 2 is case 35: no transposition near 0
            o << inlets[below(6)] << ": " << num(-100.0, 1000.0);
            break;
        }
        case 34: o << "8: " << num(-0.2, 1.2); break;
        case 35: o << "2: " << num(0.25, 3.0); break;
        case 36:
            o << "buffer sample" << below(3) + 1 << (below(3) ? " sine " + num(50.0, 2000.0) : std::string(" noise"))
              << ' ' << num(50.0, 500.0) << ' ' << below(2) + 1;
            break;
        case 37: {
            // Deleted while fogs read it, and back a little later.
            const int k = below(3) + 1;
            o << "free sample" << k << '\n'
              << at(t + uniform(100.0, 1000.0)) << "buffer sample" << k << " noise " << num(50.0, 500.0);
            break;
        }
        case 38: o << "test " << (below(20) == 0 ? 1 : 0); break;
        default: o << "nonsense 1 2"; break;
        }
        out_ << '\n';
    }

    std::mt19937 rng_;
    double end_ms_;
    std::ostringstream out_;
    int max_[2] = {20, 10};
};

struct file_check {
    long frames = 0;
    long not_finite = 0;
};

// Reads the file in pieces: an hour of it does not fit memory comfortably.
file_check check_file(const std::filesystem::path& file) {
    file_check c;
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << file << ": " << sf_strerror(nullptr);
        return c;
    }
    std::vector<float> block(static_cast<std::size_t>(info.channels) * 65536);
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 65536)) > 0;) {
        c.frames += n;
        for (sf_count_t i = 0; i < n * info.channels; ++i) c.not_finite += !std::isfinite(block[static_cast<std::size_t>(i)]);
    }
    sf_close(f);
    return c;
}

// The values of the lines "TIME NAME VALUE" of instance `name`, in order.
std::vector<long> counts_of(const std::string& out, const std::string& name) {
    std::vector<long> values;
    std::istringstream lines(out);
    for (std::string t, n, v; lines >> t >> n >> v;)
        if (n == name) values.push_back(std::stol(v));
    return values;
}

// A sanitizer's own allocator keeps freed memory for a while: the peaks then
// say nothing about the command's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

double soak_seconds() {
    const char* s = std::getenv("EDOR_SOAK_SECONDS");
    const double v = s ? std::strtod(s, nullptr) : 120.0;
    return v >= 60.0 ? v : 60.0;
}

TEST(Soak, LongRenderStaysFiniteKeepsThePoolAndDoesNotGrow) {
    const double long_s = soak_seconds();
    const double short_s = long_s / 6.0;
    temp_dir dir;
    soak_score gen(20261222u, long_s);
    const std::filesystem::path score = dir.write("soak.score", gen.text());
    // To listen to it or replay it by hand.
    if (const char* keep = std::getenv("EDOR_SOAK_SCORE")) std::filesystem::copy_file(score, keep,
                                                                  std::filesystem::copy_options::overwrite_existing);

    const cli_test::run_result brief = cli_test::run_edor({"render", score.string(), "-o", (dir / "short.wav").string(), "--seconds",
                                   std::to_string(short_s), "--quiet", "--jobs", "1"}, dir);
    ASSERT_EQ(brief.status, 0) << brief.err.substr(0, 2000);
    EXPECT_EQ(brief.err.find("not finite"), std::string::npos);
    const file_check s = check_file(dir / "short.wav");
    EXPECT_EQ(s.frames, std::lround(short_s * 44100.0));
    EXPECT_EQ(s.not_finite, 0);
    std::filesystem::remove(dir / "short.wav");

    const cli_test::run_result whole = cli_test::run_edor({"render", score.string(), "-o", (dir / "long.wav").string(), "--quiet", "--jobs", "1"}, dir);
    ASSERT_EQ(whole.status, 0) << whole.err.substr(0, 2000);
    EXPECT_EQ(whole.err.find("not finite"), std::string::npos);
    EXPECT_EQ(whole.err.find("fogs still sound"), std::string::npos);
    const file_check l = check_file(dir / "long.wav");
    EXPECT_EQ(l.frames, std::lround(long_s * 44100.0));
    EXPECT_EQ(l.not_finite, 0);
    std::filesystem::remove(dir / "long.wav");

    // Every fog has ended: the last two counts of each instance are used 0
    // and free = the pool size.
    for (const auto& [name, max] : {std::pair{std::string("a"), gen.max_a()}, std::pair{std::string("b"), gen.max_b()}}) {
        const std::vector<long> c = counts_of(whole.out, name);
        ASSERT_GE(c.size(), 2u) << name;
        EXPECT_EQ(c[c.size() - 2], 0) << name << " used fogs at the end";
        EXPECT_EQ(c.back(), max) << name << " free fogs at the end";
    }

    // The peak (about 11 MiB, sounds being read ahead rather than held) wobbles
    // by up to 250 KiB from run to run; growth with the length of the render
    // (a sound or a vector kept per statement) would show as far more. One
    // thread: the arenas of render threads would add their own wobble.
    if (!sanitized) {
        EXPECT_LE(whole.peak_kib, brief.peak_kib + 1024) << "peak memory grows with the length of the render";
    }
    std::printf("soak: %.0f s rendered in %.1f s, peak %ld KiB; %.0f s in %.1f s, peak %ld KiB\n", short_s,
                brief.wall_s, brief.peak_kib, long_s, whole.wall_s, whole.peak_kib);
}

}  // namespace
