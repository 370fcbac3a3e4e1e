// SFZ sample maps: a byte scanner over headers and opcodes.
#include "engine/content/SampleMapSFZ.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/content/N4Content.h"

namespace Zel {
namespace N4 {

namespace {

// The opcodes of one region or of the group defaults.
struct Region {
    bool hasSample = false;
    std::string sample;
    int lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    int keyCenter = 60;
    int transpose = 0;
    float keyTrack = 100.0f;
    float tune = 0.0f;
    float volume = 0.0f;
};

bool isAbsoluteName(const std::string& name)
{
    if (name.empty())
        return false;
    const char c = name[0];
    return c == '/' || c == '\\' || (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && name.size() > 1 && name[1] == ':');
}

std::uint8_t midiByte(int v)
{
    return static_cast<std::uint8_t>(std::max(0, std::min(127, v)));
}

// Accumulates digits without overflowing on absurdly long numbers.
constexpr int kDigitCap = 100000000;
// Keys, velocities and transpositions further out than this mean nothing to any player.
constexpr long long kNoteLimit = 1000;

} // namespace

int SampleMapSFZ::noteValue(const char* t)
{
    static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    int semitone = 0;
    bool letter = false;
    const char lower = static_cast<char>(*t | 0x20);
    if (lower >= 'a' && lower <= 'g') {
        semitone = semitones[lower - 'a'];
        letter = true;
        ++t;
        if (*t == '#') {
            ++semitone;
            ++t;
        } else if (*t == 'b') {
            semitone = semitone == 0 ? 11 : semitone - 1;
            ++t;
        }
    }
    int number = 0;
    bool negative = false;
    for (;; ++t) {
        if (*t == '-')
            negative = !negative;
        else if (*t >= '0' && *t <= '9')
            number = number < kDigitCap ? number * 10 + (*t - '0') : number;
        else
            break;
    }
    if (negative)
        number = -number;
    const long long note = letter ? 12 * (static_cast<long long>(number) + 1) + semitone : number;
    return static_cast<int>(std::clamp(note, -kNoteLimit, kNoteLimit));
}

float SampleMapSFZ::decimalValue(const char* t)
{
    double value = 0.0, weight = 0.0;
    bool negative = false;
    for (;; ++t) {
        if (*t == '-') {
            negative = !negative;
        } else if (*t == '.') {
            if (weight == 0.0)
                weight = 0.1;
        } else if (*t >= '0' && *t <= '9') {
            if (weight == 0.0) {
                value = value * 10.0 + (*t - '0');
            } else {
                value += (*t - '0') * weight;
                weight *= 0.1;
            }
        } else {
            break;
        }
    }
    return static_cast<float>(negative ? -value : value);
}

SampleMapSFZ::SampleMapSFZ(const char* p, char* text, std::int32_t length, content* cache) : SampleMapBase(p)
{
    Region group, region;
    Region* target = &region;
    const std::string prefix(path ? path : "", path ? static_cast<std::size_t>(folderEnd() - path) : 0);

    auto closeRegion = [&]() {
        if (!region.hasSample)
            return;
        const std::string file = isAbsoluteName(region.sample) ? region.sample : prefix + region.sample;
        region.hasSample = false;
        N4ContentItem* item = cache ? cache->load(file.c_str(), true, false) : nullptr;
        if (!item)
            return;
        if (!item->sampleFlag) {
            item->release();
            return;
        }
        auto* zone = new SampleZone();
        zone->sample = static_cast<Sample*>(item);
        zone->rootKey = region.keyTrack != 0.0f ? region.keyCenter : 0;
        zone->tune = region.tune * 0.01f + static_cast<float>(region.transpose);
        zone->gain = std::pow(10.0f, region.volume * 0.05f);
        zone->lowKey = midiByte(region.lowKey);
        zone->highKey = midiByte(region.highKey);
        zone->lowVelocity = midiByte(region.lowVelocity);
        zone->highVelocity = midiByte(region.highVelocity);
        insertZone(zone);
    };

    const char* s = text ? text : "";
    const char* end = s + std::max<std::int32_t>(length, 0);
    while (s < end && *s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c < '!') {
            ++s;
            continue;
        }
        if (c == '/') {
            while (s < end && *s && (static_cast<unsigned char>(*s) >= ' ' || *s == '\t'))
                ++s;
            continue;
        }
        const char* token = s;
        while (s < end && static_cast<unsigned char>(*s) >= '!' && *s != '=' && *s != '>')
            ++s;
        if (s < end && (*s == '>' || *s == '='))
            ++s;
        const std::string name(token, static_cast<std::size_t>(s - token));
        if (name.back() == '>') {
            if (name == "<group>") {
                closeRegion();
                group = Region();
                target = &group;
            } else if (name == "<region>") {
                closeRegion();
                region = group;
                target = &region;
            }
            continue;
        }
        if (name.back() != '=')
            continue;
        // The value runs to the end of the text or its first zero byte at the latest; the
        // text read by the cache always ends in a zero byte.
        const char* value = s;
        const char* valueEnd = value;
        while (valueEnd < end && *valueEnd && *valueEnd != '\t' && *valueEnd != '\n' && *valueEnd != '\r')
            ++valueEnd;
        if (name == "sample=") {
            const char* nameEnd = valueEnd;
            const char* space = std::find(value, valueEnd, ' ');
            if (space != valueEnd) {
                const char* eq = std::find(space, valueEnd, '=');
                if (eq != valueEnd) {
                    const char* last = eq;
                    while (last > space && last[-1] != ' ')
                        --last;
                    nameEnd = last;
                }
            }
            while (nameEnd > value && nameEnd[-1] == ' ')
                --nameEnd;
            target->sample.assign(value, static_cast<std::size_t>(nameEnd - value));
            target->hasSample = !target->sample.empty();
            s = nameEnd;
            continue;
        }
        // Numbers are read from a bounded copy, so a value at the very end stays inside.
        const char* tokenEnd = value;
        while (tokenEnd < end && static_cast<unsigned char>(*tokenEnd) >= '!')
            ++tokenEnd;
        const std::string v(value, static_cast<std::size_t>(tokenEnd - value));
        s = tokenEnd;
        if (name == "key=") {
            target->lowKey = target->highKey = target->keyCenter = noteValue(v.c_str());
        } else if (name == "lokey=") {
            target->lowKey = noteValue(v.c_str());
        } else if (name == "hikey=") {
            target->highKey = noteValue(v.c_str());
        } else if (name == "pitch_keycenter=") {
            target->keyCenter = noteValue(v.c_str());
        } else if (name == "lovel=") {
            target->lowVelocity = noteValue(v.c_str());
        } else if (name == "hivel=") {
            target->highVelocity = noteValue(v.c_str());
        } else if (name == "transpose=") {
            target->transpose = noteValue(v.c_str());
        } else if (name == "tune=") {
            target->tune = decimalValue(v.c_str());
        } else if (name == "volume=") {
            target->volume = decimalValue(v.c_str());
        } else if (name == "pitch_keytrack=") {
            target->keyTrack = decimalValue(v.c_str());
        }
    }
    closeRegion();
    std::free(text);
    data = nullptr;
    size = 0;
}

} // namespace N4
} // namespace Zel
