/*
 * Decodes a Standard MIDI File into channel messages stamped in milliseconds. read_midi checks the
 * header and gives each track chunk to a track_reader, which sums delta times into ticks and fills
 * an event list of its own and a tempo list shared by the tracks. Ticks become time only after the
 * last track, since a tempo change in one track moves the events of the others; both lists are
 * sorted by then, and a time_map walks them side by side. The first error ends the reading, with a
 * message and no partial result.
 */
#include "midi/smf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace midi {

namespace {

using session::failure;

// A track's events before the tempo map turns ticks into time.
struct ticked {
    // Counted from the start of the track: the sum of the deltas so far, not the event's own
    // delta.
    std::uint64_t tick;
    message what;
};

struct tempo_change {
    std::uint64_t tick;
    // Read from three bytes and never 0, so it lies between 1 and 16777215.
    std::uint32_t us_per_quarter;
};

// Reads the bytes of one chunk; every read is bounded by its end.
class cursor {
public:
    cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }
    std::size_t at() const { return at_; }
    std::optional<std::uint8_t> byte() {
        if (done()) return std::nullopt;
        return bytes_[at_++];
    }
    std::optional<std::uint8_t> peek() const {
        if (done()) return std::nullopt;
        return bytes_[at_];
    }
    // A variable-length quantity: at most four bytes, 28 bits.
    std::optional<std::uint32_t> vlq() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::optional<std::uint8_t> b = byte();
            if (!b) return std::nullopt;
            // Each byte adds its low seven bits, and a clear top bit marks the last: 0x81 0x48
            // gives 1 x 128 + 72 = 200.
            v = (v << 7) | (*b & 0x7Fu);
            if (!(*b & 0x80)) return v;
        }
        // Tells a quantity that is too long from one cut off by the end of the chunk; both return
        // nothing, and the callers word their errors by this flag.
        overlong_ = true;
        return std::nullopt;
    }
    bool overlong() const { return overlong_; }
    bool skip(std::size_t n) {
        // Comparing with what is left, rather than adding n to the position, cannot overflow.
        if (n > left()) return false;
        at_ += n;
        return true;
    }
    // Does no check of its own: the caller must have compared n with left() first.
    std::span<const std::uint8_t> take(std::size_t n) {
        std::span<const std::uint8_t> s = bytes_.subspan(at_, n);
        at_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool overlong_ = false;
};

std::uint32_t big_endian(std::span<const std::uint8_t> b) {
    std::uint32_t v = 0;
    for (std::uint8_t x : b) v = (v << 8) | x;
    return v;
}

std::string hex(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
}

// Borrows its three outputs: events belongs to one track, while tempi and count run on from track
// to track. After a failed run they may hold part of the track.
class track_reader {
public:
    track_reader(std::span<const std::uint8_t> chunk, int number, std::vector<ticked>& events,
                 std::vector<tempo_change>& tempi, std::size_t& count)
        : in_(chunk), number_(number), events_(events), tempi_(tempi), count_(count) {}

    // Empty when the track is good; else what is wrong.
    std::optional<std::string> run() {
        std::uint8_t running = 0;
        while (!in_.done()) {
            const std::size_t start = in_.at();
            const std::optional<std::uint32_t> delta = in_.vlq();
            if (!delta) return in_.overlong() ? where(start) + "a delta time longer than four bytes" : truncated();
            // The deltas of skipped events count too, or all that follows would come early. Each
            // is below 2^28 and a file has at most 2^26 bytes, so 64 bits cannot overflow.
            tick_ += *delta;
            const std::optional<std::uint8_t> first = in_.byte();
            if (!first) return truncated();
            std::uint8_t status = *first;
            std::optional<std::uint8_t> held;  // under running status, the first data byte is read already
            if (status < 0x80) {
                if (running == 0) return where(start) + "a data byte with no status byte before it (running status)";
                // After 90 3C 40, an event whose first byte is 3E repeats status 90, and 3E is
                // already its first data byte. It is kept here because the cursor has moved past
                // it.
                held = status;
                status = running;
            }
            if (status == 0xFF) {
                // Meta and system exclusive events cancel running status, so the next channel
                // message must bring its own status byte.
                running = 0;
                const std::optional<std::uint8_t> type = in_.byte();
                // A missing type leaves the length empty as well, so the one test below covers
                // both.
                const std::optional<std::uint32_t> length = type ? in_.vlq() : std::nullopt;
                if (!length) return in_.overlong() ? where(start) + "a length longer than four bytes" : truncated();
                if (*length > in_.left()) return truncated();
                const std::span<const std::uint8_t> data = in_.take(*length);
                if (*type == 0x2F) {
                    // Includes End of Track's own delta, so silence after the last note counts
                    // towards the track's length.
                    end_tick_ = tick_;
                    return std::nullopt;  // whatever follows End of Track is not the track's
                }
                if (*type == 0x51) {
                    if (data.size() != 3) return where(start) + "a tempo event of " + std::to_string(data.size()) + " bytes (it has 3)";
                    const std::uint32_t us = big_endian(data);
                    // With a tempo of 0 time would stand still, and all later events up to the
                    // next change would fall on one instant.
                    if (us == 0) return where(start) + "a tempo of 0 microseconds a quarter note";
                    tempi_.push_back({tick_, us});
                }
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                running = 0;
                const std::optional<std::uint32_t> length = in_.vlq();
                if (!length) return in_.overlong() ? where(start) + "a length longer than four bytes" : truncated();
                if (!in_.skip(*length)) return truncated();
                continue;
            }
            if (status >= 0xF0) return where(start) + "status byte " + hex(status) + ", which a file does not hold";
            running = status;
            message m{status, 0, 0};
            for (int i = 0; i < data_bytes(status); ++i) {
                // The held byte can only be the first. When the status takes one data byte, data2
                // stays 0.
                const std::optional<std::uint8_t> d = i == 0 && held ? held : in_.byte();
                if (!d) return truncated();
                if (*d >= 0x80) return where(start) + "a status byte " + hex(*d) + " where a data byte belongs";
                (i == 0 ? m.data1 : m.data2) = *d;
            }
            // The count runs across the tracks, so the limit is for the whole file.
            if (++count_ > most_events)
                return "more than " + std::to_string(most_events) + " channel messages: too many to play";
            events_.push_back({tick_, m});
        }
        end_tick_ = tick_;
        return std::nullopt;
    }

    std::uint64_t end_tick() const { return end_tick_; }

private:
    std::string where(std::size_t offset) const {
        return "track " + std::to_string(number_) + ", byte " + std::to_string(offset) + " of the track: ";
    }
    std::string truncated() const { return "track " + std::to_string(number_) + " ends in the middle of an event (truncated)"; }

    cursor in_;
    int number_;
    std::vector<ticked>& events_;
    std::vector<tempo_change>& tempi_;
    std::size_t& count_;
    std::uint64_t tick_ = 0;
    std::uint64_t end_tick_ = 0;
};

// Ticks to milliseconds on the tempo map (120 beats a minute until the first
// tempo event), or on SMPTE frames. Ticks are asked for in rising order;
// the time is summed exactly, in microseconds x ticks a quarter.
class time_map {
public:
    time_map(std::uint16_t division, const std::vector<tempo_change>& tempi) : tempi_(tempi) {
        // A set top bit means SMPTE time: the high byte is the negated frame rate, the low byte
        // the ticks a frame. 0xE728 gives 25 frames of 40 ticks, 1000 ticks a second. per_quarter_
        // then stays 0, which is how ms tells the two apart.
        if (division & 0x8000) {
            const int fps = -static_cast<std::int8_t>(division >> 8);
            const int per_frame = division & 0xFF;
            // 29 stands for 30 drop-frame: 29.97 frames a second.
            ticks_per_second_ = fps == 29 ? 29.97 * per_frame : static_cast<double>(fps) * per_frame;
        } else {
            per_quarter_ = division;
        }
    }

    double ms(std::uint64_t tick) {
        if (per_quarter_ == 0) return static_cast<double>(tick) * 1000.0 / ticks_per_second_;
        // Closes each stretch of constant tempo before the tick. At 480 ticks a quarter, with
        // 500000 until tick 480 and 250000 after it, tick 960 gives (480 x 500000 + 480 x 250000)
        // / 480000 = 750 ms. A tick below from_ would wrap the unsigned subtraction.
        while (next_ < tempi_.size() && tempi_[next_].tick < tick) {
            // Widened before multiplying, since ticks times tempo can pass 64 bits. The one
            // division comes at the end, so rounding does not build up.
            sum_ += static_cast<unsigned __int128>(tempi_[next_].tick - from_) * tempo_;
            from_ = tempi_[next_].tick;
            tempo_ = tempi_[next_].us_per_quarter;
            ++next_;
        }
        const unsigned __int128 at = sum_ + static_cast<unsigned __int128>(tick - from_) * tempo_;
        return static_cast<double>(static_cast<long double>(at) / (1000.0L * per_quarter_));
    }

private:
    const std::vector<tempo_change>& tempi_;  // by tick
    std::uint32_t per_quarter_ = 0;
    double ticks_per_second_ = 0.0;
    std::size_t next_ = 0;
    unsigned __int128 sum_ = 0;
    std::uint64_t from_ = 0;
    std::uint32_t tempo_ = 500000;
};

}  // namespace

session::result<midi_file> read_midi(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > largest_file)
        return failure{"larger than " + std::to_string(largest_file >> 20) + " MiB: not read"};
    cursor in(bytes);
    // Takes the eight bytes of a chunk header, a four-letter kind and a length. With fewer left it
    // takes nothing and leaves id alone.
    const auto chunk_header = [&in](std::string& id) -> std::optional<std::uint32_t> {
        if (in.left() < 8) return std::nullopt;
        const std::span<const std::uint8_t> h = in.take(8);
        id.assign(h.begin(), h.begin() + 4);
        return big_endian(h.subspan(4, 4));
    };
    std::string id;
    const std::optional<std::uint32_t> header_length = chunk_header(id);
    if (!header_length || id != "MThd") return failure{"not a Standard MIDI File (it does not begin with \"MThd\")"};
    if (*header_length < 6) return failure{"a header of " + std::to_string(*header_length) + " bytes (it has 6)"};
    if (*header_length > in.left()) return failure{"the header is truncated"};
    // Takes the whole declared length, so a header longer than six bytes is stepped over and the
    // next chunk is found.
    const std::span<const std::uint8_t> header = in.take(*header_length);
    midi_file out;
    out.format = static_cast<int>(big_endian(header.subspan(0, 2)));
    const std::uint32_t declared = big_endian(header.subspan(2, 2));
    const std::uint16_t division = static_cast<std::uint16_t>(big_endian(header.subspan(4, 2)));
    if (out.format == 2) return failure{"format 2 (independent sequences) is not played: formats 0 and 1 are"};
    if (out.format != 0 && out.format != 1) return failure{"format " + std::to_string(out.format) + " is no MIDI file format"};
    if (out.format == 0 && declared != 1)
        return failure{"a format 0 file has one track; this header says " + std::to_string(declared)};
    if (division == 0) return failure{"a time division of 0 ticks a quarter note"};
    if (division & 0x8000) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        // Zero ticks a frame would make time_map divide by 0.
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (division & 0xFF) == 0)
            return failure{"an SMPTE time division of " + std::to_string(fps) + " frames a second and " +
                           std::to_string(division & 0xFF) + " ticks a frame"};
    }

    std::vector<ticked> events;
    std::vector<tempo_change> tempi;
    std::vector<std::uint64_t> ends;
    std::size_t count = 0;
    int track = 0;
    // Only MTrk chunks count towards the declared number, and bytes after the last declared track
    // are not looked at. Each turn uses up at least eight bytes, so the loop ends.
    while (static_cast<std::uint32_t>(track) < declared) {
        if (in.done()) break;
        const std::optional<std::uint32_t> length = chunk_header(id);
        if (!length) return failure{"a chunk header is truncated after track " + std::to_string(track)};
        if (*length > in.left())
            return failure{(id == "MTrk" ? "track " + std::to_string(track + 1) : "chunk \"" + id + "\"") +
                           " is truncated: it says " + std::to_string(*length) + " bytes, " +
                           std::to_string(in.left()) + " are left"};
        const std::span<const std::uint8_t> chunk = in.take(*length);
        if (id != "MTrk") continue;  // chunks of other kinds are skipped, as the format asks
        ++track;
        std::vector<ticked> own;
        track_reader reader(chunk, track, own, tempi, count);
        if (const std::optional<std::string> bad = reader.run()) return failure{*bad};
        events.insert(events.end(), own.begin(), own.end());
        ends.push_back(reader.end_tick());
    }
    if (static_cast<std::uint32_t>(track) < declared)
        return failure{"the header says " + std::to_string(declared) + " tracks; the file holds " +
                       std::to_string(track) + " (truncated)"};
    out.tracks = track;

    // Must be stable: a release and a new start of one note on the same tick would change the
    // result if swapped.
    std::stable_sort(events.begin(), events.end(), [](const ticked& a, const ticked& b) { return a.tick < b.tick; });
    // Stable here too, so of several changes on one tick the last in track order holds.
    std::stable_sort(tempi.begin(), tempi.end(),
                     [](const tempo_change& a, const tempo_change& b) { return a.tick < b.tick; });
    time_map map(division, tempi);
    out.events.reserve(events.size());
    for (const ticked& e : events) out.events.push_back({map.ms(e.tick), e.what});
    // A format 1 header may declare 0 tracks; the end is then 0.
    const std::uint64_t last_end = ends.empty() ? 0 : *std::max_element(ends.begin(), ends.end());
    // A new map starts at tick 0, whatever point the first one has reached.
    out.end_ms = time_map(division, tempi).ms(last_end);
    return out;
}

session::result<midi_file> read_midi_file(const std::filesystem::path& file) {
    const std::string name = file.string() + ": ";
    std::error_code ec;
    // On some systems a folder opens like a file and fails only when read, so it is caught first.
    if (std::filesystem::is_directory(file, ec)) return failure{name + "cannot read MIDI file: it is a folder"};
    std::ifstream in(file, std::ios::binary);
    if (!in) return failure{name + "cannot read MIDI file: " + std::strerror(errno)};
    std::vector<std::uint8_t> bytes;
    char block[65536];
    // The last, short block makes read fail but still has a count, so it is kept; the next turn
    // counts 0 and ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        bytes.insert(bytes.end(), block, block + in.gcount());
        // Tested after each block, so an oversized file is given up at most one block past the
        // limit.
        if (bytes.size() > largest_file) return failure{name + "larger than " + std::to_string(largest_file >> 20) + " MiB: not read"};
    }
    if (in.bad()) return failure{name + "cannot read MIDI file: " + std::strerror(errno)};
    session::result<midi_file> r = read_midi(bytes);
    if (!r) return failure{name + r.error()};
    return r;
}

}  // namespace midi
