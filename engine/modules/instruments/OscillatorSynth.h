#pragma once
// OscillatorSynth: what the sampler and the seven-oscillator synthesizer share on top of
// the synth base: their three rows before the synth's 192 ("Detune", "Shape", "Sub"),
// their setParameter and prepare, a matrix destination list that ends in "Detune" (code
// 19), which modulates the voice's detune slot, and the pitch reference
// ln(523.25116 / fs) that every new voice copies.
#include <cstdint>

#include "engine/core/N4Synth.h"
#include "framework/IDSPInterface.h"

namespace Zel {
namespace N4 {

// The voice fields both instruments add first: the detune slot of matrix destination 19.
struct DetuneVoice : N4SynthVoice {
    float detune;
    float baseLogPitch;
};

class OscillatorSynth : public N4Synth {
public:
    enum Row : int { kDetune = 0, kShape = 1, kSub = 2, kOwnRow = 195 };
    static constexpr float kPitchReference = 523.25116f; // note 60 an octave up
    static constexpr int kDestinationDetune = 19;

    OscillatorSynth(zqDSP* parent, zqStreamInfo* info);

    // Rows 0..2 of both instruments and the destination list with "Detune".
    static const zqParameterInfo* sharedRows();
    static const zqParameterType* destinationType();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterType* modRowType(int k) override;
    float* extraDestination(N4SynthVoice* voice, int number) override;

    float detune = 0.5f;
    float shape = 0.0f;
    float subLevel = 0.0f;
    float baseLogPitch = 0.0f;

    // Zeroes both outputs when the flags say they hold nothing yet (and clears that bit).
    static void clearOutputsIfAsked(float* left, float* right, std::int32_t frames, std::uint32_t* flags);
    // The two outputs from offset, cleared when the flags ask, and the silent bit
    // cleared while voices sound; false when there is nothing to render into.
    bool voiceOutputs(float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset, float*& left,
                      float*& right);

protected:
    // A pool voice of type Voice started for the event with the module's detune and
    // pitch reference; null when the pool has none or its slots are too small for it.
    template <class Voice> Voice* startOwnVoice(const N4Event& event, bool glide);
    // Builds the table from rows 0..2 and the instrument's own row 195, prepares and
    // applies the defaults of the published rows.
    void install(const zqParameterInfo& ownRow, zqStreamInfo* info);
    // Renders the voices that the instrument keeps (render: per voice, false = ended).
    template <class Voice, class Render>
    void renderVoices(float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset, Render render);
};

template <class Voice> Voice* OscillatorSynth::startOwnVoice(const N4Event& event, bool glide)
{
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return nullptr;
    Voice* v = slot->become<Voice>();
    if (!v) {
        unlinkOwnVoice(slot); // the pool's slots are too small for this voice
        freeVoice(slot);
        return nullptr;
    }
    startVoice(v, event, this, glide);
    v->baseLogPitch = baseLogPitch;
    v->detune = detune;
    return v;
}

template <class Voice, class Render>
void OscillatorSynth::renderVoices(float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset,
                                   Render render)
{
    float *left, *right;
    if (!voiceOutputs(outputs, frames, flags, offset, left, right))
        return;
    for (N4Voice** link = &voiceList; *link;) {
        auto* v = static_cast<Voice*>(*link);
        if (render(v, left, right, frames)) {
            link = &v->nextOfOwner;
        } else {
            *link = v->nextOfOwner;
            v->nextOfOwner = nullptr;
            freeVoice(v);
        }
    }
}

inline bool OscillatorSynth::voiceOutputs(float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset,
                                          float*& left, float*& right)
{
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return false;
    left = outputs[0] + offset;
    right = outputs[1] + offset;
    clearOutputsIfAsked(left, right, frames, flags);
    if (voiceList && flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    return true;
}

} // namespace N4
} // namespace Zel
