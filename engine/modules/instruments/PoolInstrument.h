#pragma once
// PoolInstrument: the common ground of the small polyphonic instruments that take their
// voices straight from the engine's voice pool (no synth base): binding to the owning
// patch, a prepare that cuts every voice and re-applies the published parameters, the
// typed hand-out of a pool voice and the loop that renders the own voices and frees
// those that ended.
#include <cstdint>
#include <cstring>

#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class PoolInstrument : public zqDSP, public N4VoiceUser {
public:
    PoolInstrument(zqDSP* parent, zqStreamInfo* info);
    ~PoolInstrument() override;

    // Frees every voice at once, keeps a given stream info and re-applies every
    // published parameter through setParameter.
    bool prepare(zqStreamInfo* info) override;

    float sampleRate() const;

protected:
    // A pool voice turned into Voice; null when the pool has none or its slots are too
    // small for the type (the slot goes straight back).
    template <class Voice> Voice* takeVoice();
    // Clears the output-silent bit when voices exist and renders each voice into the
    // first two outputs from offset; render(voice, left, right, frames) answers false
    // when the voice ended, which is then unlinked and freed.
    template <class Voice, class Render>
    void renderOwnVoices(float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset,
                         Render render);
};

template <class Voice> Voice* PoolInstrument::takeVoice()
{
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return nullptr;
    Voice* v = slot->become<Voice>();
    if (!v) {
        unlinkOwnVoice(slot);
        freeVoice(slot);
    }
    return v;
}

template <class Voice, class Render>
void PoolInstrument::renderOwnVoices(float** outputs, std::int32_t frames, std::uint32_t* flags,
                                     std::int32_t offset, Render render)
{
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    if (flags && (*flags & zelPlugin::kProcessClearOutputs)) {
        std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    }
    if (voiceList && flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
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

} // namespace N4
} // namespace Zel
