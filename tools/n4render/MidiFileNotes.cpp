// Standard MIDI File reader for the render tool: header, tracks, running status, meta
// and system-exclusive events skipped except tempo, notes kept.
#include "tools/n4render/MidiFileNotes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace n4render {

namespace {

struct TickEvent {
    std::uint64_t tick;
    std::uint32_t order; // file order, keeps sorting stable
    bool tempo;          // a tempo change (microseconds per quarter in value)
    std::uint32_t value;
    std::uint8_t bytes[3];
};

class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool byte(std::uint8_t& out)
    {
        if (p_ >= end_)
            return false;
        out = *p_++;
        return true;
    }
    bool peek(std::uint8_t& out) const
    {
        if (p_ >= end_)
            return false;
        out = *p_;
        return true;
    }
    bool skip(std::size_t n)
    {
        if (n > left())
            return false;
        p_ += n;
        return true;
    }
    bool be32(std::uint32_t& out)
    {
        if (left() < 4)
            return false;
        out = (std::uint32_t(p_[0]) << 24) | (std::uint32_t(p_[1]) << 16) | (std::uint32_t(p_[2]) << 8) | p_[3];
        p_ += 4;
        return true;
    }
    bool be16(std::uint16_t& out)
    {
        if (left() < 2)
            return false;
        out = static_cast<std::uint16_t>((p_[0] << 8) | p_[1]);
        p_ += 2;
        return true;
    }
    // A variable-length quantity of at most four bytes.
    bool vlq(std::uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!byte(b))
                return false;
            out = (out << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    const std::uint8_t* here() const { return p_; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

bool fail(std::string& error, const char* what)
{
    error = what;
    return false;
}

bool readTrack(Reader& r, std::vector<TickEvent>& out, std::uint32_t& order, const MidiFileLimits& limits,
               std::string& error)
{
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (r.left() > 0) {
        std::uint32_t delta;
        if (!r.vlq(delta))
            return fail(error, "damaged delta time");
        tick += delta;
        std::uint8_t status;
        if (!r.peek(status))
            return fail(error, "track ends inside an event");
        if (status >= 0x80)
            r.byte(status);
        else if (running)
            status = running; // running status: the byte is the first data byte
        else
            return fail(error, "data byte without a status");

        if (status == 0xFF) {
            std::uint8_t type;
            std::uint32_t length;
            if (!r.byte(type) || !r.vlq(length) || length > r.left())
                return fail(error, "damaged meta event");
            const std::uint8_t* data = r.here();
            if (type == 0x51 && length == 3) {
                if (out.size() >= limits.maxEvents)
                    return fail(error, "too many events");
                TickEvent e{tick, order++, true, (std::uint32_t(data[0]) << 16) | (std::uint32_t(data[1]) << 8) | data[2], {}};
                out.push_back(e);
            }
            r.skip(length);
            running = 0; // meta and system-exclusive events cancel running status
            if (type == 0x2F)
                return true; // end of track
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            std::uint32_t length;
            if (!r.vlq(length) || !r.skip(length))
                return fail(error, "damaged system-exclusive event");
            running = 0;
            continue;
        }
        if (status > 0xF0)
            return fail(error, "system message inside a track");

        running = status;
        const int kind = status & 0xF0;
        const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        std::uint8_t d[2] = {0, 0};
        for (int i = 0; i < dataBytes; ++i)
            if (!r.byte(d[i]) || d[i] > 0x7F)
                return fail(error, "damaged channel message");
        if (kind == 0x80 || kind == 0x90) {
            if (out.size() >= limits.maxEvents)
                return fail(error, "too many events");
            TickEvent e{tick, order++, false, 0, {status, d[0], d[1]}};
            if (kind == 0x90 && d[1] == 0)
                e.bytes[0] = static_cast<std::uint8_t>(0x80 | (status & 0x0F));
            out.push_back(e);
        }
    }
    return true; // a track without its end event ends with its chunk
}

} // namespace

bool readMidiFileNotes(const std::vector<std::uint8_t>& bytes, std::vector<TimedMidi>& events, std::string& error,
                       const MidiFileLimits& limits)
{
    events.clear();
    if (bytes.size() > limits.maxFileBytes)
        return fail(error, "file too large");
    Reader r(bytes.data(), bytes.size());
    std::uint32_t id, length;
    if (!r.be32(id) || id != 0x4D546864u /* MThd */ || !r.be32(length) || length < 6 || length > r.left())
        return fail(error, "not a Standard MIDI File");
    std::uint16_t format = 0, tracks = 0, division = 0;
    r.be16(format);
    r.be16(tracks);
    r.be16(division);
    r.skip(length - 6);
    if (format > 1)
        return fail(error, "only format 0 and 1 files are read");
    if (tracks > limits.maxTracks)
        return fail(error, "too many tracks");
    if (division == 0)
        return fail(error, "bad time division");

    std::vector<TickEvent> all;
    std::uint32_t order = 0;
    int found = 0;
    while (found < tracks && r.left() >= 8) {
        r.be32(id);
        r.be32(length);
        if (length > r.left())
            return fail(error, "chunk runs past the end of the file");
        Reader chunk(r.here(), length);
        r.skip(length);
        if (id != 0x4D54726Bu) // MTrk; other chunks are skipped
            continue;
        ++found;
        if (!readTrack(chunk, all, order, limits, error))
            return false;
    }
    if (found < tracks)
        return fail(error, "fewer tracks than the header says");

    // Tempo changes first at equal ticks, then note-offs, then note-ons, each in file order.
    auto rank = [](const TickEvent& e) { return e.tempo ? 0 : ((e.bytes[0] & 0xF0) == 0x80 ? 1 : 2); };
    std::sort(all.begin(), all.end(), [&](const TickEvent& a, const TickEvent& b) {
        if (a.tick != b.tick)
            return a.tick < b.tick;
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return a.order < b.order;
    });

    double secondsPerTick;
    const bool smpte = (division & 0x8000) != 0;
    if (smpte) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const int perFrame = division & 0xFF;
        if (fps <= 0 || perFrame <= 0)
            return fail(error, "bad time division");
        secondsPerTick = 1.0 / (static_cast<double>(fps == 29 ? 29.97 : fps) * perFrame);
    } else {
        secondsPerTick = 0.5 / division; // 120 beats per minute until a tempo event
    }
    double seconds = 0.0;
    std::uint64_t lastTick = 0;
    for (const TickEvent& e : all) {
        seconds += static_cast<double>(e.tick - lastTick) * secondsPerTick;
        lastTick = e.tick;
        if (e.tempo) {
            if (!smpte && e.value > 0)
                secondsPerTick = e.value * 1e-6 / division;
            continue;
        }
        TimedMidi m;
        m.seconds = seconds;
        std::copy(e.bytes, e.bytes + 3, m.bytes);
        events.push_back(m);
    }
    return true;
}

bool readMidiFileNotes(const std::string& path, std::vector<TimedMidi>& events, std::string& error,
                       const MidiFileLimits& limits)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open the MIDI file");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        return fail(error, "cannot read the MIDI file");
    if (static_cast<std::uint64_t>(size) > limits.maxFileBytes)
        return fail(error, "file too large");
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return fail(error, "cannot read the MIDI file");
    return readMidiFileNotes(bytes, events, error, limits);
}

} // namespace n4render
