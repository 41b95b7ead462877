// The external in the real Pd: patches of this folder run in `pd -batch`, and
// what they record and print must be what `edor render` makes of the same
// score, bit for bit and line for line.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int sample_rate = 48000;
constexpr int vector_size = 64;  // Pd's, and the renderer's default

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "edor-pd-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct run_result {
    int status;
    std::vector<std::string> lines;  // standard output and error
};

run_result run(const std::string& command, const fs::path& log) {
    const int raw = std::system((command + " > " + quoted(log) + " 2>&1").c_str());
    const int status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, lines_of(read_text(log))};
}

// A patch of this folder, run in its own folder (it reads and writes files
// beside itself), with the external found through -path only. Not -batch:
// there Pd can quit before writesf~'s thread has written the file; in real
// time the patch waits a little after "stop", then quits.
run_result run_pd(const temp_dir& dir, const std::string& patch) {
    fs::copy_file(fs::path(EDOR_PD_TESTS) / patch, dir / patch);
    return run("timeout 120 " + quoted(PD_EXECUTABLE) + " -nogui -nosound -nrt -noprefs -nostdpath -r " +
                   std::to_string(sample_rate) + " -path " + quoted(EDOR_PD_DIR) + " -open " + quoted(dir / patch),
               dir / (patch + ".log"));
}

run_result run_render(const temp_dir& dir, const std::string& score, const std::string& out) {
    fs::copy_file(fs::path(EDOR_PD_TESTS) / score, dir / score);
    return run(quoted(EDOR_BINARY) + " render " + quoted(dir / score) + " -o " + quoted(dir / out) + " --sr " +
                   std::to_string(sample_rate) + " --vs " + std::to_string(vector_size) + " --quiet",
               dir / (score + ".log"));
}

struct sound {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved
};

sound read_sound(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << file << ": " << sf_strerror(nullptr);
        return {};
    }
    sound s{info.channels, info.samplerate, std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
    const sf_count_t got = sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(got, info.frames) << file;
    return s;
}

void write_sound(const fs::path& file, const std::vector<float>& mono) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = sample_rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
    const sf_count_t n = static_cast<sf_count_t>(mono.size());
    EXPECT_EQ(sf_writef_float(f, mono.data(), n), n);
    EXPECT_EQ(sf_close(f), 0);
}

// Small sounds of our own, in 32-bit floats so that Pd's soundfiler and the
// renderer read the same bits.
std::vector<float> decaying_sine(int frames, double hz) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * hz * i / sample_rate) * (1.0 - static_cast<double>(i) / frames));
    return out;
}

std::vector<float> sawtooth(int frames, int period) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * (2.0 * (i % period) / period - 1.0));
    return out;
}

void expect_same_bits(const sound& pd, const sound& render) {
    ASSERT_EQ(pd.channels, render.channels);
    ASSERT_EQ(pd.rate, render.rate);
    ASSERT_EQ(pd.samples.size(), render.samples.size()) << "frames differ";
    std::vector<long> nonzero(static_cast<std::size_t>(pd.channels), 0);
    for (std::size_t i = 0; i < pd.samples.size(); ++i) {
        const float a = pd.samples[i];
        const float b = render.samples[i];
        const std::size_t channel = i % static_cast<std::size_t>(pd.channels);
        ASSERT_FALSE(std::isnan(a) || std::isnan(b)) << "NaN at frame " << i / pd.channels;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b))
            << "frame " << i / pd.channels << ", channel " << channel << ": Pd " << a << ", edor render " << b;
        if (a != 0.0f) ++nonzero[channel];
    }
    // Equal silence would prove nothing.
    for (int c = 0; c < pd.channels; ++c)
        EXPECT_GT(nonzero[static_cast<std::size_t>(c)], pd.samples.size() / pd.channels / 10) << "channel " << c;
}

// What Pd prints of the renderer's lines: the same, the object's errors
// (which begin with its name and a colon) as Pd errors, after the load
// banner that the render's --quiet hides; the command's notes are its own.
std::vector<std::string> as_pd_prints(const std::vector<std::string>& render_lines) {
    std::vector<std::string> out{"dir.edor~ version 1.1 (08/2007)"};
    for (std::string line : render_lines) {
        if (line.starts_with("edor: ")) continue;  // the command's own notes
        // Pd names no score line, time or instance.
        if (const std::size_t ctx = line.find(" ms, "); ctx != std::string::npos)
            if (const std::size_t end = line.find("): ", ctx); end != std::string::npos) line.erase(0, end + 3);
        out.push_back(line.starts_with("dir.edor~:") ? "error: " + line : line);
    }
    return out;
}

// Renders `score` and plays `patch` (which records out.wav) with the same sounds.
void expect_recording_equals_render(const std::string& patch, const std::string& score,
                                    const std::vector<std::pair<std::string, std::vector<float>>>& sounds) {
    temp_dir dir;
    for (const auto& [name, samples] : sounds) write_sound(dir / name, samples);
    const run_result pd = run_pd(dir, patch);
    ASSERT_EQ(pd.status, 0) << testing::PrintToString(pd.lines);
    const run_result render = run_render(dir, score, "expected.wav");
    ASSERT_EQ(render.status, 0) << testing::PrintToString(render.lines);
    ASSERT_TRUE(fs::exists(dir / "out.wav")) << testing::PrintToString(pd.lines);
    EXPECT_EQ(pd.lines, as_pd_prints(render.lines));  // and nothing from Pd: every object made, every file read
    expect_same_bits(read_sound(dir / "out.wav"), read_sound(dir / "expected.wav"));
}

TEST(pd, loads_the_external_by_its_name_from_the_path) {
    temp_dir dir;
    const run_result pd = run_pd(dir, "load.pd");
    EXPECT_EQ(pd.status, 0);
    // Anything else would be Pd's "couldn't create" or a loader complaint.
    EXPECT_EQ(pd.lines, (std::vector<std::string>{"dir.edor~ version 1.1 (08/2007)"}));
}

// The help patch, opened as an abstraction beside the external: it loads
// without a complaint, and once the DSP is on its example runs an F0 of 110 Hz
// into the object (the diagnostic lines of "test 1" show it).
TEST(pd, the_help_patch_loads_and_its_example_runs) {
    temp_dir dir;
    const run_result pd = run_pd(dir, "help.pd");
    EXPECT_EQ(pd.status, 0);
    EXPECT_EQ(pd.lines, (std::vector<std::string>{"dir.edor~ version 1.1 (08/2007)", "ctl->inputs.sig_f0=1",
                                                  "ctl->inputs.sig_offset=0",
                                                  "enter vuri_run_phasor, freq[0]=110.000000, offset[0]=0.000000, n=64"}));
}

// Messages on several inlets, numbers on inlet 0 as delays, an F0 and an
// offset signal, a float on the signal inlet 1, "int" on inlet 0, two
// instances added into one recording.
TEST(pd, a_recording_equals_the_render_of_the_same_score) {
    expect_recording_equals_render("render.pd", "render.score",
                                   {{"in.wav", decaying_sine(9600, 220.0)}, {"in2.wav", sawtooth(4800, 200)}});
}

// New values of the same size, a resize, and an array deleted under a
// sounding fog reach the object as the renderer's buffer statements do.
TEST(pd, array_changes_reach_the_fogs_as_buffer_changes_do) {
    expect_recording_equals_render("arrays.pd", "arrays.score",
                                   {{"in.wav", decaying_sine(4000, 330.0)},
                                    {"in2.wav", sawtooth(4000, 150)},
                                    {"in3.wav", decaying_sine(2000, 500.0)}});
}

// Every line of the renderer is a line of Pd's console, in the same order,
// the object's errors as Pd errors.
TEST(pd, bad_messages_print_the_lines_the_renderer_prints) {
    temp_dir dir;
    const run_result pd = run_pd(dir, "console.pd");
    ASSERT_EQ(pd.status, 0) << testing::PrintToString(pd.lines);
    const run_result render = run_render(dir, "console.score", "console.wav");
    ASSERT_EQ(render.status, 0) << testing::PrintToString(render.lines);

    EXPECT_EQ(pd.lines, as_pd_prints(render.lines));
    EXPECT_GE(render.lines.size(), 8u) << "too few lines to show anything";
}

}  // namespace
