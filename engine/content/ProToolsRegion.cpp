// Host regions: reading the region text, mixing the channel files, and rendering the
// region as a WAV file into the session folder.
#include "engine/content/ProToolsRegion.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/N4Content.h"
#include "engine/core/N4DebugPrint.h"

namespace Zel {
namespace N4 {

namespace {

constexpr char kTooShort[] =
    "The number of frames given to us by ProTools exceeds the length of the file\nReading as much as possible\n";

struct RegionPart {
    std::int64_t position, start, end;
    int channel;
    std::string file;
};

// "%d": optional spaces, an optional sign and digits; false when no digit follows.
bool readInt(const char*& p, std::int64_t* out)
{
    while (*p == ' ')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    std::int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000000000LL)
            v = v * 10 + (*p - '0');
        ++p;
    }
    *out = negative ? -v : v;
    return true;
}

// 0 left, 1 right, -1 no mark: ".L." / ".Ls." or ".R." / ".Rs." before a three-letter
// extension.
int channelMark(const std::string& path)
{
    if (path.size() < 4 || path[path.size() - 4] != '.')
        return -1;
    const std::string stem = path.substr(0, path.size() - 4);
    auto endsWith = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        return stem.size() >= n && stem.compare(stem.size() - n, n, tail) == 0;
    };
    if (endsWith(".L") || endsWith(".Ls"))
        return 0;
    if (endsWith(".R") || endsWith(".Rs"))
        return 1;
    return -1;
}

} // namespace

bool SampleFileReadDataLater::readData(std::int32_t size)
{
    int code = sample_->dataFormat;
    const bool opposite = code < 0;
    code = std::abs(code);
    dataPosition = position_;
    dataSize = size;
    dataBits = (code == 16 || (code == 24 && !padded24_)) ? code : 0;
    bigEndian = fileBigEndian_ != opposite;
    return true;
}

bool isSafeRegionName(const char* name)
{
    if (!name)
        return false;
    return !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strchr(name, ':') && !std::strstr(name, "..");
}

ProToolsRegion::ProToolsRegion(content* cache, const char* text) : Sample(nullptr, nullptr, 0)
{
    if (!text || text[0] != 0x01)
        return;
    const char* p = text + 1;
    std::int64_t rateValue = 0;
    if (!readInt(p, &rateValue) || rateValue < kMinRate || rateValue > Sample::kHighestFileRate)
        return;
    rate = static_cast<float>(rateValue);
    if (*p && *p != '\n')
        ++p; // the separator
    while (*p && *p != '\n' && static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F)
        name_ += *p++;
    while (*p && *p != '\n')
        ++p;

    std::vector<RegionPart> parts;
    bool seenLeft = false, seenRight = false;
    std::int64_t minPosition = 0;
    while (*p == '\n') {
        ++p;
        const char* line = p;
        while (*p && *p != '\n')
            ++p;
        const std::string row(line, static_cast<std::size_t>(p - line));
        const char* r = row.c_str();
        RegionPart part{};
        if (!readInt(r, &part.position) || !readInt(r, &part.start) || !readInt(r, &part.end) || *r != '\t')
            continue;
        part.file = r + 1;
        while (!part.file.empty() && part.file.back() == '\r')
            part.file.pop_back();
        if (part.end < part.start || part.start < 0)
            continue; // a part that ends before it starts holds nothing
        if (part.end > INT32_MAX)
            continue; // no file holds frames that far
        const int mark = channelMark(part.file);
        if (mark >= 0) {
            part.channel = mark;
        } else if (!parts.empty() && !(seenLeft && seenRight) && parts.back().position == part.position &&
                   parts.back().start == part.start && parts.back().end == part.end) {
            part.channel = 1 - parts.back().channel;
        } else {
            part.channel = 0;
        }
        (part.channel == 0 ? seenLeft : seenRight) = true;
        minPosition = parts.empty() ? part.position : std::min(minPosition, part.position);
        parts.push_back(part);
    }
    channels = seenLeft && seenRight ? 2 : 1;
    std::int64_t length = 0;
    for (const RegionPart& part : parts)
        length = std::max(length, part.position - minPosition + part.end - part.start);
    if (length <= 0 || length > 0x7FFFFFFF)
        return;
    frames = static_cast<std::int32_t>(length);
    if (static_cast<std::int64_t>(rateValue) * kMaxSeconds < frames)
        return; // longer than 1000 seconds: the frame count stays, the data do not come
    const std::size_t values = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    data = std::calloc(values, sizeof(float));
    if (!data) {
        frames = 0;
        return;
    }
    size = static_cast<std::int32_t>(values * sizeof(float));
    dataFormat = kFormatFloat;
    sourceFormat = kFormatFloat;
    for (const RegionPart& part : parts)
        mixPart(cache, part.file.c_str(), static_cast<std::int32_t>(part.position - minPosition),
                static_cast<std::int32_t>(part.start), static_cast<std::int32_t>(part.end),
                channels == 2 ? part.channel : 0);
}

void ProToolsRegion::mixPart(content* cache, const char* path, std::int32_t position, std::int32_t start,
                             std::int32_t end, int channel)
{
    N4File* file = cache && cache->pathHandler() ? cache->pathHandler()->open(path) : N4File_stdio::open(path, false);
    if (!file)
        return;
    SampleFileReadDataLater finder;
    Sample* probe = new Sample(path, nullptr, 0);
    finder.read(probe, file, file->size(), 1, 0.0f);
    probe->release();

    std::int64_t dataStart = finder.dataPosition;
    std::int64_t dataBytes = finder.dataSize;
    int bits = finder.dataBits;
    bool bigEndian = finder.bigEndian;
    if (dataStart < 0 || bits == 0) {
        // No usable format: raw big-endian values from the start of the file.
        dataStart = 0;
        dataBytes = file->size();
        bits = file->size() < static_cast<std::int64_t>(end) * 3 ? 16 : 24;
        bigEndian = true;
    }
    const int bps = bits / 8;
    const std::int64_t skip = static_cast<std::int64_t>(start) * bps;
    const std::int64_t wanted = static_cast<std::int64_t>(end) - start;
    std::int64_t count = wanted;
    const std::int64_t available = std::max<std::int64_t>(0, dataBytes - skip) / bps;
    if (available < wanted) {
        std::fputs(kTooShort, stderr);
        count = available;
    }
    count = std::min<std::int64_t>(count, static_cast<std::int64_t>(frames) - position);
    if (count <= 0 || dataStart + skip > 0x7FFFFFFF || !file->seek(static_cast<std::int32_t>(dataStart + skip))) {
        delete file;
        return;
    }
    float* out = static_cast<float*>(data);
    std::vector<std::uint8_t> block(65536 * static_cast<std::size_t>(bps));
    std::int64_t done = 0;
    while (done < count) {
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, 65536));
        const std::int32_t got = file->read(block.data(), n * bps) / bps;
        for (std::int32_t i = 0; i < got; ++i) {
            const std::uint8_t* b = block.data() + static_cast<std::size_t>(i) * bps;
            float v;
            if (bps == 2) {
                const auto s = static_cast<std::int16_t>(bigEndian ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
                v = static_cast<float>(s) * (1.0f / 32768.0f);
            } else {
                const std::uint32_t u = bigEndian ? (std::uint32_t(b[0]) << 16) | (std::uint32_t(b[1]) << 8) | b[2]
                                                  : (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
                v = static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * (1.0f / 8388608.0f);
            }
            out[(static_cast<std::size_t>(position) + done + i) * channels + channel] += v;
        }
        if (got < n)
            break;
        done += n;
    }
    delete file;
}

N4ContentItem* content::renderRegion(const char* text, bool share)
{
    auto* region = new ProToolsRegion(this, text);
    if (region->frames <= 0) {
        region->release();
        return nullptr;
    }
    const char* session = handler_->variable("%Session");
    if (!session) {
        N4DebugPrint(kN4DebugAlways, "Render PT regions: No session path");
        region->release();
        return nullptr;
    }
    std::string path = session;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += region->name();
    path += ".wav";
    // The name only names a file inside the session folder, and the path fits its buffer.
    if (!isSafeRegionName(region->name()) || path.size() >= static_cast<std::size_t>(kPathCapacity)) {
        N4DebugPrint(kN4DebugAlways, "Render PT regions: Could not create %s", path.c_str());
        region->release();
        return nullptr;
    }
    auto exists = [](const std::string& p) {
        N4File* f = N4File_stdio::open(p.c_str(), false);
        const bool found = f != nullptr;
        delete f;
        return found;
    };
    const std::string stem = path.substr(0, path.rfind('.'));
    for (int n = 1; exists(path); ++n) {
        if (n > 999) {
            N4DebugPrint(kN4DebugAlways, "Render PT regions: Could not create %s", path.c_str());
            region->release();
            return nullptr;
        }
        path = stem + "." + std::to_string(n) + ".wav";
        if (path.size() >= static_cast<std::size_t>(kPathCapacity)) {
            N4DebugPrint(kN4DebugAlways, "Render PT regions: Could not create %s", path.c_str());
            region->release();
            return nullptr;
        }
    }
    if (!region->writeWav(path.c_str(), wideSamples == 0)) {
        // A region whose file is not there is not listed.
        N4DebugPrint(kN4DebugAlways, "Render PT regions: Could not create %s", path.c_str());
        region->release();
        return nullptr;
    }
    std::vector<char> resolved(static_cast<std::size_t>(kPathCapacity), 0);
    std::memcpy(resolved.data(), path.c_str(), path.size());
    handler_->resolve(resolved.data(), kPathCapacity);
    resolved.back() = 0;
    region->setPath(resolved.data());
    if (share)
        return registerItem(region, true, false);
    region->owner = nullptr;
    return region;
}

} // namespace N4
} // namespace Zel
