#include "engine/content/MidiFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/content/N4File.h"

namespace Zel {
namespace N4 {

namespace {

// A variable-length quantity of at most four bytes inside [pos, end).
bool readQuantity(const std::uint8_t* d, std::int32_t& pos, std::int32_t end, std::uint32_t* out)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end)
            return false;
        const std::uint8_t b = d[pos++];
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            *out = v;
            return true;
        }
    }
    return false;
}

} // namespace

MidiFileReader::MidiFileReader(const char* path)
{
    N4File* file = N4File_stdio::open(path, false);
    if (!file)
        return;
    const std::int32_t size = file->size();
    if (size > 0) {
        image_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
        ownsImage_ = true;
        if (image_ && file->read(image_, size) == size)
            parse(image_, size);
    }
    delete file;
}

MidiFileReader::MidiFileReader(std::uint8_t* image, std::int32_t length)
{
    if (image && length > 0)
        parse(image, length);
}

MidiFileReader::~MidiFileReader()
{
    clear();
    if (ownsImage_)
        std::free(image_);
}

void MidiFileReader::clear()
{
    for (Track& t : tracks_) {
        std::free(t.events);
        t = Track();
    }
    trackCount_ = 0;
    firstTrackName_ = nullptr;
    tempo_ = 0.0f;
    barLength_ = 0.0f;
}

const MidiFileEvent* MidiFileReader::events(int track) const
{
    return track >= 0 && track < kMaxTracks ? tracks_[track].events : nullptr;
}

std::int32_t MidiFileReader::eventCount(int track) const
{
    return track >= 0 && track < kMaxTracks ? tracks_[track].count : 0;
}

std::int32_t MidiFileReader::eventCapacity(int track) const
{
    return track >= 0 && track < kMaxTracks ? tracks_[track].capacity : 0;
}

void MidiFileReader::append(Track& track, const MidiFileEvent& event)
{
    if (track.count == track.capacity) {
        const std::int32_t grown =
            track.capacity == 0 ? kFirstCapacity : track.capacity + std::min(track.capacity, kMaxGrowth);
        auto* more = static_cast<MidiFileEvent*>(
            std::realloc(track.events, static_cast<std::size_t>(grown) * sizeof(MidiFileEvent)));
        if (!more)
            return;
        track.events = more;
        track.capacity = grown;
    }
    track.events[track.count++] = event;
}

bool MidiFileReader::parse(std::uint8_t* b, std::int32_t length)
{
    clear();
    bool ok = false;
    if (length >= 22 && std::memcmp(b, "MThd", 4) == 0) {
        format_ = b[9];
        int tracks = b[10] * 256 + b[11];
        division_ = (b[12] & 0x80) ? b[13] * 15 : b[12] * 256 + b[13];
        if (division_ != 0) {
            std::int64_t at = 8 + (b[6] * 256 + b[7]);
            tracks = std::min(tracks, kMaxTracks);
            ok = true;
            for (int t = 0; t < tracks;) {
                if (at + 8 > length) {
                    ok = false;
                    break;
                }
                const std::int64_t size = (std::int64_t(b[at + 4]) << 24) | (b[at + 5] << 16) | (b[at + 6] << 8) | b[at + 7];
                if (size > length - at - 8) {
                    ok = false;
                    break;
                }
                // Chunks of other kinds may come between the tracks: they are skipped.
                if (std::memcmp(b + at, "MTrk", 4) == 0) {
                    if (!parseTrack(tracks_[t], b + at + 8, static_cast<std::int32_t>(size))) {
                        ok = false;
                        break;
                    }
                    ++t;
                }
                at += 8 + size;
            }
            if (ok)
                trackCount_ = tracks;
        }
    }
    if (!ok)
        clear();
    return ok;
}

bool MidiFileReader::parseTrack(Track& track, std::uint8_t* d, std::int32_t end)
{
    std::int32_t pos = 0;
    std::uint64_t ticks = 0;
    int running = 0;
    std::int32_t textEnd = -1; // the byte after the previous text
    const double perTick = 1.0 / division_;
    auto terminateText = [&]() {
        if (textEnd >= 0 && textEnd < end)
            d[textEnd] = 0;
        textEnd = -1;
    };
    while (pos < end) {
        std::uint32_t delta;
        if (!readQuantity(d, pos, end, &delta) || pos >= end)
            return false;
        ticks += delta;
        MidiFileEvent e;
        e.time = static_cast<double>(ticks) * perTick;
        const std::uint8_t b = d[pos];
        if (b == 0xF0) {
            ++pos;
            std::uint32_t n;
            if (!readQuantity(d, pos, end, &n) || n > static_cast<std::uint32_t>(end - pos))
                return false;
            d[pos - 1] = 0xF0;
            e.status = 0xF0;
            e.payload = d + pos - 1;
            e.length = static_cast<std::int32_t>(n) + 1;
            pos += static_cast<std::int32_t>(n);
        } else if (b == 0xFF) {
            ++pos;
            if (pos >= end)
                return false;
            const std::uint8_t type = d[pos++];
            std::uint32_t n;
            if (!readQuantity(d, pos, end, &n) || n > static_cast<std::uint32_t>(end - pos))
                return false;
            const std::uint8_t* p = d + pos;
            e.status = type;
            e.payload = p;
            e.length = static_cast<std::int32_t>(n);
            if (type >= 1 && type <= 7) {
                terminateText();
                textEnd = pos + static_cast<std::int32_t>(n);
                if (type == 3 && !firstTrackName_)
                    firstTrackName_ = reinterpret_cast<const char*>(p);
            } else if (type == 0 && n >= 2) {
                e.data1 = p[1];
            } else if ((type == 0x20 || type == 0x21) && n >= 1) {
                e.data1 = p[0];
            } else if (type == 0x51 && n >= 3) {
                const std::uint32_t micros = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                if (tempo_ == 0.0f && micros > 0)
                    tempo_ = static_cast<float>(60000000.0 / micros);
                e.payload = nullptr;
                e.value = tempo_;
            } else if (type == 0x58 && n >= 2) {
                if (barLength_ == 0.0f)
                    barLength_ = static_cast<float>(p[0] * 4.0 / std::ldexp(1.0, p[1] & 31));
                e.payload = nullptr;
                e.value = barLength_;
            }
            pos += static_cast<std::int32_t>(n);
        } else {
            if (b & 0x80) {
                running = b;
                ++pos;
            }
            const int kind = running & 0xF0;
            if (kind < 0x80 || kind > 0xE0)
                return false;
            const int n = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (pos + n > end)
                return false;
            e.status = static_cast<std::uint8_t>(running);
            e.data1 = d[pos];
            e.data2 = n == 2 ? d[pos + 1] : 0;
            pos += n;
        }
        append(track, e);
    }
    terminateText();
    return true;
}

void MidiFileReader::mergeTracks()
{
    int used = 0;
    for (int t = 0; t < kMaxTracks; ++t)
        if (tracks_[t].count > 0 || tracks_[t].events)
            used = t + 1;
    used = std::max(used, trackCount_);
    if (used < 2)
        return;
    std::int64_t room = 0;
    for (int t = 0; t < used; ++t)
        room += tracks_[t].capacity;
    auto* merged = static_cast<MidiFileEvent*>(std::malloc(static_cast<std::size_t>(std::max<std::int64_t>(room, 1)) *
                                                           sizeof(MidiFileEvent)));
    if (!merged)
        return;
    std::int32_t index[kMaxTracks] = {};
    std::int32_t n = 0;
    for (;;) {
        int best = -1;
        double bestTime = 99999999.9;
        for (int t = 0; t < used; ++t) {
            const Track& tr = tracks_[t];
            if (index[t] >= tr.count || tr.events[index[t]].status == 0x2F)
                continue;
            if (tr.events[index[t]].time < bestTime) {
                bestTime = tr.events[index[t]].time;
                best = t;
            }
        }
        if (best < 0 || n >= room)
            break;
        merged[n++] = tracks_[best].events[index[best]++];
    }
    if (index[0] < tracks_[0].count && tracks_[0].events[index[0]].status == 0x2F && n < room)
        merged[n++] = tracks_[0].events[index[0]];
    for (Track& t : tracks_) {
        std::free(t.events);
        t = Track();
    }
    tracks_[0].events = merged;
    tracks_[0].count = tracks_[0].capacity = n;
    trackCount_ = 1;
}

} // namespace N4
} // namespace Zel
