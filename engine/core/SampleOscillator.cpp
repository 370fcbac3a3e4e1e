#include "engine/core/SampleOscillator.h"

#include <cmath>

namespace Zel {
namespace N4 {

bool SampleOscillator::start(const Sample* s, float semitones, float rateFactor)
{
    if (!s || !s->data || (s->bitDepth != 16 && s->bitDepth != 32))
        return false;
    sample = s;
    position = -1;
    fraction = 1.0f;
    loop = s->loop != 0;
    end = loop ? s->loopEnd : s->length;
    step = std::exp(0.057762265f * semitones) * s->rateRatio * rateFactor;
    const bool stereo = s->channels == 2;
    float left = 0.0f;
    float right = 0.0f;
    if (s->length > 0) {
        if (s->bitDepth == 16) {
            const auto* frames = static_cast<const std::int16_t*>(s->data);
            left = static_cast<float>(frames[0]) * (1.0f / 32768.0f);
            if (stereo)
                right = static_cast<float>(frames[1]) * (1.0f / 32768.0f);
        } else {
            const auto* frames = static_cast<const float*>(s->data);
            left = frames[0];
            if (stereo)
                right = frames[1];
        }
    }
    historyLeft[0] = historyLeft[1] = left;
    if (stereo)
        historyRight[0] = historyRight[1] = right;
    return true;
}

} // namespace N4
} // namespace Zel
