/*
 * Turns a breakpoint shape into a modulation value once per control block. The settings side
 * converts normalised parameters into cycles per control block and per sample, and keeps two
 * shared phases, one free-running and one locked to the song position. Each voice state picks a
 * start phase from those, then counts down the phase left in its segment and evaluates a line from
 * it. States keep their own copy of the rate, so refresh must run after changeCounter moves, and
 * start must run before any tick.
 */
#include "engine/core/N4Lfo.h"

#include "engine/core/HeldNotes.h"
#include "framework/IStreamInfoInterface.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

const char* const ModulatorParams::kModeList = "Ramp|Step";
const char* const ModulatorParams::kTriggerList = "Off|1st|On";
const char* const ModulatorParams::kSyncDivisionList = "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16";
const double ModulatorParams::kSyncCyclesPerBeat[16] = {
    0.125, 1.0 / 6.0, 0.2, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0,
    0.75,  1.0,       4.0 / 3.0, 1.5, 2.0, 8.0 / 3.0, 3.0, 4.0,
};

namespace {

constexpr float kDefaultSampleRate = 44100.0f;
constexpr double kRandScale = 0.00003051851;      // 1 / 32767
constexpr double kRandScaleTwice = 0.00006103702; // 2 / 32767
// Segments skipped in one step before a shape of zero-length segments is held instead.
constexpr int kMaxSegmentSkips = 1024;

// Clamping lets callers ask for point i + 1 at the end of the shape without leaving the array.
const ModulatorPoint& pointOf(const ModulatorParams& p, int i)
{
    return p.shape.points[std::clamp(i, 0, kModulatorPointCapacity - 1)];
}

} // namespace

ModulatorParams::ModulatorParams()
{
    controlRate = kDefaultSampleRate / kN4ControlBlock;
    controlRateInverse = 1.0f / controlRate;
    sampleRateInverse = 1.0f / kDefaultSampleRate;
    blockFraction = controlRate / kDefaultSampleRate;
    reset();
    applyRate();
}

void ModulatorParams::reset()
{
    shape.version = 1;
    shape.byteOrder = 0;
    shape.capacity = kModulatorPointCapacity;
    shape.count = 4;
    shape.loopStart = 0;
    shape.loopEnd = 3;
    shape.randomStartSteps = 0;
    shape.reserved = 0;
    static const ModulatorPoint kTriangle[4] = {{0.0f, 0.0f}, {0.25f, 1.0f}, {0.75f, -1.0f}, {1.0f, 0.0f}};
    for (int i = 0; i < kModulatorPointCapacity; ++i)
        shape.points[i] = i < 4 ? kTriangle[i] : ModulatorPoint{1.0f, 0.0f};
    ++changeCounter;
}

// Linear below the centre, with a cubic term added above it: 0 gives 0.01 Hz, 0.5 gives 1 Hz and 1
// gives about 20 Hz.
double ModulatorParams::rateHz(float x)
{
    const double y = static_cast<double>(x) - 0.5;
    return y < 0.0 ? 1.0 + 1.98 * y : 1.0 + 1.98 * y + 144.08 * y * y * y;
}

// Same curve form as rateHz: 0 gives 0 s, 0.5 gives 1 s and 1 gives 10 s.
double ModulatorParams::delaySeconds(float x)
{
    const double y = static_cast<double>(x) - 0.5;
    return y < 0.0 ? 1.0 + 2.0 * y : 1.0 + 2.0 * y + 64.0 * y * y * y;
}

double ModulatorParams::tempo() const
{
    return streamInfo ? streamInfo->getTempo() : 120.0;
}

void ModulatorParams::applyRate()
{
    // Rounds to the nearest of 16 divisions. A setting of 0.5 gives index 8, 0.75 cycles per beat,
    // which is 1.5 Hz at 120 beats per minute.
    const int d = std::min(static_cast<int>(15.0f * rateSetting + 0.5f), 15);
    syncRate = kSyncCyclesPerBeat[std::max(d, 0)];
    const double hz = sync ? syncRate * tempo() / 60.0 : rateHz(rateSetting);
    ratePerControlBlock = hz / controlRate;
    ratePerSample = ratePerControlBlock * blockFraction;
}

void ModulatorParams::setParameter(int index, float x)
{
    switch (index) {
    case kOn:
        on = zqParameterType::isOn(x);
        break;
    case kMode:
        stepMode = zqParameterType::isOn(x);
        break;
    case kSync:
        sync = zqParameterType::isOn(x);
        applyRate();
        break;
    case kRate:
        rateSetting = x;
        applyRate();
        break;
    case kTrig:
        triggerMode = std::min(static_cast<int>(2.0f * x + 0.5f), 2);
        break;
    case kDelay:
        delay = static_cast<float>(delaySeconds(x) * controlRate);
        break;
    case kFade:
        // The added 1 avoids a division by zero and makes a zero fade time a step of 1, which
        // start treats as no fade.
        fadeStep = static_cast<float>(1.0 / (delaySeconds(x) * controlRate + 1.0));
        break;
    case kRandomRate:
        // This is an exponent range: at x = 1 the voice's rate factor lies between exp(-1.1513)
        // and exp(1.1513), about 0.32 to 3.16.
        randomRate = 1.1513f * x * x;
        break;
    case kRandomDepth:
        // The depth factor is 1 minus a random part of this, so at x = 1 it can reach -1 and
        // invert the shape.
        randomDepth = 2.0f * x;
        break;
    case kRandomStart:
        randomStart = x;
        break;
    default:
        break;
    }
    ++changeCounter;
}

bool ModulatorParams::setData(const void* block, int length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (!bytes || length < 24 || bytes[0] != 1) {
        reset();
        return false;
    }
    const int n = static_cast<std::int8_t>(bytes[3]);
    const int loopStart = static_cast<std::int8_t>(bytes[4]);
    const int loopEnd = static_cast<std::int8_t>(bytes[5]);
    const int lastPoint = std::max(n - 1, 0);
    if (n < 0 || n > kModulatorPointCapacity || length < 8 * n + 8 || loopStart < 0 || loopStart > lastPoint ||
        loopEnd < 0 || loopEnd > lastPoint) {
        reset();
        return false;
    }

    // Points past the count keep time 1, so the segment search in start stops there. This must
    // precede the copy below, which overwrites the old count.
    for (int i = n; i < shape.count && i < kModulatorPointCapacity; ++i)
        shape.points[i].time = 1.0f;
    std::memcpy(&shape.capacity, bytes + 2, 6);
    std::memcpy(shape.points, bytes + 8, static_cast<size_t>(8 * n));
    if (bytes[1] != 0)
        byteSwap32(shape.points, 2 * n);
    shape.version = 1;
    shape.byteOrder = 0;
    ++changeCounter;
    return true;
}

const void* ModulatorParams::getData(int* length) const
{
    if (length)
        *length = 8 * std::clamp<int>(shape.count, 0, kModulatorPointCapacity) + 8;
    return &shape;
}

// Null info keeps the previous rates and stream pointer. The pointer is kept for later tempo and
// position reads, so it must stay valid while this object uses it.
void ModulatorParams::prepare(zelPlugin::IStreamInfoInterface* info)
{
    if (info) {
        const float sampleRate = info->getSampleRate();
        if (sampleRate > 0.0f) {
            controlRate = sampleRate / kN4ControlBlock;
            controlRateInverse = 1.0f / controlRate;
            sampleRateInverse = 1.0f / sampleRate;
            blockFraction = controlRate / sampleRate;
        }
        streamInfo = info;
    }
    freePhase = 0.0;
    freePhaseIncrement = 0.0;
}

void ModulatorParams::advanceBlock(int frames)
{
    // Adding the previous increment first leaves freePhase at the start of the current block,
    // where new notes read it.
    freePhase = std::fmod(freePhase + freePhaseIncrement, 1.0);
    freePhaseIncrement = frames * ratePerSample;
    updateSyncPhase();
}

void ModulatorParams::updateSyncPhase()
{
    if (!streamInfo)
        return;
    const double beats = streamInfo->getPosition() - streamInfo->getBarOffset();
    // The offset of 8 cycles keeps slightly negative positions positive: beat -1 at 0.25 cycles
    // per beat gives 7.75, so phase 0.75.
    syncPhase = std::fmod(beats * syncRate + 8.0, 1.0);
    if (syncPhase < 0.0)
        syncPhase += 1.0; // positions more than 8 cycles before the bar
}

// changeCounter stays as it is here, so a running state takes the new rate at its next loop wrap
// or refresh.
void ModulatorParams::tempoChanged()
{
    if (!sync)
        return;
    ratePerControlBlock = (tempo() * syncRate / 60.0) / controlRate;
    ratePerSample = blockFraction * ratePerControlBlock;
}

// ---------------------------------------------------------------------------------

void ModulatorState::enterSegment(int i)
{
    const ModulatorParams& p = *settings;
    const ModulatorPoint& a = pointOf(p, i);
    const ModulatorPoint& b = pointOf(p, i + 1);
    if (p.stepMode) {
        base = a.value * depthFactor;
        slope = 0.0f;
    } else {
        // A ramp is measured back from its end point, so the value reaches base when remaining
        // reaches 0. A segment without length gets no slope, which avoids dividing by zero.
        base = b.value * depthFactor;
        const float length = b.time - a.time;
        slope = length != 0.0f ? depthFactor * (a.value - b.value) / length : -0.0f;
    }
}

// Leaves segment unchanged, so when these 100 blocks of phase run out, nextSegment arrives here
// again and the value stays put.
void ModulatorState::hold()
{
    base = pointOf(*settings, segment + 1).value * depthFactor;
    slope = 0.0f;
    remaining = rate * 100.0f;
}

float ModulatorState::start(ModulatorParams* params, bool firstNote)
{
    settings = params;
    snapshot = params->changeCounter;
    ModulatorParams& p = *params;

    rateFactor = p.randomRate <= 0.0f ? 1.0 : std::exp((plat::rand() * kRandScaleTwice - 1.0) * p.randomRate);
    depthFactor = p.randomDepth <= 0.0f ? 1.0f
                                        : static_cast<float>(1.0 - plat::rand() * p.randomDepth * kRandScale);
    rate = static_cast<float>(rateFactor * p.ratePerControlBlock);

    // Start phase.
    double phase = 0.0;
    // A shape with points before its loop begins at phase 0 in every trigger mode, so that its
    // lead-in is played.
    if (p.triggerMode == ModulatorParams::kTriggerOn || p.shape.loopStart > 0) {
        phase = 0.0;
    } else if (p.triggerMode == ModulatorParams::kTriggerOff) {
        phase = p.sync ? p.syncPhase : p.freePhase;
    } else if (firstNote) {
        // The first held note restarts the shared phase; notes added later join it where it
        // stands.
        p.freePhase = 0.0;
        phase = 0.0;
    } else {
        phase = p.freePhase;
    }
    if (p.randomStart > 0.0f) {
        double r = plat::rand() * p.randomStart * kRandScale;
        const int k = p.shape.randomStartSteps;
        if (p.stepMode && k > 1)
            r = std::floor(r * k) / k;
        phase += r;
        if (phase >= 1.0)
            phase -= 1.0;
    }

    // Segment holding the phase.
    const int n = p.shape.count;
    int i = 0;
    if (phase >= pointOf(p, 1).time) {
        // Guesses the segment as if points were evenly spaced, then corrects it both ways. For the
        // default triangle at phase 0.5 the guess is 1, remaining is 0.25, and the ramp from 1 to
        // -1 gives 0.25 x 4 - 1 = 0.
        i = std::clamp(static_cast<int>((n - 2) * phase), 0, kModulatorPointCapacity - 2);
        while (i < kModulatorPointCapacity - 2 && phase > pointOf(p, i + 1).time)
            ++i;
        while (i > 0 && phase < pointOf(p, i).time)
            --i;
    }
    segment = i;
    remaining = static_cast<float>(pointOf(p, i + 1).time - phase);
    enterSegment(i);

    // Delay and fade-in.
    if (!p.on) {
        // Zero for both fade and fadeStep marks a modulator that is off. Its phase still advances
        // silently, and refresh recognises the pair when it is switched on.
        fade = 0.0f;
        fadeStep = 0.0f;
        return 0.0f;
    }
    if (p.delay <= 0.0f && p.fadeStep >= 1.0f) {
        fade = 1.0f;
        return base;
    }
    fadeStep = p.fadeStep;
    // A negative fade doubles as the delay counter: 10 blocks of delay with a step of 0.1 start at
    // -1 and reach 0 after about ten ticks.
    fade = -(fadeStep * p.delay);
    return 0.0f;
}

float ModulatorState::advance(float step)
{
    if (fade < 1.0f) {
        fade += fadeStep;
        if (fade < 0.0f)
            return 0.0f; // during the delay nothing else moves
        if (fade > 1.0f)
            fade = 1.0f;
    }
    remaining -= step;
    if (remaining < 0.0f)
        nextSegment();
    return output();
}

float ModulatorState::tick()
{
    return advance(rate);
}

float ModulatorState::tickScaled(float factor)
{
    return advance(factor * rate);
}

void ModulatorState::nextSegment()
{
    const ModulatorParams& p = *settings;
    for (int skips = 0;; ++skips) {
        int i = segment + 1;
        // Tested before the loop-end check below, which this index would also satisfy. Each wrap
        // draws new random depth and rate factors where those settings are active.
        if (i == p.shape.loopEnd && p.shape.loopStart < p.shape.loopEnd) {
            i = p.shape.loopStart;
            if (p.randomDepth > 0.0f)
                depthFactor = static_cast<float>(1.0 - plat::rand() * p.randomDepth * kRandScale);
            if (p.randomRate > 0.0f)
                rateFactor = std::exp((plat::rand() * kRandScaleTwice - 1.0) * p.randomRate);
            rate = static_cast<float>(rateFactor * p.ratePerControlBlock);
        } else if (i >= p.shape.loopEnd || skips >= kMaxSegmentSkips) {
            hold(); // past the loop end, no loop, or a loop without length
            return;
        }
        segment = i;
        // remaining holds a negative overshoot, so short segments are skipped: -0.05 plus a length
        // of 0.03 is still below 0, and a following 0.2 leaves 0.18.
        remaining += pointOf(p, i + 1).time - pointOf(p, i).time;
        if (remaining > 0.0f) {
            enterSegment(i);
            return;
        }
    }
}

void ModulatorState::release()
{
    if (!settings)
        return;
    if (settings->shape.loopEnd < settings->shape.count - 1) {
        // Stepping on from loopEnd bypasses the wrap test, so nextSegment holds the value of the
        // point after loopEnd.
        segment = settings->shape.loopEnd;
        nextSegment();
    }
}

void ModulatorState::refresh()
{
    if (!settings)
        return;
    snapshot = settings->changeCounter;
    // Reuses the voice's own random factor, so a settings change does not redraw it. The current
    // segment's base and slope stay until the next segment is entered.
    rate = static_cast<float>(settings->ratePerControlBlock * rateFactor);
    if (!settings->on) {
        fade = 0.0f;
        fadeStep = 0.0f;
    } else if (fade == 0.0f && fadeStep == 0.0f) {
        fade = 1.0f;
    }
}

} // namespace N4
} // namespace Zel
