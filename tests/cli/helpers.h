// What the command's tests share: a temporary folder, running the real edor
// binary, and tiny sound files made and read with libsndfile directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_test {

// A fresh folder, removed with everything in it at the end of the test.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // Writes `text` (or bytes) into the file `name`; returns its path.
    std::filesystem::path write(std::string_view name, std::string_view text) const;
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

struct run_result {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
    double wall_s = 0.0;  // seconds from start to exit
    long peak_kib = 0;    // the process's largest resident set, KiB
};

struct run_options {
    std::string input;         // standard input
    int signal_after_ms = -1;  // when >= 0, `signal` is sent this long after the start
    int signal = 2;            // SIGINT
};

// Runs the edor binary with `args` as `how` says.
run_result run_edor_with(const std::vector<std::string>& args, const temp_dir& scratch, const run_options& how);
// Runs the edor binary with `args`; standard input is empty.
run_result run_edor(const std::vector<std::string>& args, const temp_dir& scratch);
// The same, sending SIGINT after `ms` milliseconds.
run_result run_edor_interrupted(const std::vector<std::string>& args, const temp_dir& scratch, int ms);

struct sound_data {
    int channels = 0;
    int sample_rate = 0;
    int format = 0;  // libsndfile format code
    std::vector<float> samples;  // interleaved

    long frames() const { return channels > 0 ? static_cast<long>(samples.size()) / channels : 0; }
};

// Reads with libsndfile (not with the code under test); fails the test on error.
sound_data read_sound(const std::filesystem::path& file);
void write_sound(const std::filesystem::path& file, int format, int channels, int sample_rate,
                 const std::vector<float>& interleaved);

// The first 27 bytes of a mono 16-bit WAV file: cut off inside its fmt chunk.
std::string wav_header_27();

// The whole file as bytes.
std::string file_bytes(const std::filesystem::path& file);
// The warning and failure lines of sox reading `input` (a shell command
// line's start, such as "sox FILE" or "... | sox -t wav -"), but for its
// count of float samples beyond full scale; nothing when sox is not installed.
std::optional<std::string> sox_warnings(const std::string& input);

// Every sample finite (NaN or infinity fails).
bool all_finite(const std::vector<float>& samples);
float peak(const std::vector<float>& samples);
// Starts of sound after more than `gap` silent frames, channel 0.
std::vector<long> onsets(const sound_data& d, long gap = 200);

}  // namespace cli_test
