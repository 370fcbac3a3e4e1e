/*
 * Plays notes through the engine's synth base so that tests can follow a voice from start to
 * release. startNote takes a slot from the voice pool and resets the probe's own state in it;
 * process then walks the synth's voice list, mixes each voice into the outputs and hands finished
 * ones back. setParameter turns the stored 0..1 values into the wave, detune and gain that process
 * reads for every sample.
 */
#include "synth_probe.h"

#include <cmath>
#include <cstring>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/N4Modules.h"
#include "framework/IDSPInterface.h"
#include "platform/denormals.h"

using namespace Zel::N4;

namespace synthprobe {

namespace {

zqParameterTypeString s_wave("Sine|Saw");
zqParameterTypeBiPercent s_detune("%+.0f", "cents", -100.0f, 100.0f);
zqParameterTypedB s_gain("%+.1f", "dB", -60.0f, 0.0f);

// Marker has no text type and no branch in setParameter, so its value reaches only the base class.
const zqParameterInfo kRows[4] = {
    {0, "Wave", 0, 0.0f, "Wave", &s_wave, nullptr, 0, nullptr},
    {1, "Detune", 0, 0.5f, "Detune", &s_detune, nullptr, 0, nullptr},
    {2, "Gain", 0, 1.0f, "Gain", &s_gain, nullptr, 0, nullptr},
    {3, "Marker", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

constexpr double kMiddleC = 261.6255653;

} // namespace

SynthProbe::SynthProbe(zqDSP* parent, zqStreamInfo* info) : N4Synth(parent, info)
{
    // These steps run here because during the base constructor the probe's fields are not yet
    // initialised and its overrides not yet in effect.
    useDerivedLayout(kRows, 4);
    prepare(info);
    applyDefaults();
}

zqDSP* SynthProbe::create(zqDSP* parent, zqStreamInfo* info) { return new SynthProbe(parent, info); }

void SynthProbe::registerModule()
{
    N4ModuleRegistry::registerModule(kTypeName, &SynthProbe::create, 2, sizeof(ProbeVoice));
    provideEngineModules();
}

void SynthProbe::setParameter(std::int32_t index, float value)
{
    N4Synth::setParameter(index, value);
    if (index == kWave)
        wave = s_wave.toStep(value);
    else if (index == kDetune)
        detune = std::exp(s_detune.toPlain(value) / 1200.0f * 0.6931472f);
    else if (index == kGain)
        gain = value * value;
}

void SynthProbe::startNote(const N4Event& event, bool glide)
{
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return;
    ProbeVoice* v = slot->become<ProbeVoice>();
    if (!v) {
        // The pool's slots are too small for this voice: give the slot back.
        unlinkOwnVoice(slot);
        freeVoice(slot);
        return;
    }
    startVoice(v, event, this, glide);
    v->phase = 0.0;
    v->lowpass = 0.0f;
    v->started = samples;
    ++started;
}

void SynthProbe::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    N4Synth::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Voices are added to the buffers, so clearing must come before the loop; dropping the flag
    // keeps a later reader from wiping the mix.
    if (flags && (*flags & zelPlugin::kProcessClearOutputs)) {
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    }
    const double inverseRate = sampleRateInverse;
    // link points at the pointer that leads to the current voice, so a finished voice is unhooked
    // without tracking its predecessor, even at the head.
    for (N4Voice** link = &voiceList; *link;) {
        auto* v = static_cast<ProbeVoice*>(*link);
        if (v->moduleSnapshot != changeCounter)
            v->updateModulation();
        for (std::int32_t i = 0; i < frames; ++i) {
            // A delayed voice stays silent and its control countdown stands still; the remainder
            // carries over into the next block.
            if (v->delay > 0) {
                --v->delay;
                continue;
            }
            if (--v->controlCountdown <= 0) {
                v->tick();
                v->controlCountdown = v->blockSize;
                v->priority = v->ampEnvelopeOut * v->amplitude;
            }
            const double step = kMiddleC * v->pitch * detune * inverseRate;
            v->phase += step;
            // Keeps the phase in 0..1 cycles, also for steps above one: 2.3 becomes 0.3.
            v->phase -= std::floor(v->phase);
            const float raw = wave == 0 ? static_cast<float>(std::sin(6.283185307179586 * v->phase))
                                        : static_cast<float>(2.0 * v->phase - 1.0);
            // Cutoff 0 gives k = 0, which holds the output; the limit of 3 gives about 0.95.
            const float k = 1.0f - std::exp(-std::fmin(v->cutoff, 3.0f));
            v->lowpass += (raw - v->lowpass) * k;
            v->leftGain += v->leftIncrement;
            v->rightGain += v->rightIncrement;
            left[i] += v->lowpass * v->leftGain * gain;
            right[i] += v->lowpass * v->rightGain * gain;
        }
        if (v->finished()) {
            *link = v->nextOfOwner;
            v->nextOfOwner = nullptr;
            freeVoice(v);
        } else {
            link = &v->nextOfOwner;
        }
    }
    samples += frames;
    if (voiceList && flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

} // namespace synthprobe
