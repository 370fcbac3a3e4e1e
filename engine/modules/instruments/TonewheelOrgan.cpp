/*
 * Mixes recorded tonewheels into a ring at the wheel file's rate and resamples the ring to the
 * output, so pitch changes move the whole organ at once. Key events only change the held set, the
 * pitch factor and the click envelope; process turns held keys and drawbars into a level per wheel
 * when either has changed. setData swaps in a new wheel file atomically, process adopts it at its
 * next block, and idle releases replaced files that are due. Wheels keep their position while
 * silent, so a key joins a wheel already turning.
 */
#include "engine/modules/instruments/TonewheelOrgan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/content/N4Content.h"
#include "engine/content/N4ContentItem.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeInt s_drawbar("%d", nullptr, 0, 8);
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeOnOff s_onOff;

const zqParameterInfo s_params[TonewheelOrgan::kParamCount] = {
    {0, "Drawbar1", 0, 0.0f, "16'", &s_drawbar, nullptr, 0, nullptr},
    {1, "Drawbar2", 0, 0.0f, "5 1/3'", &s_drawbar, nullptr, 0, nullptr},
    {2, "Drawbar3", 0, 1.0f, "8'", &s_drawbar, nullptr, 0, nullptr},
    {3, "Drawbar4", 0, 0.0f, "4'", &s_drawbar, nullptr, 0, nullptr},
    {4, "Drawbar5", 0, 0.0f, "2 2/3'", &s_drawbar, nullptr, 0, nullptr},
    {5, "Drawbar6", 0, 0.0f, "2'", &s_drawbar, nullptr, 0, nullptr},
    {6, "Drawbar7", 0, 0.0f, "1 3/5'", &s_drawbar, nullptr, 0, nullptr},
    {7, "Drawbar8", 0, 0.0f, "1 1/3'", &s_drawbar, nullptr, 0, nullptr},
    {8, "Drawbar9", 0, 0.0f, "1'", &s_drawbar, nullptr, 0, nullptr},
    {9, "Leakage", 0, 0.0f, "Leakage", &s_percent, nullptr, 0, nullptr},
    {10, "KeyClick", 0, 0.0f, "Key Click", &s_onOff, nullptr, 0, nullptr},
    {11, "Content", kParameterKindText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Each step above position 1 is roughly a factor of the square root of 2, about 3 dB.
const std::int32_t s_levels[9] = {0, 100, 140, 200, 280, 400, 560, 790, 1120};
// Semitones from the played key, in drawbar order: 8' is the key itself, 16' an octave below and 2
// 2/3' an octave and a fifth above.
const std::int32_t s_intervals[TonewheelOrgan::kDrawbars] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};

constexpr float kLn2 = 0.69314718f;

// Built byte by byte as little-endian, so neither the host's byte order nor the alignment of p
// matters.
std::int32_t readInt(const std::uint8_t* p)
{
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::int32_t r;
    std::memcpy(&r, &v, sizeof r);
    return r;
}

float readFloat(const std::uint8_t* p)
{
    const std::int32_t i = readInt(p);
    float f;
    std::memcpy(&f, &i, sizeof f);
    return f;
}

} // namespace

const zqParameterInfo* TonewheelOrgan::parameterTable() { return s_params; }
const std::int32_t* TonewheelOrgan::levelTable() { return s_levels; }
const std::int32_t* TonewheelOrgan::drawbarIntervals() { return s_intervals; }

TonewheelOrgan::TonewheelOrgan(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    for (auto& p : positions_)
        p.store(0, std::memory_order_relaxed);
    if (parent) {
        std::int32_t size = 0;
        // Without a parent that answers with a pointer-sized value no cache is taken from it, and
        // setData refuses content while cache_ is null.
        const void* p = parent->getData('N4pp', &size);
        if (p && size == static_cast<std::int32_t>(sizeof(void*)))
            cache_ = static_cast<N4Patch*>(const_cast<void*>(p))->getContentCache();
    }
    // The table goes in first because prepare passes the stored values of the published rows
    // through setParameter.
    setParameterTable(s_params, kPublished, kParamCount);
    prepare(info);
}

TonewheelOrgan::~TonewheelOrgan()
{
    // Replaced files and the current one each hold a reference that has to be given back here.
    retired_.releaseAll();
    if (N4ContentItem* it = item_.exchange(nullptr))
        it->release();
}

zqDSP* TonewheelOrgan::create(zqDSP* parent, zqStreamInfo* info) { return new TonewheelOrgan(parent, info); }

bool TonewheelOrgan::prepare(zqStreamInfo* info)
{
    if (info)
        zqDSP::prepare(info);
    for (std::int32_t i = 0; i < kPublished; ++i)
        setParameter(i, values[i]);
    const float rate = streamInfo && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    const int maxBlock = streamInfo && streamInfo->maxBlockSize > 0 ? streamInfo->maxBlockSize : 8192;
    // Room for a block at up to eight times the output rate (a wheel file recorded at
    // twice the rate, bent up and transposed) plus the guard.
    ring_.resize(maxBlock * 8 + 16, 0);
    write_ = read_ = 0;
    phase_ = previous_ = 0.0f;
    held_.clear();
    std::memset(matrix_, 0, sizeof matrix_);
    // Forces the level matrix to be rebuilt in the next block that renders, as it was just
    // cleared.
    seenHeld_ = seenSettings_ = -1;
    seen_ = nullptr; // re-reads the wheel file's header for the new rate
    ratio_ = std::exp(rateExponent_) * 44100.0f / rate;
    clickEnvelope_ = 0.0f;
    // A time constant of 1 ms: at 44.1 kHz the factor is about 0.978 per sample.
    clickDecay_ = std::exp(-1.0f / (0.001f * rate));
    return true;
}

void TonewheelOrgan::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kPublished)
        return;
    const float x = zqParameterType::sanitize(value);
    zqDSP::setParameter(index, x);
    // Rounds to the nearest of nine positions: 0.5 gives 4 and 1 gives 8. Leakage is 0 at 0, at
    // least 1 from about 0.032 and 50 at 1. The last branch takes every other published row, so a
    // new row needs a branch of its own.
    if (index < kDrawbars)
        positions_[index].store(std::min(8, static_cast<int>(x * 8.0f + 0.5f)), std::memory_order_relaxed);
    else if (index == kLeakage)
        leakage_.store(static_cast<int>(x * x * 50.0f + 0.95f), std::memory_order_relaxed);
    else
        click_.store(x * x * 32769.0f / 268435456.0f, std::memory_order_relaxed);
    // Raised after the new value is stored, so when process sees the new count it also sees the
    // value behind it.
    settingsCounter_.fetch_add(1, std::memory_order_acq_rel);
}

bool TonewheelOrgan::usableHeader(const std::uint8_t* bytes, std::int32_t size)
{
    if (!bytes || size < kHeaderBytes)
        return false;
    const float exponent = readFloat(bytes + 4);
    return std::isfinite(exponent) && std::fabs(exponent) <= 2.0f; // wheel rates 6 kHz .. 326 kHz
}

bool TonewheelOrgan::usableGroup(std::int32_t start, std::int32_t length, std::int32_t size)
{
    // Start and length count 16-bit values from the beginning of the file. The length must be
    // whole frames, since playback steps frame by frame and wraps at the end. The sum is formed in
    // 64 bits so that large header values cannot overflow past the size check.
    if (start < 0 || length <= 0 || length % kChannels != 0)
        return false;
    const std::int64_t end = (static_cast<std::int64_t>(start) + length) * 2;
    return end <= size;
}

bool TonewheelOrgan::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kContent || !data || size <= 0 || !cache_)
        return false;
    const char* text = static_cast<const char*>(data);
    // The text need not be terminated; reading stops at size at the latest.
    const std::string path(text, strnlen(text, static_cast<std::size_t>(size)));
    if (path.empty())
        return false;
    N4ContentItem* loaded = cache_->load(path.c_str(), true, false);
    if (!loaded)
        return false;
    if (loaded->sampleFlag ||
        !usableHeader(static_cast<const std::uint8_t*>(loaded->data), loaded->size)) {
        loaded->release(); // not a wheel file
        return false;
    }
    N4ContentItem* old = item_.exchange(loaded, std::memory_order_acq_rel);
    // The old file is not released here because process may still be reading its wheels; it waits
    // in retired_ until idle finds it due.
    retired_.retire(old, generation_.fetch_add(1, std::memory_order_acq_rel));
    notifyObservers(5, kContent, 0.0f);
    return true;
}

const void* TonewheelOrgan::getData(std::int32_t code, std::int32_t* size)
{
    N4ContentItem* it = item_.load(std::memory_order_acquire);
    if (code == kContent && it && it->path) {
        // The size includes the terminating zero. The text belongs to the content item, not to the
        // caller.
        if (size)
            *size = static_cast<std::int32_t>(std::strlen(it->path)) + 1;
        return it->path;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void TonewheelOrgan::idle()
{
    zqDSP::idle();
    retired_.releaseDue();
}

bool TonewheelOrgan::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    switch (kind) {
    case kN4NoteOnGain:
    case kN4NoteOnExtended:
    case kN4NoteOnRaw:
        if (event->data2 > 0) {
            // A repeated note-on for a held key neither adds it twice nor clicks again. A new key
            // restarts the envelope rather than adding to it, so chords do not stack clicks.
            if (!held_.contains(event->data1)) {
                held_.add(event->data1);
                if (keyClickLevel() > 0.0f)
                    clickEnvelope_ = keyClickLevel() * kClickScale;
            }
        } else {
            held_.remove(event->data1);
        }
        return true;
    case kN4NoteOff:
        held_.remove(event->data1);
        return true;
    case kN4PitchState: {
        const float bend = event->bendPosition;
        // A full bend is two semitones, ln 2 / 6 in the exponent. Downward bends also slow the
        // wheels almost to a stop: -0.5 gives 0.944 * 0.505, about 0.48, and -1 about 0.009, still
        // above zero.
        float factor = std::exp(event->pitchOffset * kLn2 / 12.0f + bend * kLn2 / 6.0f);
        if (bend < 0.0f)
            factor *= 1.0f + 0.99f * bend;
        pitch_ = factor;
        return true;
    }
    case kN4ControlChange:
        if (event->data1 == 120 || event->data1 == 123) {
            // This silences the keys only; leakage is added in renderWheels and goes on sounding.
            held_.clear();
            std::memset(matrix_, 0, sizeof matrix_);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TonewheelOrgan::adoptWheels(N4ContentItem* item)
{
    seen_ = item;
    wheels_ = nullptr;
    // A length of 0 marks a group as absent, so groups that fail the check below are skipped in
    // rendering. Positions restart because the new loops may be shorter than the old ones.
    std::memset(groupLength_, 0, sizeof groupLength_);
    std::memset(groupPosition_, 0, sizeof groupPosition_);
    if (!item || !item->data)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(item->data);
    rateExponent_ = readFloat(bytes + 4);
    const float rate = streamInfo && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    ratio_ = std::exp(rateExponent_) * 44100.0f / rate;
    for (int g = 0; g < kGroups; ++g) {
        const std::int32_t start = readInt(bytes + 16 + 4 * g);
        const std::int32_t length = readInt(bytes + 64 + 4 * g);
        if (usableGroup(start, length, item->size)) {
            groupStart_[g] = start;
            groupLength_[g] = length;
        }
    }
    wheels_ = static_cast<const std::int16_t*>(item->data);
}

void TonewheelOrgan::rebuildMatrix()
{
    std::int64_t sums[kGroups][kChannels] = {};
    int levels[kDrawbars];
    for (int d = 0; d < kDrawbars; ++d)
        levels[d] = s_levels[drawbarPosition(d)] * kLevelScale;
    for (int i = 0; i < held_.count; ++i) {
        const int key = held_.keys[i];
        for (int d = 0; d < kDrawbars; ++d) {
            if (levels[d] == 0)
                continue;
            // Wheels outside the range fold back by octaves. With eight channels it is 12 to 107:
            // key 100 on the 1' drawbar asks for 136, folds to 100 and lands in group 4, channel
            // 7.
            int wheel = key + s_intervals[d];
            while (wheel < 12)
                wheel += 12;
            while (wheel >= 12 * (kChannels + 1))
                wheel -= 12;
            // Keys and drawbars that meet on one wheel add up, as key 60 at 8' and key 48 at 4'
            // do. The sums are 64-bit and limited only when stored.
            sums[wheel % 12][wheel / 12 - 1] += levels[d];
        }
    }
    for (int g = 0; g < kGroups; ++g)
        for (int k = 0; k < kChannels; ++k)
            matrix_[g][k] = static_cast<std::int32_t>(std::min<std::int64_t>(sums[g][k], 0x7FFFFFFF));
}

bool TonewheelOrgan::renderWheels(float* out, std::int32_t n)
{
    const int leak = leakage();
    bool sounded = false;
    for (int g = 0; g < kGroups; ++g) {
        const std::int32_t length = groupLength_[g];
        if (length <= 0)
            continue;
        std::int64_t level[kChannels];
        bool any = false;
        for (int k = 0; k < kChannels; ++k) {
            // Leakage raises every wheel of a usable group, pressed or not, so the organ can sound
            // with no key held.
            level[k] = static_cast<std::int64_t>(matrix_[g][k]) + leak;
            any = any || level[k] != 0;
        }
        std::int32_t pos = groupPosition_[g];
        if (!any) {
            // A silent group still moves on by n frames of eight values, which keeps it in step
            // with the groups that sound.
            groupPosition_[g] = static_cast<std::int32_t>((pos + 8 * static_cast<std::int64_t>(n)) % length);
            continue;
        }
        sounded = true;
        const std::int16_t* table = wheels_ + groupStart_[g];
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int16_t* frame = table + pos;
            std::int64_t sum = 0;
            for (int k = 0; k < kChannels; ++k)
                sum += level[k] * frame[k];
            // Adds to what is there, so the ring must hold zeros where new frames go; process
            // clears each frame as it reads it.
            out[i] += static_cast<float>(sum) * 1e-9f;
            pos += 8;
            if (pos >= length)
                pos = 0;
        }
        groupPosition_[g] = pos;
    }
    return sounded;
}

void TonewheelOrgan::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    N4ContentItem* item = item_.load(std::memory_order_acquire);
    if (item != seen_)
        adoptWheels(item);
    // Called after any new file has been adopted and before the early return, so replaced files
    // can come due even when nothing is rendered.
    retired_.blockDone();
    if (!wheels_ || !outputs || !outputs[0] || !outputs[1] || frames <= 0 || !ring_.data)
        return;
    plat::ScopedNoDenormals noDenormals;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Rendering adds to the buffers, so a requested clear is done here first and the flag dropped
    // to show it has been done.
    if (flags && (*flags & zelPlugin::kProcessClearOutputs)) {
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    }
    const std::int32_t settings = settingsCounter_.load(std::memory_order_acquire);
    if (settings != seenSettings_ || held_.changeCounter != seenHeld_) {
        seenSettings_ = settings;
        seenHeld_ = held_.changeCounter;
        rebuildMatrix();
    }

    const int capacity = ring_.lengthA;
    float* ring = ring_.data;
    // Wheel frames consumed per output sample.
    const float step = pitch_ * ratio_;
    const int waiting = (write_ - read_ + capacity) % capacity;
    // The extra 2 covers the fraction carried over in phase_ and the frame ahead that
    // interpolation needs: 256 samples at step 1 on an empty ring write 258, and the next block,
    // with 2 waiting, writes 256.
    int needed = static_cast<int>(static_cast<float>(frames) * step) - waiting + 2;
    // One slot stays free, because write_ equal to read_ means empty.
    needed = std::min(needed, capacity - 1 - waiting);
    bool sounded = false;
    if (needed > 0) {
        const int first = std::min(needed, capacity - write_);
        sounded = renderWheels(ring + write_, first);
        // The call stands before the ||, so the wrapped part is rendered even if the first part
        // already sounded.
        if (needed > first)
            sounded = renderWheels(ring, needed - first) || sounded;
        write_ = (write_ + needed) % capacity;
    }

    const float half = step * 0.5f;
    bool heard = false; // what the ring still held plays out after the keys are gone
    float phase = phase_, previous = previous_;
    int read = read_;
    for (std::int32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        // Two interpolated readings half a step apart smooth the signal. They are added, not
        // averaged, so a steady wheel value v comes out as 2 v.
        for (int h = 0; h < 2; ++h) {
            phase += half;
            while (phase >= 1.0f) {
                phase -= 1.0f;
                previous = ring[read];
                // Zeroed once read, since renderWheels will add the next round's frames to this
                // slot.
                ring[read] = 0.0f;
                read = read + 1 == capacity ? 0 : read + 1;
            }
            sum += (ring[read] - previous) * phase + previous;
        }
        // The click is white noise between plus and minus the envelope, cut off once it has
        // decayed to 1e-6.
        if (clickEnvelope_ > 1e-6f) {
            sum += clickEnvelope_ * (static_cast<float>(plat::rand()) * (2.0f / 32767.0f) - 1.0f);
            clickEnvelope_ *= clickDecay_;
            sounded = true;
        }
        left[i] += sum;
        right[i] += sum;
        heard = heard || sum != 0.0f;
    }
    phase_ = phase;
    previous_ = previous;
    read_ = read;
    // The silent flag is only ever taken away here: by wheels rendered in this block, by a click,
    // or by older ring content still playing out.
    if ((sounded || heard) && flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

} // namespace N4
} // namespace Zel
