#include "engine/core/TempoDelayTimes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/NumberText.h"
#include "platform/classic_numbers.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_noteList20("32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4");
const float s_lengths20[20] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f, 2.0f,
                               8.0f / 3.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 10.0f, 12.0f, 16.0f};
const NoteValueList s_list20{&s_noteList20, s_lengths20, 20};

const zqParameterTypeString s_noteList17("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4");
const float s_lengths17[17] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
                               2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 5.0f,        6.0f,  7.0f, 8.0f};
const NoteValueList s_list17{&s_noteList17, s_lengths17, 17};

constexpr float kMinMs = 1.0f;
constexpr float kMaxMs = 4000.0f;
constexpr float kSpanMs = kMaxMs - kMinMs;
constexpr float kSecondsFrom = 999.5f; // shown times from here on are in seconds

void printTime(char* buffer, float t, bool floorAtOne)
{
    const plat::ClassicNumbers numbers;
    if (floorAtOne && t < 1.5f)
        std::snprintf(buffer, kParameterTextSize, "%.0f", 1.0);
    else if (t < kSecondsFrom)
        std::snprintf(buffer, kParameterTextSize, "%.0f", static_cast<double>(t));
    else
        std::snprintf(buffer, kParameterTextSize, "%.2f", static_cast<double>(t / 1000.0f));
}

// Typed time in ms: a number, read as seconds when its unit is "s" (not "ms").
bool parseTypedMilliseconds(const char* text, float& ms)
{
    const char* end = nullptr;
    float v = 0.0f;
    if (!parseNumberText(text, v, &end))
        return false;
    while (*end == ' ')
        ++end;
    if ((end[0] == 's' || end[0] == 'S') && (end[1] == 0 || end[1] == ' '))
        v *= 1000.0f;
    ms = v;
    return true;
}

float normalisedOfMilliseconds(float ms)
{
    ms = std::min(std::max(ms, kMinMs), kMaxMs);
    return std::sqrt((ms - kMinMs) / kSpanMs);
}

} // namespace

const zqParameterTypeDelayTime kDelayTimeType;
const ParameterInfoDelayTime kHalvedDelayTimeType;

int NoteValueList::item(float v) const
{
    if (!(v > 0.0f))
        return 0;
    const int i = static_cast<int>(static_cast<float>(count - 1) * v + 0.5f);
    return std::min(i, count - 1);
}

const NoteValueList& noteValues20() { return s_list20; }
const NoteValueList& noteValues17() { return s_list17; }

float samplesPerBeat(zqStreamInfo* info, float sampleRate)
{
    double tempo = info ? info->getTempo() : 120.0;
    if (!(tempo >= 1.0))
        tempo = 1.0;
    return static_cast<float>(60.0 * static_cast<double>(sampleRate) / tempo);
}

float freeDelayFrames(float v, float sampleRate)
{
    return (kMinMs + kSpanMs * v * v) * 0.001f * sampleRate;
}

float syncedDelayFrames(const NoteValueList& list, float v, float spb, float factor, int ringLength)
{
    float t = list.length(v) * spb * factor;
    if (!std::isfinite(t) || t < 0.0f)
        t = 0.0f;
    if (ringLength > 0)
        while (2.0f * std::floor(t) > static_cast<float>(ringLength))
            t *= 0.5f;
    return t;
}

float warpRatio(float r)
{
    if (r < 0.495f)
        return r * 1.010101f;
    if (r < 0.505f)
        return 0.5f;
    return 1.0f - (1.0f - r) * 1.010101f;
}

StereoOffsets ratioOffsets(float T, float ratio)
{
    const float r = warpRatio(ratio);
    const float left = r > 0.5f ? T : (r + 0.5f) * T;
    const float right = r >= 0.5f ? (1.5f - r) * T : T;
    return {2 * static_cast<int>(left), 2 * static_cast<int>(right) - 1};
}

// ---- display types ----

zqParameterTypeDelayTime::zqParameterTypeDelayTime() : zqParameterTypeSquared("%.0f", "ms", kMinMs, kMaxMs) {}

float zqParameterTypeDelayTime::shownMilliseconds(float x) const
{
    x = sanitize(x);
    return kMinMs + kSpanMs * x * x;
}

void zqParameterTypeDelayTime::toString(char* buffer, float x) const
{
    if (buffer)
        printTime(buffer, shownMilliseconds(x), false);
}

void zqParameterTypeDelayTime::unitText(char* buffer, float x) const
{
    if (buffer)
        std::snprintf(buffer, kParameterTextSize, "%s", shownMilliseconds(x) >= kSecondsFrom ? "s" : "ms");
}

float zqParameterTypeDelayTime::fromString(const char* text, float current) const
{
    float ms = 0.0f;
    if (!parseTypedMilliseconds(text, ms))
        return current;
    return normalisedOfMilliseconds(ms);
}

float ParameterInfoDelayTime::shownMilliseconds(float x) const
{
    return zqParameterTypeDelayTime::shownMilliseconds(x) * 0.5f;
}

void ParameterInfoDelayTime::toString(char* buffer, float x) const
{
    if (buffer)
        printTime(buffer, shownMilliseconds(x), true);
}

// The typed time is the time the text shows, half the plain value.
float ParameterInfoDelayTime::fromString(const char* text, float current) const
{
    float ms = 0.0f;
    if (!parseTypedMilliseconds(text, ms))
        return current;
    return normalisedOfMilliseconds(ms * 2.0f);
}

// ---- stereo ring ----

int StereoDelayRing::prepare(float sampleRate, float seconds)
{
    length = 2 * static_cast<int>(seconds * sampleRate);
    if (length < 2)
        length = 2;
    write = 0;
    buffer.resize(length, 0);
    if (!buffer.data)
        length = 0;
    return length;
}

void StereoDelayRing::clear()
{
    if (buffer.data)
        std::memset(buffer.data, 0, sizeof(float) * static_cast<std::size_t>(buffer.lengthA + buffer.lengthB));
}

// ---- crossfade ----

namespace {
int keepInRing(int offset, int ringLength)
{
    if (ringLength < 1)
        return 1;
    return std::min(std::max(offset, 1), ringLength);
}
} // namespace

void OffsetCrossfade::settle(int ringLength)
{
    nextLeft = currentLeft = keepInRing(targetLeft.load(std::memory_order_relaxed), ringLength);
    nextRight = currentRight = keepInRing(targetRight.load(std::memory_order_relaxed), ringLength);
    x = 0.0f;
    changeCount.store(0, std::memory_order_relaxed);
    takenCount = 0;
}

float OffsetCrossfade::begin(float s0, std::int32_t frames, int ringLength)
{
    float s = s0;
    if (x + s0 * static_cast<float>(frames) > 1.0f)
        s = (1.0f - x) / static_cast<float>(frames);
    if (x == 0.0f) {
        takenCount = changeCount.load(std::memory_order_acquire);
        nextLeft = keepInRing(targetLeft.load(std::memory_order_relaxed), ringLength);
        nextRight = keepInRing(targetRight.load(std::memory_order_relaxed), ringLength);
    }
    return s;
}

bool OffsetCrossfade::finish()
{
    if (x > 0.99f) {
        currentLeft = nextLeft;
        currentRight = nextRight;
        x = 0.0f;
        return true;
    }
    return false;
}

} // namespace N4
} // namespace Zel
