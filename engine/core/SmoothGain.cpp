#include "engine/core/SmoothGain.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GlideRamp.h"

namespace Zel {
namespace N4 {

void SmoothGain::init(float sampleRate)
{
    gliding = false;
    designCount.store(0, std::memory_order_relaxed);
    processedCount = 0;
    ramp = 0.0f;
    delta = 0.0f;
    rampRate = 89.37601f / std::max(sampleRate, 32000.0f);
    rampTarget = -0.2f;
    hold = false;
    designedOnce = false;
    setGainDb(0.0f);
    designedOnce = true;
}

void SmoothGain::setGainDb(float dB)
{
    if (!(dB >= -48.0f)) // NaN lands here too
        dB = -48.0f;
    dB = std::min(dB, 48.0f);
    const bool on = !(dB > -0.1f && dB < 0.1f);
    if (!on)
        dB = 0.0f;
    gainDb = dB;
    const float g = std::pow(10.0f, dB / 20.0f);
    targetGain = g;
    targetActive = on;
    if (!designedOnce) {
        gain = startGain = g;
        delta = 0.0f;
        active = nextActive = on;
        return;
    }
    hold = false;
    designCount.fetch_add(1, std::memory_order_release);
}

template <int N>
void SmoothGain::run(const float* const* inputs, float* const* outputs, int frames)
{
    if (!gliding) {
        for (int ch = 0; ch < N; ++ch) {
            const float* in = inputs[ch];
            float* out = outputs[ch];
            if (active) {
                const float g = gain;
                for (int i = 0; i < frames; ++i)
                    out[i] = in[i] * g;
            } else if (in != out) {
                std::copy(in, in + frames, out);
            }
        }
        const int designs = designCount.load(std::memory_order_acquire);
        if (designs != processedCount && !hold) {
            processedCount = designs;
            startGain = targetGain;
            nextActive = targetActive;
            delta = gain - targetGain;
            ramp = rampLead = 1.0f;
            gliding = true;
        }
        return;
    }
    float r = ramp, lead = rampLead;
    for (int i = 0; i < frames; ++i) {
        r = stepGlideRamp(r, lead, rampTarget, rampRate, smoothStart);
        const float g = startGain + r * delta;
        for (int ch = 0; ch < N; ++ch)
            outputs[ch][i] = inputs[ch][i] * g;
    }
    ramp = r;
    rampLead = lead;
    if (r == 0.0f) {
        gain = startGain;
        active = nextActive;
        gliding = false;
    }
}

void SmoothGain::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int frames)
{
    const float* in[2] = {inLeft, inRight};
    float* out[2] = {outLeft, outRight};
    run<2>(in, out, frames);
}

void SmoothGain::processSurround(const float* const* inputs, float* const* outputs, int frames)
{
    run<5>(inputs, outputs, frames);
}

} // namespace N4
} // namespace Zel
