// HALion program maps: "HaSm" zone records with version-dependent field offsets.
#include "engine/content/SampleMapHalion.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/content/ContentBytes.h"
#include "engine/content/N4Content.h"

namespace Zel {
namespace N4 {

namespace {

int s_lastPlace = 0;

constexpr std::int32_t kNewLayoutVersion = 4111;

// Field offsets of a zone record, from the start of its fixed fields.
struct ZoneLayout {
    std::int32_t keys[4]; // low key, high key, low velocity, high velocity
    std::int32_t rootKey, ignoreRoot, octave, semitone, fineTune, gain;
};

constexpr ZoneLayout kOldLayout = {{687, 691, 695, 699}, 715, 764, 700, 772, 616, 584};
constexpr ZoneLayout kNewLayout = {{1157, 1161, 1165, 1169}, 39, 52, 40, 44, 48, 0};

} // namespace

int SampleMapHalion::lastSearchPlace()
{
    return s_lastPlace;
}

void SampleMapHalion::setLastSearchPlace(int place)
{
    s_lastPlace = ((place % kSearchPlaces) + kSearchPlaces) % kSearchPlaces;
}

SampleMapHalion::SampleMapHalion(const char* p, char* text, std::int32_t length, content* cache) : SampleMapBase(p)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(text);
    if (b && length >= kChunkStart + 8 && bytes::tag(b + kChunkStart) == 'HaPa') {
        const std::int64_t header = bytes::u32(b + kChunkStart + 4, true);
        std::int64_t at = kChunkStart + 8 + header;
        while (at + kUnsearchedTail < length && at + 8 <= length) {
            const std::int32_t id = bytes::tag(b + at);
            const std::int64_t size = bytes::u32(b + at + 4, true);
            if (size > length - at - 8)
                break; // a record that runs past the file ends the walk
            if (id == 'HaSm')
                readZone(b + at + 8, static_cast<std::int32_t>(size), cache);
            at += 8 + size;
        }
    }
    std::free(text);
    data = nullptr;
    size = 0;
}

void SampleMapHalion::readZone(const std::uint8_t* r, std::int32_t length, content* cache)
{
    if (length < 9 || !cache)
        return;
    const std::int32_t version = static_cast<std::int32_t>(bytes::u32(r, true));
    // The stored path and a second text, both zero-terminated inside the record.
    const auto* pathStart = reinterpret_cast<const char*>(r + 8);
    const void* zero1 = std::memchr(pathStart, 0, static_cast<std::size_t>(length - 8));
    if (!zero1)
        return;
    const std::int32_t second = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(zero1) - r) + 1;
    const void* zero2 = second < length ? std::memchr(r + second, 0, static_cast<std::size_t>(length - second)) : nullptr;
    if (!zero2)
        return;
    const std::int64_t fixed = static_cast<const std::uint8_t*>(zero2) - r + 1;

    const bool newLayout = version >= kNewLayoutVersion;
    const ZoneLayout& L = newLayout ? kNewLayout : kOldLayout;
    const std::int64_t keyBase = newLayout ? static_cast<std::int64_t>(length % 65536) - 1312 : fixed;
    // Every field must lie inside the record.
    auto inside = [&](std::int64_t offset, int n) { return offset >= 0 && offset + n <= length; };
    for (std::int32_t k : L.keys)
        if (!inside(keyBase + k, 1))
            return;
    if (!inside(fixed + L.rootKey, 1) || !inside(fixed + L.ignoreRoot, 4) || !inside(fixed + L.octave, 4) ||
        !inside(fixed + L.semitone, 4) || !inside(fixed + L.fineTune, 4) || !inside(fixed + L.gain, 8))
        return;

    SampleZone zone;
    zone.lowKey = r[keyBase + L.keys[0]];
    zone.highKey = r[keyBase + L.keys[1]];
    zone.lowVelocity = r[keyBase + L.keys[2]];
    zone.highVelocity = r[keyBase + L.keys[3]];
    zone.rootKey = static_cast<std::int8_t>(r[fixed + L.rootKey]);
    if (bytes::u32(r + fixed + L.ignoreRoot, true) != 0)
        zone.rootKey = 0;
    const auto octave = static_cast<std::int32_t>(bytes::u32(r + fixed + L.octave, true));
    const auto semitone = static_cast<std::int32_t>(bytes::u32(r + fixed + L.semitone, true));
    const float fine = bytes::f32(r + fixed + L.fineTune, true);
    zone.tune = static_cast<float>((static_cast<double>(octave) - 5.0) * 12.0 + semitone) + fine * 2.0f - 1.0f;
    zone.gain = static_cast<float>(bytes::f64(r + fixed + L.gain, true));

    if (zone.highVelocity == 0 || !(zone.gain > 0.0f))
        return;

    // The stored path, with "/" separators: its last folder and its file name.
    std::string stored(pathStart);
    for (char& c : stored)
        if (c == '\\')
            c = '/';
    const std::size_t slash = stored.rfind('/');
    const std::string file = slash == std::string::npos ? stored : stored.substr(slash + 1);
    std::string lastFolder;
    if (slash != std::string::npos && slash > 0) {
        const std::size_t before = stored.rfind('/', slash - 1);
        lastFolder = stored.substr(before == std::string::npos ? 0 : before + 1,
                                   slash - (before == std::string::npos ? 0 : before + 1));
    }
    if (file.empty())
        return;
    if (lastFolder == "samples" || lastFolder == "Samples")
        lastFolder.clear();
    const std::string withFolder = lastFolder.empty() ? file : lastFolder + "/" + file;
    const std::string tails[kSearchPlaces] = {withFolder, "samples/" + withFolder, file, "samples/" + file};
    const std::string folder(path ? path : "", path ? static_cast<std::size_t>(folderEnd() - path) : 0);

    // Each place is tried once, starting with the one that worked last.
    N4ContentItem* item = nullptr;
    for (int tries = 0, place = s_lastPlace; tries < kSearchPlaces && !item; ++tries, place = (place + 1) % kSearchPlaces) {
        item = cache->load((folder + tails[place]).c_str(), true, false);
        if (item && !item->sampleFlag) {
            item->release();
            item = nullptr;
        }
        if (item)
            s_lastPlace = place;
    }
    if (!item)
        return;
    auto* z = new SampleZone(zone);
    z->sample = static_cast<Sample*>(item);
    z->next = nullptr;
    insertZone(z);
}

} // namespace N4
} // namespace Zel
