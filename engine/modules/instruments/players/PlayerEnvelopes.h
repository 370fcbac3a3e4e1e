#pragma once
// The filter and amplitude envelopes of the sample players: the modules' set-up of their
// shared envelope settings for an output rate, and a voice's release of its pair.
#include "engine/core/N4Envelope.h"

namespace Zel {
namespace N4 {

// Control rate (one step per 32 frames), velocity curves and the amplifier's fade-out.
inline void preparePlayerEnvelopes(EnvelopeParams& filter, EnvelopeParams& amp, double outputRate)
{
    filter.controlRate = static_cast<float>(outputRate / 32.0);
    amp.controlRate = static_cast<float>(outputRate / 32.0);
    filter.setParameter(0.4f, EnvelopeParams::kVelCurve);
    amp.setParameter(0.6f, EnvelopeParams::kVelCurve);
    amp.setParameter(0.1f, EnvelopeParams::kFadeOut);
}

// A note's end: both envelopes release (one-shot envelopes run on); quick fades the
// amplifier out instead.
inline void releasePlayerEnvelopes(N4Envelope& filter, N4Envelope& amp, bool quick)
{
    if (!filter.oneShot)
        filter.enterStage(N4Envelope::kRelease);
    if (quick)
        amp.enterStage(N4Envelope::kFadeOut);
    else if (!amp.oneShot)
        amp.enterStage(N4Envelope::kRelease);
}

} // namespace N4
} // namespace Zel
