/*
 * Turns the settings the surround panners share into ring gains, a rotation angle and an LFE
 * level, and keeps their LFO moving. Setters leave targets in atomics; beginBlock then fixes the
 * phase for a block, and tick steps it once per interval before calling updateTargets. The glides
 * advance one step per call, so they are meant to be called once per interval. prepare has to come
 * first, because the interval, the glide factor and the LFO increment all depend on the sample
 * rate.
 */
#include "engine/modules/modulation/SurroundRotor.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kPlacementGlideSeconds = 0.015f; // each stage

} // namespace

void surroundRingGains(float a, float b, float gains[5])
{
    for (int k = 0; k < 5; ++k)
        gains[k] = 1e-15f;
    const float whole = std::trunc(a);
    // Wraps the angle into one turn. Zero and negative angles land in (0, 1], so a = 0 becomes 1,
    // which picks slot 4 with t = 1 and still puts the whole gain on slot 0.
    a -= a > 0.0f ? whole : whole - 1.0f;
    const int k = a < 0.2f ? 0 : a < 0.4f ? 1 : a < 0.6f ? 2 : a < 0.8f ? 3 : 4;
    // Position between slot k and the next, 0 to 1. For a = 0.3, k is 1 and t is 0.5, so slots 1
    // and 2 each get 0.7078 b.
    const float t = 5.0f * (a - 0.2f * static_cast<float>(k));
    gains[k] = b * surroundPanCurve(t) + 1e-15f;
    gains[(k + 1) % 5] = b * surroundPanCurve(t - 1.0f) + 1e-15f;
}

SurroundRotor::SurroundRotor(zqDSP_Parent* parent, zqStreamInfo* info, const zqParameterInfo* table, std::int32_t count,
                             std::int32_t syncIndex, std::int32_t rateIndex)
    : N4Effect(parent, info), syncIndex_(syncIndex), rateIndex_(rateIndex)
{
    rateRow_.build(table[rateIndex], {table[rateIndex].type, lfoRateDisplayType(true), lfoRateDisplayType(false)});
    setParameterTable(table, count, count);
}

bool SurroundRotor::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    interval_ = std::max(static_cast<std::int32_t>(sampleRate * 0.0014512471f), 1);
    step_ = 1.0f / static_cast<float>(interval_);
    // One-pole factor for a step of a whole interval: at 48000 Hz the interval is 69 samples and
    // the factor 1 - exp(-69 / 720), about 0.091.
    glideFactor_ = 1.0f - std::exp(-static_cast<float>(interval_) / (kPlacementGlideSeconds * sampleRate));
    countdown_ = 1;
    synced_.store(false);
    cyclesTimesTwo_.store(0.0f);
    phaseIncrement_.store(0.0f);
    phase_ = 1.0f;
    rotate_.store(0.0f);
    lfeTarget_.store(0.0f);
    rearSwapped_.store(true);
    clearPlacement();
    // Comes after interval_ and the resets, because setRate multiplies by interval_ and the stores
    // above would otherwise wipe the settings.
    for (std::int32_t i = 0; i < getTotalCount(); ++i)
        setParameter(i, values[i]);
    jumpPending_ = false;
    updateTargets(true);
    return true;
}

bool SurroundRotor::setSharedParameter(std::int32_t index, float x)
{
    // The shared rows are found by counting back from Sync, so RearOrder must sit exactly four
    // rows before it and Rate directly after it.
    switch (index - (syncIndex_ - 4)) {
    case 0: // RearOrder
        rearSwapped_.store(std::min(static_cast<int>(x + 0.5f), 1) != 0);
        return true;
    case 1: // LFELevel
        lfeTarget_.store(2.0f * x * x);
        return true;
    case 2: // Rotate
        rotate_.store((x - 0.5f) * 200.0f);
        return true;
    case 3: { // Auto: Off, Left, Right
        const int item = std::min(static_cast<int>(2.0f * x + 0.5f), 2);
        // The sign is the direction. The half scales the phase travel of 2 to one whole turn.
        auto_.store(item == 0 ? 0.0f : item == 1 ? -0.5f : 0.5f);
        return true;
    }
    case 4:
        setSync(x);
        return true;
    case 5:
        setRate(x);
        return true;
    default:
        return false;
    }
}

void SurroundRotor::setSync(float x)
{
    const bool synced = zqParameterType::isOn(x);
    synced_.store(synced);
    // synced_ is stored before Rate is re-applied, since setRate reads it to choose between tempo
    // and Hz.
    rateRow_.select(synced ? 1 : 2);
    setParameter(rateIndex_, values[rateIndex_]);
}

void SurroundRotor::setRate(float x)
{
    // Doubled because the phase runs from -1 to 1, so one cycle is 2 units long.
    cyclesTimesTwo_.store(2.0f * static_cast<float>(syncCyclesPerBeat(x)));
    float perSample;
    if (synced_.load()) {
        zqStreamInfo* si = getStreamInfo();
        const double bps = si ? si->getBeatsPerSample() : 2.0 / 44100.0;
        perSample = static_cast<float>(bps) * cyclesTimesTwo_.load();
    } else {
        perSample = 2.0f * kLfoRate001To10Hz.toPlain(x) / sampleRate;
    }
    phaseIncrement_.store(static_cast<float>(interval_) * perSample);
}

float SurroundRotor::rotation(bool jump)
{
    float& middle = shared_.middle[0];
    float& value = shared_.value[0];
    float t = rotate_.load(std::memory_order_relaxed);
    if (jump) {
        middle = value = t;
        return value;
    }
    // The setting's place nearest the glide (100 % is one turn).
    t = value + std::remainder(t - value, 100.0f);
    // The second stage follows the first stage's new value, so the order of these two lines
    // matters. From 90 towards -90 the target becomes 110, a move of 20 instead of 180.
    middle += (t - middle) * glideFactor_;
    value += (middle - value) * glideFactor_;
    // Whole turns are the same place: the glide stays near the settings' range.
    if (std::fabs(value) > 200.0f) {
        // Both stages lose the same number of turns, which keeps their distance and so the glide:
        // 205 becomes 5.
        const float turns = 100.0f * std::trunc(value / 100.0f);
        middle -= turns;
        value -= turns;
    }
    return value;
}

float SurroundRotor::lfeLevel(bool jump)
{
    float& middle = shared_.middle[1];
    float& value = shared_.value[1];
    const float t = lfeTarget_.load(std::memory_order_relaxed);
    if (jump) {
        middle = value = t;
    } else {
        middle += (t - middle) * glideFactor_;
        value += (middle - value) * glideFactor_;
    }
    return value;
}

float SurroundRotor::angle(float rotate)
{
    const float a = auto_.load(std::memory_order_relaxed);
    float u = rotate * 0.01f;
    // With the phase resting at 1, the LFO adds exactly one turn either way when Auto is switched
    // on, so the sources do not leap.
    if (a != 0.0f)
        u += (phase_ + 1.0f) * a;
    else
        phase_ = 1.0f;
    return u;
}

const zqParameterInfo* SurroundRotor::getParameterInfo(std::int32_t index)
{
    if (index == rateIndex_)
        return rateRow_.row();
    return zqDSP::getParameterInfo(index);
}

void SurroundRotor::transport(std::uint32_t flags, double jump)
{
    (void)flags;
    (void)jump;
    if (!synced_.load())
        return;
    notifyObservers(1, rateIndex_, values[rateIndex_]);
    setRate(values[rateIndex_]);
}

bool SurroundRotor::sixChannels(float** inputs, float** outputs, std::int32_t offset, const float* in[6], float* out[6])
{
    if (!inputs || !outputs)
        return false;
    for (int c = 0; c < 6; ++c) {
        if (!inputs[c] || !outputs[c])
            return false;
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    return true;
}

bool SurroundRotor::beginBlock(std::uint32_t* flags, std::int32_t frames)
{
    const bool synced = synced_.load(std::memory_order_relaxed);
    if (!runTail(flags, frames)) {
        if (!synced) {
            // A free LFO keeps its time through skipped blocks. A synced one needs no such step,
            // as its phase is taken from the host position below.
            phase_ += static_cast<float>(frames) * phaseIncrement_.load(std::memory_order_relaxed) /
                      static_cast<float>(interval_);
            while (phase_ > 1.0f)
                phase_ -= 2.0f;
        }
        jumpPending_ = true;
        return false;
    }
    if (synced) {
        if (zqStreamInfo* si = getStreamInfo())
            phase_ = std::fmod(static_cast<float>(si->getPosition() - si->getBarOffset()) * cyclesTimesTwo_.load() + 1.0f,
                               2.0f) - 1.0f;
    }
    if (jumpPending_) {
        jumpPending_ = false;
        updateTargets(true);
        // The gains are already on target, so the next recomputation is a full interval away.
        countdown_ = interval_;
    }
    if (flags)
        *flags = (*flags & ~static_cast<std::uint32_t>(zelPlugin::kProcessLayoutMask)) | kSixChannels;
    return true;
}

} // namespace N4
} // namespace Zel
