#include "engine/core/SampleOscillator.h"

#include <cmath>

namespace Zel {
namespace N4 {

namespace {

constexpr float kMaxStep = 64.0f;

inline void readFrame(const SampleFrames& s, std::int32_t index, float& left, float& right)
{
    const bool stereo = s.channels == 2;
    const std::int32_t stride = s.channels > 0 ? s.channels : 1;
    const std::int64_t at = static_cast<std::int64_t>(index) * stride;
    if (s.bitDepth == 16) {
        const auto* p = static_cast<const std::int16_t*>(s.data) + at;
        left = static_cast<float>(p[0]) * (1.0f / 32768.0f);
        right = stereo ? static_cast<float>(p[1]) * (1.0f / 32768.0f) : left;
    } else {
        const auto* p = static_cast<const float*>(s.data) + at;
        left = p[0];
        right = stereo ? p[1] : left;
    }
}

} // namespace

bool SampleOscillator::start(const SampleFrames* s, float semitones, float rateFactor)
{
    if (!s || !s->data || (s->bitDepth != 16 && s->bitDepth != 32))
        return false;
    frames = *s;
    sample = s;
    position = -1;
    fraction = 1.0f;
    loop = s->loop != 0;
    end = loop ? s->loopEnd : s->length;
    if (end > s->length)
        end = s->length; // never past the data
    loopLength = loop ? s->loopLength : 0;
    if (loop && loopLength <= 0)
        loopLength = end; // a loop without length runs over the whole sample
    if (loopLength > end)
        loopLength = end;
    if (loopLength <= 0) {
        loop = false;
        loopLength = 0;
    }
    step = std::exp(0.057762265f * semitones) * s->rateRatio * rateFactor;
    if (!(step >= 0.0f) || !std::isfinite(step))
        step = 0.0f;
    else if (step > kMaxStep)
        step = kMaxStep; // keeps the per-sample frame walk short
    startStep = step;

    const bool stereo = s->channels == 2;
    float left = 0.0f;
    float right = 0.0f;
    if (s->length > 0)
        readFrame(*s, 0, left, right);
    historyLeft[0] = historyLeft[1] = left;
    if (stereo)
        historyRight[0] = historyRight[1] = right;
    else
        historyRight[0] = historyRight[1] = left;
    return true;
}

void SampleOscillator::retune(float ratio)
{
    if (step == 0.0f)
        return;
    const float s = startStep * ratio;
    if (s > 0.0f && s <= kMaxStep)
        step = s;
    else if (s > kMaxStep)
        step = kMaxStep;
}

void SampleOscillator::next(float& left, float& right)
{
    fraction += step;
    while (fraction >= 1.0f) {
        ++position;
        fraction -= 1.0f;
        if (position >= end) {
            if (loopLength > 0) {
                position -= loopLength;
            } else {
                // The end of a sample without loop: silent for good.
                position = 0;
                fraction = step = 0.0f;
                historyLeft[0] = historyLeft[1] = historyRight[0] = historyRight[1] = 0.0f;
                left = right = 0.0f;
                return;
            }
        }
        historyLeft[0] = historyLeft[1];
        historyRight[0] = historyRight[1];
        readFrame(frames, position, historyLeft[1], historyRight[1]);
    }
    left = historyLeft[0] + (historyLeft[1] - historyLeft[0]) * fraction;
    right = historyRight[0] + (historyRight[1] - historyRight[0]) * fraction;
}

} // namespace N4
} // namespace Zel
