/*
 * Runs the command under test as a child process and gives tests the files, sounds and
 * measurements they compare. The shorter run helpers fill in run options and hand over to one
 * function, which feeds input from a file, captures both output streams in files beside the
 * scratch folder, waits, then reads them back and deletes them. The sound helpers go straight to
 * libsndfile. Most failures are reported with ADD_FAILURE, which records them but lets the caller
 * go on, so a default or partial result can come back.
 */
#include "helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <iterator>

// POSIX leaves this declaration to the program; passing it on gives the child the test's own
// environment.
extern char** environ;

namespace cli_test {

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "edor-cli-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and the
    // pattern then holds the real name.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path temp_dir::write(std::string_view name, std::string_view text) const {
    const std::filesystem::path p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing first flushes the buffer, so the check below also catches a write that fails only
    // then.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << p;
    return p;
}

std::vector<std::string> temp_dir::names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

std::string slurp(const std::filesystem::path& p) {
    // A file that can't be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

run_result run_edor(const std::vector<std::string>& args, const temp_dir& scratch) {
    return run_edor_with(args, scratch, {});
}

run_result run_edor_interrupted(const std::vector<std::string>& args, const temp_dir& scratch, int ms) {
    run_options how;
    how.signal_after_ms = ms;
    return run_edor_with(args, scratch, how);
}

run_result run_edor_with(const std::vector<std::string>& args, const temp_dir& scratch, const run_options& how) {
    const int ms = how.signal_after_ms;
    // Kept out of the folder the test looks at.
    const std::filesystem::path base = scratch.path().parent_path() / scratch.path().filename();
    // For a scratch folder /tmp/edor-cli-abc this is /tmp/edor-cli-abc.out. Each run with the same
    // folder reuses the three names, so such runs must not overlap.
    const std::filesystem::path out = base.string() + ".out";
    const std::filesystem::path err = base.string() + ".err";
    const std::filesystem::path in = base.string() + ".in";
    {
        // The inner block closes the stream, so the input is on disk before the child opens it.
        std::ofstream feed(in, std::ios::binary);
        feed << how.input;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{EDOR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of `all`, which must not change until the spawn is done.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    run_result r;
    const auto started = std::chrono::steady_clock::now();
    // posix_spawn returns its error number, so the message below uses e and not errno.
    const int e = ::posix_spawn(&pid, EDOR_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        ADD_FAILURE() << "cannot run " << EDOR_BINARY << ": " << std::strerror(e);
        return r;
    }
    // The child isn't reaped until wait4, so its pid can't pass to another process even if it
    // exits during the sleep.
    if (ms >= 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        ::kill(pid, how.signal);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the resource use of this one child, which keeps earlier runs out of its peak
    // memory.
    if (::wait4(pid, &status, 0, &usage) != pid) ADD_FAILURE() << "wait4: " << std::strerror(errno);
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.peak_kib = usage.ru_maxrss;
    // A child ended by a signal gives -1; one that handles the signal and exits gives its own
    // status.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    std::filesystem::remove(in);
    return r;
}

sound_data read_sound(const std::filesystem::path& file) {
    sound_data d;
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << file << ": " << sf_strerror(nullptr);
        return d;
    }
    d.channels = info.channels;
    d.sample_rate = info.samplerate;
    d.format = info.format;
    d.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    // The readf call counts frames, not samples: a stereo frame is two floats.
    if (sf_readf_float(f, d.samples.data(), info.frames) != info.frames) ADD_FAILURE() << file << ": short read";
    if (sf_close(f) != 0) ADD_FAILURE() << file << ": close failed";
    return d;
}

void write_sound(const std::filesystem::path& file, int format, int channels, int sample_rate,
                 const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sample_rate;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!f) {
        ADD_FAILURE() << file << ": " << sf_strerror(nullptr);
        return;
    }
    // Integer division drops an incomplete last frame: 7 samples in 2 channels write 3 frames.
    // channels must not be 0.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    if (sf_writef_float(f, interleaved.data(), frames) != frames) ADD_FAILURE() << file << ": short write";
    if (sf_close(f) != 0) ADD_FAILURE() << file << ": close failed";
}

std::string wav_header_27() {
    std::string h = "RIFF";
    // The explicit lengths keep the zero bytes, at which a plain literal would end. The pieces add
    // up to 4 + 4 + 8 + 4 + 4 + 3 = 27.
    h += std::string("\x24\x00\x00\x00", 4);  // RIFF size
    h += "WAVEfmt ";
    h += std::string("\x10\x00\x00\x00", 4);  // fmt size 16
    h += std::string("\x01\x00\x01\x00", 4);  // PCM, one channel
    h += std::string("\x44\xac\x00", 3);       // 44100 Hz, one byte short
    return h;
}

std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> sox_warnings(const std::string& input) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) return std::nullopt;
    std::string said;
    // The order of the redirections matters: stderr goes to the pipe first, then stdout alone is
    // discarded.
    std::FILE* p = ::popen((input + " -n stat 2>&1 >/dev/null").c_str(), "r");
    if (!p) return "(cannot run sox)";
    char line[512];
    while (std::fgets(line, sizeof line, p))
        if ((std::strstr(line, "WARN") && !std::strstr(line, "clipped")) || std::strstr(line, "FAIL")) said += line;
    // A nonzero exit shows up even if no line matched, so an empty string means sox succeeded
    // without a reported line.
    if (::pclose(p) != 0) said += "(sox failed)";
    return said;
}

bool all_finite(const std::vector<float>& samples) {
    // True for an empty vector, so a test that needs sound must check for it separately.
    return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    // A NaN compares false inside std::max and leaves p as it was, so peak doesn't reveal one;
    // all_finite does. An empty vector gives 0.
    for (float x : samples) p = std::max(p, std::abs(x));
    return p;
}

std::vector<long> onsets(const sound_data& d, long gap) {
    std::vector<long> out;
    // Makes sound at frame 0 count as a start: with gap 200, last is -201 and the difference 201.
    // Sound at frames 0, 1, 150 and 400 then gives 0 and 400, as 150 is only 149 after 1.
    long last = -gap - 1;
    for (long f = 0; f < d.frames(); ++f) {
        // Only an exact zero is silence; however quiet, any other value moves `last` on.
        if (d.samples[static_cast<std::size_t>(f * d.channels)] == 0.0f) continue;
        if (f - last > gap) out.push_back(f);
        last = f;
    }
    return out;
}

}  // namespace cli_test
