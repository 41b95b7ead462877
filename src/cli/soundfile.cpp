/*
 * Reads sound files into memory and writes new ones through libsndfile. An output name is first
 * turned into a libsndfile format, with a readable reason when that is impossible. The writer then
 * fills a temporary file beside the target, counting the samples it had to change; commit finishes
 * the header, patches it so that equal renders give equal bytes, and renames the file into place.
 * Until then the target is untouched, and a writer destroyed without a commit removes its
 * temporary file. Standard output takes the same path, with a copy in place of the rename.
 */
#include "cli/soundfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// The parameter is unsigned char because tolower is undefined for negative values, which a plain
// char of a non-ASCII name can have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Must be called before anything else can change errno.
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
        // Clearing the handle keeps the destructor from closing it a second time.
        const int e = sf_close(handle_);
        handle_ = nullptr;
        return e;
    }

private:
    // Zeroed because sf_open expects a format of 0 when it opens a file for reading.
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
    // Takes the extension without its dot. The list has "aiff" but not "aif", hence the alias.
    ext = lower(ext);
    if (ext == "aif") ext = "aiff";
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO fi{};
        // The field works both ways: it goes in as an index into the list and comes back as the
        // format's code.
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
    // mkstemp makes files that just the owner can read and write, so the finished file needs its
    // mode set. A replaced file passes on its own mode; a new one gets 0666 less the umask, so 022
    // gives 0644.
    struct stat st {};
    if (::stat(out.c_str(), &st) == 0) return st.st_mode & 07777;
    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Each byte is widened before its shift: as a signed int, a top byte of 0x80 or more would run
// into the sign bit. The result does not depend on the machine's byte order.
std::uint32_t little_endian(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Writes the lowest byte first: 18 in four bytes becomes 12 00 00 00 in hexadecimal.
void put_le(unsigned char* p, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

// The format tags a WAV fmt chunk begins with. Under the extensible tag the real one stands
// further back, at the start of the sub-format.
constexpr int wave_format_pcm = 1;
constexpr int wave_format_float = 3;
constexpr int wave_format_extensible = 0xFFFE;

// A WAV that stepped down from RF64 starts with the JUNK chunk that had room
// for the 64-bit sizes and an extensible fmt chunk, which some readers warn
// about for float samples (sox: "missing extended part of fmt chunk"). Its
// header becomes the plain one: fmt (with its cbSize for float), fact, and a
// JUNK chunk filling the rest up to the data, which stays where it is.
bool tidy_wav_header(int fd) {
    std::array<unsigned char, 4096> head{};
    // False is kept for a failed write; a header of an unexpected shape gives true and stays as it
    // is. pread takes its own offset, so the position libsndfile left does not matter.
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 12) return true;
    const std::size_t n = static_cast<std::size_t>(got);
    const auto id_is = [&](std::size_t at, const char* id) { return std::memcmp(head.data() + at, id, 4) == 0; };
    // A file that outgrew RIFF still begins with RF64 and is left alone here, since it needs its
    // 64-bit sizes.
    if (!id_is(0, "RIFF") || !id_is(8, "WAVE")) return true;
    std::size_t fmt = 0, fmt_size = 0, fact = 0, data = 0;
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::uint64_t size = little_endian(head.data() + at + 4);
        if (id_is(at, "data")) {
            data = at;
            break;
        }
        if (id_is(at, "fmt ")) fmt = at, fmt_size = size;
        if (id_is(at, "fact") && size == 4) fact = at;
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14. The size is 64
        // bits wide, so a huge value ends the loop instead of wrapping round.
        at += 8 + size + (size & 1);
    }
    // Rewriting needs the start of the data and the whole fmt chunk within the bytes read.
    if (data == 0 || fmt == 0 || fmt_size < 16 || fmt + 8 + fmt_size > n) return true;
    const unsigned char* body = head.data() + fmt + 8;
    int tag = static_cast<int>(body[0] | body[1] << 8);
    if (tag == wave_format_extensible) {
        // The sub-format begins at byte 24 and is 16 bytes long, so a complete extensible chunk
        // has at least 40.
        if (fmt_size < 40) return true;
        tag = static_cast<int>(body[24] | body[25] << 8);  // the sub-format's first two bytes
    }
    if (tag != wave_format_pcm && tag != wave_format_float) return true;
    std::array<unsigned char, 4096> out{};
    std::memcpy(out.data(), head.data(), 12);
    std::size_t at = 12;
    // PCM needs the 16 basic bytes; float adds the two-byte cbSize.
    const std::uint32_t plain_size = tag == wave_format_float ? 18 : 16;
    std::memcpy(out.data() + at, "fmt ", 4);
    put_le(out.data() + at + 4, plain_size, 4);
    std::memcpy(out.data() + at + 8, body, 16);
    // The copied bytes may still carry the extensible tag, which would promise fields that are no
    // longer there.
    put_le(out.data() + at + 8, static_cast<std::uint32_t>(tag), 2);
    at += 8 + plain_size;  // a float's cbSize stays 0
    if (fact != 0) {
        // A fact chunk is 8 bytes of header and 4 of content, the size checked when it was found.
        std::memcpy(out.data() + at, head.data() + fact, 12);
        at += 12;
    }
    // JUNK needs 8 bytes for its own header; without that room the old header stays whole.
    if (at + 8 > data) return true;
    std::memcpy(out.data() + at, "JUNK", 4);
    // A float header with fact ends at 12 + 26 + 12 = 50. Were the data chunk at 104, JUNK would
    // get a size of 104 - 50 - 8 = 46 and end exactly there.
    put_le(out.data() + at + 4, static_cast<std::uint32_t>(data - at - 8), 4);
    // Writes up to the data chunk and no further. As the data does not move, the total size in the
    // RIFF header stays right.
    return ::pwrite(fd, out.data(), data, 0) == static_cast<ssize_t>(data);
}

// Copies the whole file behind `fd` to standard output.
bool copy_to_stdout(int fd) {
    std::array<char, 1 << 16> chunk{};
    for (off_t at = 0;;) {
        // Reads by explicit offset, because the descriptor's own position is wherever the writing
        // left it.
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0) return false;
        if (got == 0) return true;
        // A pipe may take less than it is offered, so the rest is offered again; a write broken
        // off by a signal is simply repeated.
        for (ssize_t put = 0; put < got;) {
            const ssize_t w = ::write(STDOUT_FILENO, chunk.data() + put, static_cast<std::size_t>(got - put));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            put += w;
        }
        at += got;
    }
}

// libsndfile writes the time into the PEAK chunk of a float RF64 file even
// when asked for no chunk; a zero there makes a render the same bytes every
// time. Walks the chunks of a RIFF or RF64 file up to its data.
bool clear_peak_time(int fd) {
    std::array<unsigned char, 4096> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 12) return true;
    const std::size_t n = static_cast<std::size_t>(got);
    const auto id_is = [&](std::size_t at, const char* id) { return std::memcmp(head.data() + at, id, 4) == 0; };
    if (!(id_is(0, "RIFF") || id_is(0, "RF64")) || !id_is(8, "WAVE")) return true;
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::uint64_t size = little_endian(head.data() + at + 4);
        if (id_is(at, "data")) break;
        // The chunk's content is a version and then the time, four bytes each. With 8 bytes of
        // chunk header before them, the time stands at offset 12, and a size of at least 8 makes
        // sure it is there.
        if (id_is(at, "PEAK") && size >= 8) {
            const std::array<unsigned char, 4> zero{};
            return ::pwrite(fd, zero.data(), zero.size(), static_cast<off_t>(at + 12)) == 4;
        }
        at += 8 + size + (size & 1);
    }
    return true;
}

}  // namespace

// Compares the path as written, so a real file of that name can still be reached as "./-".
bool is_standard_output(const std::filesystem::path& out) { return out == "-"; }

std::string display_name(const std::filesystem::path& out) {
    return is_standard_output(out) ? "standard output" : out.string();
}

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
    // Asked first, so that a folder gets a plain reason instead of libsndfile's.
    if (std::filesystem::is_directory(file, ec)) return failure{name + ": cannot read sound file: it is a folder"};
    sndfile_reader in(file);
    // Without a handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    if (!in.get()) return failure{name + ": cannot read sound file: " + sf_strerror(nullptr)};
    const SF_INFO& info = in.info();
    if (info.channels < 1 || info.samplerate < 1)
        return failure{name + ": cannot read sound file: no channels or no sample rate"};
    constexpr sf_count_t most = std::numeric_limits<std::int32_t>::max();
    // Divides the limit because frames times channels might overflow: in stereo at most 1073741823
    // frames pass. A file that passes has a sample count that fits a 32-bit integer.
    if (info.frames < 0 || info.frames > most / info.channels)
        return failure{name + ": cannot read sound file: too long for a buffer~ (at most 2147483647 samples)"};

    sound s;
    s.channels = info.channels;
    s.sample_rate = static_cast<float>(info.samplerate);
    s.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(in.get(), s.samples.data(), info.frames);
    if (got != info.frames) {
        // A short read without a libsndfile error means the header promised more frames than the
        // file holds.
        const std::string cause = sf_error(in.get()) != SF_ERR_NO_ERROR ? sf_strerror(in.get()) : "the file ends early";
        return failure{name + ": cannot read sound file: " + cause + " (read " + std::to_string(got) + " of " +
                       std::to_string(info.frames) + " frames)"};
    }
    if (const int e = in.close(); e != 0) return failure{name + ": cannot close sound file: " + sf_error_number(e)};
    return s;
}

// An explicit --format wins. Otherwise FLAC gets 24 bits, since it cannot hold floats, and other
// names get float, which keeps samples above full scale.
sample_format samples_for(const std::filesystem::path& out, std::optional<sample_format> f) {
    if (f) return *f;
    return lower(out.extension().string()) == ".flac" ? sample_format::pcm24 : sample_format::float32;
}

result<int> output_format(const std::filesystem::path& out, std::optional<sample_format> f, int channels,
                          int sample_rate) {
    // Touches no file, so a render can call it before playing. The checks go from the name to the
    // codec to libsndfile's own verdict, so the particular messages come before the general one.
    // The result is what sound_file_writer::create expects.
    const std::string name = is_standard_output(out) ? "standard output" : out.string();
    const std::string ext = is_standard_output(out) ? ".wav" : lower(out.extension().string());
    // Catches a name without an extension and one that ends in a bare dot.
    if (ext.size() < 2)
        return failure{name + ": no file extension to choose the sound file format by (use .wav, .aiff, .flac, ...)"};
    // Ogg is a container: its extension names the codec, which has no sample format.
    const bool vorbis = ext == ".ogg" || ext == ".oga";
    const bool opus = ext == ".opus";
    const bool mp3 = ext == ".mp3";
    // libsndfile lists its MPEG format under "m1a", so "mp3" has to be looked up by that name.
    const int major = vorbis || opus ? SF_FORMAT_OGG
                      : mp3          ? major_for_extension("m1a")
                                     : major_for_extension(ext.substr(1));
    if (mp3 && major != SF_FORMAT_MPEG)
        return failure{name + ": the libsndfile installed here writes no MP3 (it needs libsndfile 1.1 or later, "
                              "built with LAME): use .wav, .flac or .ogg"};
    if (major == 0) return failure{name + ": libsndfile knows no sound file format by the extension " + ext};
    if ((vorbis || opus || mp3) && f)
        return failure{name + ": an " + (mp3 ? "MP3" : opus ? "Ogg Opus" : "Ogg Vorbis") +
                       " file is lossy and has no sample format: leave out --format"};
    // libsndfile's format check passes Opus at any rate, and opening it then fails.
    if (opus && sample_rate != 8000 && sample_rate != 12000 && sample_rate != 16000 && sample_rate != 24000 &&
        sample_rate != 48000)
        return failure{name + ": Ogg Opus holds only 8000, 12000, 16000, 24000 or 48000 Hz, not " +
                       std::to_string(sample_rate) + " (render with --sr 48000)"};
    const sample_format samples = samples_for(out, f);
    if (major == SF_FORMAT_FLAC && samples == sample_format::float32)
        return failure{name + ": FLAC holds 16- or 24-bit samples, not float: use --format pcm24 or pcm16, or "
                              "leave out --format"};
    SF_INFO info{};
    info.format = major | (vorbis ? SF_FORMAT_VORBIS
                           : opus ? SF_FORMAT_OPUS
                           : mp3  ? SF_FORMAT_MPEG_LAYER_III
                                  : subtype(samples));
    info.channels = channels;
    info.samplerate = sample_rate;
    const std::string what = vorbis ? "Ogg Vorbis"
                             : opus ? "Ogg Opus"
                             : mp3  ? "MP3"
                                    : std::string(format_name(samples)) + " samples";
    // Judges the combination of container, sample type, channels and rate, each of which may be
    // fine by itself.
    if (!sf_format_check(&info))
        return failure{name + ": libsndfile cannot write " + std::to_string(channels) +
                       (channels == 1 ? " channel of " : " channels of ") + what +
                       " at " + std::to_string(sample_rate) + " Hz in a " + major_name(major) +
                       " file (try another --format, extension or --sr)"};
    return info.format;
}

// A plain WAV counts its bytes in 32 bits and ends at 4 GiB, and the length is not known
// beforehand. So a WAV is opened as RF64, keeping its sample type, and create asks for the step
// down to RIFF.
int format_to_open(int format) {
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return format;
    return SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
}

sound_file_writer::sound_file_writer(std::filesystem::path out, std::filesystem::path temp, int fd, SNDFILE* file,
                                     int channels, bool integer)
    : out_(std::move(out)), temp_(std::move(temp)), fd_(fd), file_(file), channels_(channels), integer_(integer) {}

// The source must be left with nothing to release, or its destructor would close the descriptor
// and delete the temporary file that now belong to this writer. A moved-from path has no
// guaranteed value, hence the clear.
sound_file_writer::sound_file_writer(sound_file_writer&& other) noexcept
    : out_(std::move(other.out_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      file_(std::exchange(other.file_, nullptr)),
      channels_(other.channels_),
      integer_(other.integer_),
      report_(other.report_),
      batch_(std::move(other.batch_)) {
    other.temp_.clear();
}

sound_file_writer::~sound_file_writer() { discard(); }

// Releases whatever is still held, each part marked as gone. After a successful commit nothing is
// left, so the destructor does not touch the finished file.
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
    const bool to_stdout = is_standard_output(out);
    const std::string name = to_stdout ? "standard output" : out.string();
    std::error_code ec;
    if (!to_stdout && std::filesystem::is_directory(out, ec))
        return failure{name + ": cannot write sound file: it is a folder"};
    // Standard output may be a pipe, where no header can be finished after
    // the data: the file is made whole in the temporary folder, then copied.
    std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    // For a real output the temporary file lies in the target's own folder, because rename does
    // not work across file systems.
    if (to_stdout) folder = std::filesystem::temp_directory_path(ec);
    // For "mix/a.wav" the pattern is "mix/.a.wav.XXXXXX"; mkstemp replaces the X's in this very
    // string, which afterwards holds the real name.
    std::string pattern = (folder / ("." + (to_stdout ? std::string("edor-output") : out.filename().string()) +
                                     ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        // A folder of installed examples, say.
        const int e = errno;
        // The hint about -o is given where the folder does not permit writing; for a full disk or
        // a missing folder it would mislead.
        const bool closed = e == EACCES || e == EROFS || e == EPERM;
        return failure{name + ": cannot create a file in " + folder.string() + ": " + std::strerror(e) +
                       (closed ? " (-o FILE writes the sound elsewhere)" : "")};
    }
    std::filesystem::path temp = pattern;
    if (to_stdout) {
        ::unlink(temp.c_str());  // nothing to leave behind, whatever happens
        // An empty name tells discard that there is nothing to unlink; the open descriptor keeps
        // the file alive.
        temp.clear();
    }

    SF_INFO info{};
    info.format = format_to_open(format);
    info.channels = channels;
    info.samplerate = sample_rate;
    // SF_FALSE leaves the descriptor to this class: sf_close must not close it, since commit still
    // patches, copies and syncs through it.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        // The reason is fetched before the clean-up.
        const std::string cause = sf_strerror(nullptr);
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        return failure{name + ": cannot write sound file: " + cause};
    }
    // A WAV file that stays below 4 GiB is a RIFF file after all.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // The PEAK chunk holds the time of writing: without it a score renders to
    // the same bytes every time.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Lossy codecs count as not integer, so their samples are passed on unclipped and add nothing
    // to the clipped count.
    const int sub = format & SF_FORMAT_SUBMASK;
    const bool integer = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24;
    // Full scale stays full scale instead of wrapping round.
    if (integer) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return sound_file_writer(out, std::move(temp), fd, file, channels, integer);
}

// Takes whole frames of interleaved samples. They may wait in the batch, so a disk error can show
// up in a later call or in commit.
result<bool> sound_file_writer::write(std::span<const float> interleaved) {
    const std::size_t kept = batch_.size();
    batch_.insert(batch_.end(), interleaved.begin(), interleaved.end());
    // Starts behind the samples already waiting; they were checked when they came in, and a second
    // pass would be wasted.
    for (float& x : std::span<float>(batch_).subspan(kept)) {
        if (!std::isfinite(x)) {
            x = 0.0f;
            ++report_.not_finite;
        } else if (integer_ && std::abs(x) > 1.0f) {
            // For an integer file 1.5 becomes 1 and is counted, while exactly 1 passes uncounted.
            // A float file keeps 1.5.
            x = std::copysign(1.0f, x);
            ++report_.clipped;
        }
    }
    if (batch_.size() < write_batch_samples) return true;
    return flush();
}

// A system call per vector would cost more than the render of a light score.
result<bool> sound_file_writer::flush() {
    // An empty batch is a success, as when commit follows a write that has just flushed.
    const sf_count_t frames = static_cast<sf_count_t>(batch_.size()) / channels_;
    const bool written = frames == 0 || sf_writef_float(file_, batch_.data(), frames) == frames;
    batch_.clear();
    if (!written) return failure{display_name(out_) + ": cannot write sound file: " + sf_strerror(file_)};
#if defined(__linux__)
    // The disk starts on what is written while the rest is made, so that
    // commit's sync waits for the last batch only. Advice: its failure is
    // commit's to report.
    if (frames > 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

// To be called once, after the last write. Each failure returns before the target is replaced, and
// what is still held is released by the destructor.
result<write_report> sound_file_writer::commit(bool to_disk) {
    const std::string name = display_name(out_);
    if (const result<bool> f = flush(); !f) return failure{f.error()};
    // Closing writes the final sizes into the header, so the patches below have to come after it.
    const int e = sf_close(file_);
    file_ = nullptr;
    if (e != 0) return failure{name + ": cannot finish sound file: " + sf_error_number(e)};
    // Tidying also turns a PEAK chunk before the data into JUNK, so clearing the time matters for
    // headers that were not rewritten, such as RF64.
    if (!tidy_wav_header(fd_) || !clear_peak_time(fd_))
        return failure{name + ": cannot write sound file: " + errno_text()};
    if (is_standard_output(out_)) {
        const bool copied = copy_to_stdout(fd_);
        // Saved before the close, which could overwrite errno.
        const std::string why = errno_text();
        ::close(std::exchange(fd_, -1));
        if (!copied) return failure{name + ": cannot write: " + why};
        return report_;
    }
    // Mode and sync come before the rename, so the name does not point to a file with the wrong
    // permissions or, after a crash, to data that had not reached the disk.
    if (::fchmod(fd_, final_mode(out_)) != 0) return failure{name + ": cannot set file mode: " + errno_text()};
    if (to_disk && ::fsync(fd_) != 0) return failure{name + ": cannot write sound file to disk: " + errno_text()};
    // Given up before the close, so that discard does not close the same number again if this one
    // fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return failure{name + ": cannot close sound file: " + errno_text()};
    // The rename replaces an older file in one step: a reader finds either the old sound or the
    // complete new one.
    if (::rename(temp_.c_str(), out_.c_str()) != 0)
        return failure{name + ": cannot rename " + temp_.string() + " to it: " + errno_text()};
    temp_.clear();
    return report_;
}

}  // namespace cli
