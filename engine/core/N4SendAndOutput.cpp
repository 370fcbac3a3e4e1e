#include "engine/core/N4SendAndOutput.h"

#include "engine/core/N4StreamManager.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

const char* const kN4OutputBusList =
    "Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|"
    "Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|"
    "Out 27|Out 28|Out 29|Out 30|Out 31|Out 32";

namespace {
constexpr float kSettled = 1e-4f;

void mixAdd(float* dst, const float* src, int frames, float gain)
{
    for (int i = 0; i < frames; ++i)
        dst[i] += gain * src[i];
}

// mixAddRamp with each added sample kept within +-1.
void mixAddRampLimited(float* dst, const float* src, int frames, float gain, float step)
{
    for (int i = 0; i < frames; ++i) {
        dst[i] += std::min(std::max(gain * src[i], -1.0f), 1.0f);
        gain += step;
    }
}
} // namespace

void mixAddRamp(float* dst, const float* src, int frames, float gain, float step)
{
    for (int i = 0; i < frames; ++i) {
        dst[i] += gain * src[i];
        gain += step;
    }
}

void N4SendAndOutput::setParameter(int index, float value)
{
    const bool on = value >= 0.5f;
    switch (index) {
    case kLevel:
        level = value;
        update();
        break;
    case kPan:
        pan = value;
        update();
        break;
    case kOutputBus:
        if (outputBus != -1) {
            const int step = static_cast<int>(32.0f * value + 0.5f);
            outputBus = std::clamp(step, 0, 32);
            update();
            for (int g = kLeft; g <= kRight; ++g)
                current[g] = target[g]; // a new output switches without a ramp
        }
        break;
    case kSendsEnabled:
        sendsEnabled = on ? 1 : 0;
        for (int k = 0; k < 4; ++k)
            updateSend(k);
        break;
    case kOutputsEnabled:
        outputsEnabled = on ? 1 : 0;
        update();
        break;
    case kGainA:
        gainA = value;
        update();
        break;
    case kGainB:
        gainB = value;
        update();
        break;
    default:
        if (index >= kSend1On && index < kSendsEnabled) {
            const int k = (index - kSend1On) / 3;
            switch ((index - kSend1On) % 3) {
            case 0: sendOn[k] = on ? 1 : 0; break;
            case 1: sendPreFader[k] = on ? 1 : 0; break;
            case 2: sendLevel[k] = value; break;
            }
            updateSend(k);
        }
        break;
    }
}

void N4SendAndOutput::updateSend(int k)
{
    float t = 0.0f;
    if (sendOn[k] && sendsEnabled) {
        t = sendLevel[k];
        if (!sendPreFader[k])
            t *= patchBusFlag ? level * gainA : level;
    }
    target[kSend1 + k] = t;
}

void N4SendAndOutput::update()
{
    if (!outputsEnabled) {
        target[kLeft] = target[kCentre] = target[kRight] = 0.0f;
        return;
    }
    float g = level;
    if (outputBus == 1) {
        if (patchBusFlag)
            g *= gainA;
        else if (masterGainOnMain)
            g *= gainB * gainA;
    } else if (outputBus >= 2) {
        g *= gainB * gainA;
    }
    const float p = pan;
    const float e = 0.8284f * (p - p * p);
    target[kLeft] = g * 1.4142137f * (1.0f - p + e);
    target[kRight] = g * 1.4142137f * (p + e);
    target[kCentre] = g;
    for (int k = 0; k < 4; ++k)
        if (!sendPreFader[k])
            updateSend(k);
}

void N4SendAndOutput::settleGains()
{
    for (int g = 0; g < kGainCount; ++g)
        current[g] = target[g];
}

void N4SendAndOutput::process(float* const* channels, int frames, int offset, int count)
{
    if (count == 0) {
        settleGains();
        return;
    }
    if (!channels || count < 0 || count > 8 || frames <= 0 || offset < 0)
        return;

    // Sends.
    for (int k = 0; k < 4; ++k) {
        float& cur = current[kSend1 + k];
        const float tgt = target[kSend1 + k];
        if (tgt == 0.0f && cur == 0.0f)
            continue;
        if (!streamManager)
            continue;
        N4StreamManager::SendBus& bus = streamManager->sends[k];
        bus.usedChannels = std::max(bus.usedChannels, count);
        if (tgt != cur) {
            const float step = (tgt - cur) * rampStep;
            for (int j = 0; j < count; ++j)
                if (channels[j] && bus.channels[j])
                    mixAddRamp(bus.channels[j] + offset, channels[j] + offset, frames, cur, step);
            cur += static_cast<float>(frames) * step;
            if (std::fabs(cur - tgt) < kSettled)
                cur = tgt;
        } else {
            for (int j = 0; j < count; ++j)
                if (channels[j] && bus.channels[j])
                    mixAdd(bus.channels[j] + offset, channels[j] + offset, frames, cur);
        }
    }

    // Output buffers.
    float** out = nullptr;
    if (outputBus >= 1) {
        if (streamManager)
            out = streamManager->busBuffers(outputBus - 1, count);
    } else if (patchBusFlag && streamManager) {
        out = streamManager->patchBus.channels;
        *patchBusFlag = 1;
    }
    if (!out)
        return;

    // Channels 0, 2, 6 take the left gain, 1, 3, 7 the right, 4 and 5 the centre.
    static const int kGainOfChannel[8] = {kLeft, kRight, kLeft, kRight, kCentre, kCentre, kLeft, kRight};
    const bool changing = current[kLeft] != target[kLeft] || current[kCentre] != target[kCentre] ||
                          current[kRight] != target[kRight];
    if (!changing) {
        if (target[kLeft] + target[kRight] == 0.0f)
            return;
        for (int j = 0; j < count; ++j) {
            if (!channels[j] || !out[j])
                continue;
            if (limitToFullScale)
                mixAddRampLimited(out[j] + offset, channels[j] + offset, frames, current[kGainOfChannel[j]], 0.0f);
            else
                mixAdd(out[j] + offset, channels[j] + offset, frames, current[kGainOfChannel[j]]);
        }
        return;
    }
    float step[3];
    for (int g = kLeft; g <= kRight; ++g)
        step[g] = (target[g] - current[g]) * rampStep;
    for (int j = 0; j < count; ++j) {
        const int g = kGainOfChannel[j];
        if (!channels[j] || !out[j])
            continue;
        if (limitToFullScale)
            mixAddRampLimited(out[j] + offset, channels[j] + offset, frames, current[g], step[g]);
        else
            mixAddRamp(out[j] + offset, channels[j] + offset, frames, current[g], step[g]);
    }
    for (int g = kLeft; g <= kRight; ++g) {
        current[g] += static_cast<float>(frames) * step[g];
        if (std::fabs(current[g] - target[g]) < kSettled)
            current[g] = target[g];
    }
}

} // namespace N4
} // namespace Zel
