// The drum voice: envelopes around the ten layers, the mix into the outputs and the
// render cache (recording, filling, replay).
#include <algorithm>
#include <cstring>

#include "engine/modules/instruments/drumsynth/DrumSynth.h"

namespace Zel {
namespace N4 {

namespace {

// Below these the layer is silent (its render gate is closed).
constexpr float kGate[DrumSynth::kLayerCount] = {0.0001f,  0.0001f,  0.00005f, 0.00005f, 0.00005f,
                                                 0.00005f, 0.00005f, 0.00005f, 0.00005f, 0.0001f};
// Below these the layer switches to the quick tail fade.
constexpr float kQuiet[DrumSynth::kLayerCount] = {0.001f, 0.001f, 0.001f,    0.001f,   0.001f,
                                                  0.001f, 0.00005f, 0.001f, 0.00005f, 0.001f};

// Adds one frame: unscaled into the cache channels (when recording), scaled by the
// velocity gain into the outputs (when playing).
inline void mixFrame(float* left, float* right, float* cacheL, float* cacheR, std::int32_t i, float l, float r,
                     float gain)
{
    if (cacheL) {
        cacheL[i] += l;
        cacheR[i] += r;
    }
    if (left) {
        left[i] += l * gain;
        right[i] += r * gain;
    }
}

// Grain noise items past the three sets play the first set.
int grainSet(int item) { return item >= 0 && item < 3 ? item : 0; }

} // namespace

bool DrumSynth::Voice::layerAudible(int layer) const
{
    if (!enabled[layer])
        return false;
    if (layer == kRm)
        return amplitude[kRm] * partialEnvelope > kGate[kRm];
    return amplitude[layer] > kGate[layer];
}

void DrumSynth::Voice::start(const N4Event& event, DrumSynth* owner, int mode, float ratio)
{
    module = owner;
    held = true;
    glideNote = -1;
    renderMode = mode;
    replayGain = 1.0f;
    replayFactor = 1.0f;
    state = 4;
    note = event.data1;
    velocityGain = owner->velocityGainFor(event.data2, event.gain);
    if (mode == kReplay) {
        replayPosition = 0;
        replayLength = owner->cache_.writeLength.load();
        return;
    }
    if (mode == kRecording)
        owner->cache_.writeLength.store(0);
    elapsed = 0.0f;
    const NoiseLibrary* library = owner->activeNoise_.load(std::memory_order_acquire);
    for (int l = 0; l < kLayerCount; ++l) {
        const bool needsNoise = l != kKt && l != kKt2;
        enabled[l] = owner->layerOn_[l] && (library || !needsNoise);
        quiet[l] = false;
        amplitude[l] = enabled[l] ? 1.0f : 0.0f;
        coefficient[l] = 1.0f;
        hold[l] = 0.0f;
        releaseFactor[l] = 1.0f;
    }
    coefficient[kK] = owner->kick_.decay;
    hold[kK] = owner->kick_.hold;
    coefficient[kK9] = owner->nine_.decay;
    hold[kK9] = owner->nine_.hold;
    for (int b = 0; b < 2; ++b) {
        const int m = b ? kKt2 : kKt;
        coefficient[m] = owner->membrane_[b].decay;
        hold[m] = owner->membrane_[b].hold;
        releaseFactor[m] = owner->membrane_[b].release;
        const int g = b ? kGn2 : kGn;
        coefficient[g] = owner->grain_[b].decay;
        hold[g] = owner->grain_[b].hold;
        releaseFactor[g] = owner->grain_[b].release;
    }
    for (int s = 0; s < 3; ++s) {
        const SampleLayerParams& p = owner->sample_[s];
        coefficient[kSm1 + s] = p.decay;
        hold[kSm1 + s] = p.hold;
        releaseFactor[kSm1 + s] = p.release;
        holdDecay[s] = p.holdDecay;
        linearDecay[s] = p.linearDecay;
        linearStep[s] = p.linearStep;
    }
    coefficient[kRm] = 1.0f;
    partialEnvelope = enabled[kRm] ? 1.0f : 0.0f;
    partialStep = owner->partial_.linearStep;

    const float T = owner->samplePeriod_;
    if (enabled[kK])
        kick.start(owner->kick_, T, ratio, library->noise[0]);
    if (enabled[kK9])
        nine.start(owner->nine_, T, ratio, &library->noise[1]);
    for (int b = 0; b < 2; ++b) {
        const int m = b ? kKt2 : kKt;
        if (enabled[m]) {
            membrane[b].start(owner->membrane_[b], T, ratio);
            membrane[b].rng = owner->nextRandom() + 1u;
        }
        const int g = b ? kGn2 : kGn;
        if (enabled[g]) {
            const GrainParams& p = owner->grain_[b];
            const int set = grainSet(p.noiseSet);
            const int first = set == 0 ? 1 : (set == 1 ? 13 : 25);
            grain[b].start(p, T, &library->noise[first], library->setFrames[set], set == 0);
            grain[b].random = p.mode == 1 ? owner->nextRandom() % 10000u : 1234u;
        }
    }
    for (int s = 0; s < 3; ++s) {
        if (enabled[kSm1 + s]) {
            const int index = std::min(std::max(owner->sample_[s].sample, 0), 6);
            sample[s].start(owner->sample_[s], T, library->noise[37 + index], index);
        }
    }
    if (enabled[kRm])
        partial.start(owner->partial_, T, ratio, library->noise[0]);
}

void DrumSynth::Voice::renderMembrane(int which, float* left, float* right, float* cacheL, float* cacheR,
                                      std::int32_t frames, float gain)
{
    const int layer = which ? kKt2 : kKt;
    const float T = module->samplePeriod_;
    float t = elapsed;
    float a = amplitude[layer];
    const float c = coefficient[layer];
    const float h = hold[layer];
    MembraneLayer& m = membrane[which];
    m.wrap();
    for (std::int32_t i = 0; i < frames; ++i) {
        t += T;
        if (h < t)
            a *= c;
        float l, r;
        m.next(l, r);
        mixFrame(left, right, cacheL, cacheR, i, l * a, r * a, gain);
    }
    amplitude[layer] = a;
}

bool DrumSynth::Voice::render(float* left, float* right, std::int32_t frames)
{
    RenderCache& cache = module->cache_;
    const float gain = velocityGain;
    if (renderMode == kReplay) {
        const float* cl = cache.left.data();
        const float* cr = cache.right.data();
        for (std::int32_t i = 0; i < frames; ++i) {
            if (replayPosition >= replayLength)
                return false;
            const float g = replayGain * gain;
            left[i] += g * cl[replayPosition];
            right[i] += g * cr[replayPosition];
            ++replayPosition;
            replayGain *= replayFactor;
            if (replayPosition >= replayLength)
                return false;
        }
        const bool on = replayGain > 0.000001f;
        priority = on ? 1.0f : 0.0f;
        return on;
    }

    float* cacheL = nullptr;
    float* cacheR = nullptr;
    std::int32_t write = 0;
    if (renderMode == kRecording || renderMode == kFilling) {
        write = cache.writeLength.load();
        if (write + frames >= cache.capacity) {
            for (float& a : amplitude)
                a = 0.0f;
            partialEnvelope = 0.0f;
            priority = 0.0f;
            return false;
        }
        cacheL = cache.left.data() + write;
        cacheR = cache.right.data() + write;
        std::memset(cacheL, 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(cacheR, 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
    if (renderMode == kFilling)
        left = right = nullptr;

    const float T = module->samplePeriod_;
    auto addMono = [&](std::int32_t i, float v) { mixFrame(left, right, cacheL, cacheR, i, v, v, gain); };
    auto addStereo = [&](std::int32_t i, float l, float r) { mixFrame(left, right, cacheL, cacheR, i, l, r, gain); };

    // A mono layer under its hold and decay envelope.
    auto renderKick = [&](int layer, auto& state) {
        state.wrap();
        float t = elapsed, a = amplitude[layer];
        for (std::int32_t i = 0; i < frames; ++i) {
            t += T;
            if (hold[layer] < t)
                a *= coefficient[layer];
            addMono(i, state.next() * a);
        }
        amplitude[layer] = a;
    };
    if (layerAudible(kK))
        renderKick(kK, kick);
    if (layerAudible(kK9))
        renderKick(kK9, nine);
    for (int b = 0; b < 2; ++b) {
        if (layerAudible(b ? kKt2 : kKt))
            renderMembrane(b, left, right, cacheL, cacheR, frames, gain);
        const int g = b ? kGn2 : kGn;
        if (layerAudible(g)) {
            float t = elapsed, a = amplitude[g];
            for (std::int32_t i = 0; i < frames; ++i) {
                t += T;
                if (hold[g] < t)
                    a *= coefficient[g];
                float l, r;
                grain[b].next(l, r);
                addStereo(i, l * a, r * a);
            }
            amplitude[g] = a;
        }
    }
    for (int s = 0; s < 3; ++s) {
        const int layer = kSm1 + s;
        if (!layerAudible(layer))
            continue;
        float t = elapsed, a = amplitude[layer];
        for (std::int32_t i = 0; i < frames; ++i) {
            float l, r;
            const bool faded = sample[s].next(a, l, r);
            t += T;
            if (t > hold[layer] && faded) {
                a *= coefficient[layer];
                if (linearDecay[s])
                    a = std::max(0.0f, a - linearStep[s]);
            } else {
                a *= holdDecay[s];
            }
            addStereo(i, l, r);
        }
        amplitude[layer] = a;
    }
    if (layerAudible(kRm)) {
        partial.wrap();
        float a = amplitude[kRm];
        for (std::int32_t i = 0; i < frames; ++i) {
            bool both = false;
            const float s = partial.next(both);
            a *= coefficient[kRm];
            if (both) {
                partialEnvelope += partialStep;
                if (partialEnvelope < 0.0001f) {
                    partialEnvelope = 0.0f;
                    partialStep = 0.0f;
                }
            }
            addMono(i, a * partialEnvelope * s);
        }
        amplitude[kRm] = a;
    }

    if (cacheL)
        cache.writeLength.store(write + frames);
    elapsed += static_cast<float>(frames) * T;

    bool sounding = false;
    for (int l = 0; l < kLayerCount; ++l) {
        if (l == kRm) {
            if (amplitude[kRm] * partialEnvelope < kGate[kRm]) {
                amplitude[kRm] = 0.0f;
                partialEnvelope = 0.0f;
            }
        } else if (amplitude[l] < kGate[l]) {
            amplitude[l] = 0.0f;
        }
        const float level = l == kRm ? amplitude[kRm] * partialEnvelope : amplitude[l];
        if (!quiet[l] && level < kQuiet[l]) {
            coefficient[l] = module->tailCoefficient_;
            quiet[l] = true;
        }
        if (level > kGate[l])
            sounding = true;
    }
    priority = sounding ? 1.0f + priorityClass : priorityClass;
    return sounding;
}

void DrumSynth::Voice::release(bool retrigger)
{
    if (renderMode == kRecording)
        renderMode = kLive;
    for (bool& q : quiet)
        q = true;
    state = 1;
    const float fade = module->releaseFactor_;
    coefficient[kK] = coefficient[kK9] = coefficient[kRm] = fade;
    replayGain = 1.0f;
    replayFactor = fade;
    for (int l : {kKt, kKt2})
        coefficient[l] = retrigger ? fade : std::min(coefficient[l], releaseFactor[l]);
    for (int l : {kGn, kGn2, kSm1, kSm2, kSm3})
        coefficient[l] = std::min(coefficient[l], releaseFactor[l]);
    for (float& h : hold)
        h = 0.0f;
}

void DrumSynth::Voice::fastRelease()
{
    for (bool& q : quiet)
        q = true;
    state = 0;
    for (float& h : hold)
        h = 0.0f;
    for (float& c : coefficient)
        c = module->fastReleaseFactor_;
    replayGain = 1.0f;
    replayFactor = module->fastReleaseFactor_;
}

void DrumSynth::Voice::copyFrom(const Voice& other)
{
    const N4Voice keep(*this);
    *this = other;
    static_cast<N4Voice&>(*this) = keep;
}

} // namespace N4
} // namespace Zel
