#include "cli/soundfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace cli {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string errno_text() { return std::strerror(errno); }

// Closes a read handle whatever happens; a failed close is reported by close().
class sndfile_reader {
public:
    explicit sndfile_reader(const std::filesystem::path& file) { handle_ = sf_open(file.c_str(), SFM_READ, &info_); }
    ~sndfile_reader() {
        if (handle_) sf_close(handle_);
    }
    sndfile_reader(const sndfile_reader&) = delete;
    sndfile_reader& operator=(const sndfile_reader&) = delete;

    SNDFILE* get() const { return handle_; }
    const SF_INFO& info() const { return info_; }
    // 0 or libsndfile's error code.
    int close() {
        const int e = sf_close(handle_);
        handle_ = nullptr;
        return e;
    }

private:
    SF_INFO info_{};
    SNDFILE* handle_ = nullptr;
};

int subtype(sample_format f) {
    switch (f) {
        case sample_format::float32: return SF_FORMAT_FLOAT;
        case sample_format::pcm24: return SF_FORMAT_PCM_24;
        case sample_format::pcm16: return SF_FORMAT_PCM_16;
    }
    return SF_FORMAT_FLOAT;
}

// The major format libsndfile lists for an extension (first match), or 0.
int major_for_extension(std::string ext) {
    ext = lower(ext);
    if (ext == "aif") ext = "aiff";
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO fi{};
        fi.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi) != 0 || !fi.extension) continue;
        if (lower(fi.extension) == ext) return fi.format;
    }
    return 0;
}

std::string major_name(int major) {
    SF_FORMAT_INFO fi{};
    fi.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return fi.name;
    return "this";
}

// Mode of a new file as open(2) would give it, or the mode of the file it replaces.
mode_t final_mode(const std::filesystem::path& out) {
    struct stat st {};
    if (::stat(out.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string_view format_name(sample_format f) {
    switch (f) {
        case sample_format::float32: return "float";
        case sample_format::pcm24: return "pcm24";
        case sample_format::pcm16: return "pcm16";
    }
    return "float";
}

result<sound> read_sound_file(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) return failure{name + ": cannot read sound file: it is a folder"};
    sndfile_reader in(file);
    if (!in.get()) return failure{name + ": cannot read sound file: " + sf_strerror(nullptr)};
    const SF_INFO& info = in.info();
    if (info.channels < 1 || info.samplerate < 1)
        return failure{name + ": cannot read sound file: no channels or no sample rate"};
    constexpr sf_count_t most = std::numeric_limits<std::int32_t>::max();
    if (info.frames < 0 || info.frames > most / info.channels)
        return failure{name + ": cannot read sound file: too long for a buffer~ (at most 2147483647 samples)"};

    sound s;
    s.channels = info.channels;
    s.sample_rate = static_cast<float>(info.samplerate);
    s.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(in.get(), s.samples.data(), info.frames);
    if (got != info.frames) {
        const std::string cause = sf_error(in.get()) != SF_ERR_NO_ERROR ? sf_strerror(in.get()) : "the file ends early";
        return failure{name + ": cannot read sound file: " + cause + " (read " + std::to_string(got) + " of " +
                       std::to_string(info.frames) + " frames)"};
    }
    if (const int e = in.close(); e != 0) return failure{name + ": cannot close sound file: " + sf_error_number(e)};
    return s;
}

result<int> output_format(const std::filesystem::path& out, sample_format f, int channels, int sample_rate) {
    const std::string name = out.string();
    const std::string ext = out.extension().string();
    if (ext.size() < 2)
        return failure{name + ": no file extension to choose the sound file format by (use .wav, .aiff, .flac, ...)"};
    const int major = major_for_extension(ext.substr(1));
    if (major == 0) return failure{name + ": libsndfile knows no sound file format by the extension " + ext};
    SF_INFO info{};
    info.format = major | subtype(f);
    info.channels = channels;
    info.samplerate = sample_rate;
    if (!sf_format_check(&info))
        return failure{name + ": libsndfile cannot write " + std::to_string(channels) + " channels of " +
                       std::string(format_name(f)) + " samples at " + std::to_string(sample_rate) + " Hz in a " +
                       major_name(major) + " file (try another --format or extension)"};
    return info.format;
}

sound_file_writer::sound_file_writer(std::filesystem::path out, std::filesystem::path temp, int fd, SNDFILE* file,
                                     int channels, bool integer)
    : out_(std::move(out)), temp_(std::move(temp)), fd_(fd), file_(file), channels_(channels), integer_(integer) {}

sound_file_writer::sound_file_writer(sound_file_writer&& other) noexcept
    : out_(std::move(other.out_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      file_(std::exchange(other.file_, nullptr)),
      channels_(other.channels_),
      integer_(other.integer_),
      report_(other.report_),
      scratch_(std::move(other.scratch_)) {
    other.temp_.clear();
}

sound_file_writer::~sound_file_writer() { discard(); }

void sound_file_writer::discard() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

result<sound_file_writer> sound_file_writer::create(const std::filesystem::path& out, int format, int channels,
                                                    int sample_rate) {
    const std::string name = out.string();
    std::error_code ec;
    if (std::filesystem::is_directory(out, ec)) return failure{name + ": cannot write sound file: it is a folder"};
    const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + out.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return failure{name + ": cannot create a file in " + folder.string() + ": " + errno_text()};
    std::filesystem::path temp = pattern;

    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sample_rate;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        const std::string cause = sf_strerror(nullptr);
        ::close(fd);
        ::unlink(temp.c_str());
        return failure{name + ": cannot write sound file: " + cause};
    }
    const bool integer = (format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT;
    // Full scale stays full scale instead of wrapping round.
    if (integer) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return sound_file_writer(out, std::move(temp), fd, file, channels, integer);
}

result<bool> sound_file_writer::write(std::span<const float> interleaved) {
    scratch_.assign(interleaved.begin(), interleaved.end());
    for (float& x : scratch_) {
        if (!std::isfinite(x)) {
            x = 0.0f;
            ++report_.not_finite;
        } else if (integer_ && std::abs(x) > 1.0f) {
            x = std::copysign(1.0f, x);
            ++report_.clipped;
        }
    }
    const sf_count_t frames = static_cast<sf_count_t>(scratch_.size()) / channels_;
    if (sf_writef_float(file_, scratch_.data(), frames) != frames)
        return failure{out_.string() + ": cannot write sound file: " + sf_strerror(file_)};
    return true;
}

result<write_report> sound_file_writer::commit() {
    const std::string name = out_.string();
    const int e = sf_close(file_);
    file_ = nullptr;
    if (e != 0) return failure{name + ": cannot finish sound file: " + sf_error_number(e)};
    if (::fchmod(fd_, final_mode(out_)) != 0) return failure{name + ": cannot set file mode: " + errno_text()};
    if (::fsync(fd_) != 0) return failure{name + ": cannot write sound file to disk: " + errno_text()};
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return failure{name + ": cannot close sound file: " + errno_text()};
    if (::rename(temp_.c_str(), out_.c_str()) != 0)
        return failure{name + ": cannot rename " + temp_.string() + " to it: " + errno_text()};
    temp_.clear();
    return report_;
}

}  // namespace cli
