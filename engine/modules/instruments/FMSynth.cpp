/*
 * Turns note events into pooled voices and renders each as a carrier whose phase is pushed by two
 * modulators. setParameter derives ratios and depths into atomics, then bumps a counter;
 * renderVoice refreshes a voice's increments and depths only when that counter differs from its
 * own copy. Velocity and key scaling are instead fixed in noteOn. Note-offs and pool releases only
 * lower amplitudeDecay, so a voice sounds on until renderVoice finds its amplitude spent.
 */
#include "engine/modules/instruments/FMSynth.h"

#include <cmath>

#include "engine/core/RateScaledFactor.h"
#include "engine/core/SignedPhase.h"
#include "framework/zqParameterType.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeInt s_ratio("%d", nullptr, 0, 32);
zqParameterTypePercent s_percent("%.0f", "%");

const zqParameterInfo s_params[FMSynth::kParamCount] = {
    {0, "M1Ratio", 0, 0.05f, "Mod1 Ratio", &s_ratio, "Modulator 1 coarse tune", 0, nullptr},
    {1, "M1Fine", 0, 0.0f, "Mod1 Fine", &s_percent, "Modulator 1 fine tune", 0, nullptr},
    {2, "M1Depth", 0, 0.2f, "Mod1 Depth", &s_percent, "Modulator 1 level", 0, nullptr},
    {3, "M1VelSens", 0, 0.5f, "Mod1 Vel Sens", &s_percent, "Modulator 1 velocity to level", 0, nullptr},
    {4, "M2Ratio", 0, 0.5f, "Mod2 Ratio", &s_ratio, "Modulator 2 coarse tune", 0, nullptr},
    {5, "M2Fine", 0, 0.0f, "Mod2 Fine", &s_percent, "Modulator 2 fine tune", 0, nullptr},
    {6, "M2Depth", 0, 0.5f, "Mod2 Depth", &s_percent, "Modulator 2 level", 0, nullptr},
    {7, "M2VelSens", 0, 0.5f, "Mod2 Vel Sens", &s_percent, "Modulator 2 velocity to level", 0, nullptr},
};

// An odd cubic in place of a sine: zero at -1, 0 and 1, so a phase wrap makes no jump, with a peak
// near 0.385 at p = 0.577.
inline float warp(float p) { return p - p * p * p; }

} // namespace

const zqParameterInfo* FMSynth::parameterTable() { return s_params; }

FMSynth::FMSynth(zqDSP* parent, zqStreamInfo* info) : PoolInstrument(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    prepare(info);
}

zqDSP* FMSynth::create(zqDSP* parent, zqStreamInfo* info) { return new FMSynth(parent, info); }

void FMSynth::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    value = zqParameterType::sanitize(value);
    zqDSP::setParameter(index, value);
    switch (index) {
    case kM1Ratio:
    case kM1Fine: {
        // Squaring gives finer control near zero: 0.5 adds 0.25, 1 adds a whole ratio step. Coarse
        // and fine each rebuild the sum from both stored values.
        const float fine = values[kM1Fine];
        mod1Ratio_.store(static_cast<float>(s_ratio.toStep(values[kM1Ratio])) + fine * fine,
                         std::memory_order_relaxed);
        break;
    }
    case kM1Depth: mod1Depth_.store(value * value, std::memory_order_relaxed); break;
    case kM2Ratio:
    case kM2Fine: {
        const float fine = values[kM2Fine];
        mod2Ratio_.store(static_cast<float>(s_ratio.toStep(values[kM2Ratio])) + fine * fine,
                         std::memory_order_relaxed);
        break;
    }
    case kM2Depth: mod2Depth_.store(value * value, std::memory_order_relaxed); break;
    default: break;
    }
    // Must follow the stores: it pairs with the acquire in changeCounter(), so a voice that sees
    // the new count also sees the new values.
    counter_.fetch_add(1, std::memory_order_acq_rel);
}

bool FMSynth::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    if (kind == kN4ControlChange && (event->data1 == 120 || event->data1 == 123)) {
        // All Sound Off and All Notes Off: every note fades as after its note-off.
        const float fade = releaseFactor();
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
            static_cast<FMSynthVoice*>(v)->amplitudeDecay = fade;
        return true;
    }
    if (kind != kN4NoteOnGain && kind != kN4NoteOnExtended && kind != kN4NoteOnRaw && kind != kN4NoteOff)
        return false;
    if (kind != kN4NoteOff && event->data2 > 0) {
        noteOn(event->data1, event->data2);
        return true;
    }
    const float fade = releaseFactor();
    // No early exit: noteOn does not release a voice already on the same key, so several may need
    // the fade.
    for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
        auto* f = static_cast<FMSynthVoice*>(v);
        if (f->key == event->data1)
            f->amplitudeDecay = fade;
    }
    return true;
}

// From amplitude 1 this reaches renderVoice's 1e-6 floor after about 1375 samples at 44.1 kHz,
// some 31 ms.
float FMSynth::releaseFactor() const { return rateScaledFactor(0.99f, sampleRate()); }

void FMSynth::releaseVoice(N4Voice* voice, float*)
{
    // Given up to the pool (caps, mute group): the note fades out as after a note-off.
    if (!voice)
        return;
    voice->state = 0;
    static_cast<FMSynthVoice*>(voice)->amplitudeDecay = releaseFactor();
}

void FMSynth::noteOn(int key, int velocity)
{
    FMSynthVoice* v = takeVoice<FMSynthVoice>();
    if (!v)
        return;
    const float rate = sampleRate();
    v->module = this;
    v->carrierPhase = v->mod1Phase = v->mod2Phase = 0.0f;
    // One behind the current count, so the first render is sure to fill in the modulator
    // increments and depths, which are not set here.
    v->seenCounter = changeCounter() - 1;
    v->key = key;
    v->note = key;
    // A cycle spans 2 phase units, hence 880 for 440 Hz; 0.0577622 is ln 2 / 12, one semitone.
    v->carrierIncrement = 880.0f * std::exp(0.0577622f * static_cast<float>(key - 69)) / rate;
    // The depths push the carrier's phase once per sample: they are given at 44.1 kHz
    // and scaled by 44100 / rate, so the frequency deviation, and with it the spectrum,
    // is the same at every rate.
    const float e = std::exp2(static_cast<float>(key - 60) / 12.0f) * kFactorReferenceRate / rate;
    // Runs from -0.5 at velocity 1 to about 0.5 at 127: full sensitivity scales depth from 0 to 1,
    // zero sensitivity gives 0.5 throughout.
    const float f = static_cast<float>(velocity * velocity - 1) * 6.2e-5f - 0.5f;
    v->mod1Scale = (f * values[kM1VelSens] + 0.5f) * e;
    v->mod2Scale = (f * values[kM2VelSens] + 0.5f) * e;
    // Velocity 127 gives about 1, 64 about 0.25. Modulator 2 therefore follows velocity even at
    // zero sensitivity.
    v->amplitude = v->mod2Envelope = static_cast<float>(velocity * velocity) * 6.200012e-5f;
    v->mod2Decay = rateScaledFactor(0.999f, rate);
    v->amplitudeDecay = 1.0f;
}

bool FMSynth::renderVoice(FMSynthVoice* v, float* left, float* right, std::int32_t frames)
{
    FMSynth* m = v->module;
    const std::int32_t counter = m->changeCounter();
    if (v->seenCounter != counter) {
        v->seenCounter = counter;
        const float r1 = m->mod1Ratio(), r2 = m->mod2Ratio();
        v->mod1Increment = v->carrierIncrement * r1;
        // A modulator at ratio 0 stands still; stopped at a nonzero phase it would add a constant
        // to every carrier step and shift the pitch.
        if (r1 == 0.0f)
            v->mod1Phase = 0.0f;
        v->mod1Depth = m->mod1Depth() * v->mod1Scale;
        v->mod2Increment = v->carrierIncrement * r2;
        if (r2 == 0.0f)
            v->mod2Phase = 0.0f;
        v->mod2Depth = m->mod2Depth() * v->mod2Scale;
    }
    float m1 = v->mod1Phase, m2 = v->mod2Phase, h = v->carrierPhase;
    float g = v->mod2Envelope, a = v->amplitude;
    for (std::int32_t i = 0; i < frames; ++i) {
        m1 = wrapSignedPhase(m1 + v->mod1Increment);
        m2 = wrapSignedPhase(m2 + v->mod2Increment);
        const float env = g;
        g *= v->mod2Decay;
        h = wrapSignedPhase(h + warp(m1) * v->mod1Depth + v->carrierIncrement + warp(m2) * env * v->mod2Depth);
        const float h2 = h * h;
        // A sine-like quintic, zero at -1, 0 and 1 with slope -1 at both ends, so the wrap is
        // smooth.
        const float s = (h - 1.5f * h2 * h + 0.5f * h2 * h2 * h) * a;
        a *= v->amplitudeDecay;
        left[i] += s;
        right[i] += s;
    }
    v->mod1Phase = m1;
    v->mod2Phase = m2;
    v->carrierPhase = h;
    v->mod2Envelope = g;
    v->amplitude = a;
    v->priority = a + v->priorityClass;
    // Held notes keep their amplitude, and even velocity 1 starts at 6.2e-5, so this turns false
    // only after a release.
    return a > 1e-6f;
}

void FMSynth::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    // Modulator 2's envelope shrinks for as long as a note is held and would reach denormal floats
    // after about two seconds at 44.1 kHz.
    plat::ScopedNoDenormals noDenormals;
    renderOwnVoices<FMSynthVoice>(outputs, frames, flags, offset, &FMSynth::renderVoice);
}

} // namespace N4
} // namespace Zel
