#include "product/dsp/TubeSynthValues.h"

#include <algorithm>
#include <cmath>

namespace {

inline float signedSquare(float x) { return std::fabs(x) * x; }

constexpr float kLn261Hz = 5.5669208f; // ln(261.62558)
constexpr float kOctave = TubeSynthValues::kLn2;
constexpr float kDecade3 = 6.9077554f;  // ln(1000)
constexpr float kDecade6 = 13.815511f;  // ln(1e6)

} // namespace

void TubeSynthValues::setSampleRate(float sr)
{
    if (!(sr > 0.0f) || !std::isfinite(sr))
        sr = 44100.0f;
    sampleRate = sr;
    invSampleRate = 1.0f / sr;
    ln20 = std::log(20.0f / sr);
    ln10 = std::log(10.0f / sr);
    ln261 = kLn261Hz - std::log(sr);
    hardStop = 1.0f - std::exp(-33496.535f / sr);
}

float TubeSynthValues::rateCoefficient(float w) const
{
    const float r = std::exp(5.7564626f * (1.0f - signedSquare(2.0f * w - 1.0f)));
    return 1.0f - std::exp(-r * invSampleRate);
}

void TubeSynthValues::apply(int row, float w, int a)
{
    const float x = 2.0f * w - 1.0f;
    switch (row) {
    case kPolyphony: polyphony = a; break;
    case kGlideMode: glideMode = a; break;
    case kGlideTime: glideCoefficient = rateCoefficient(w); break;
    case kEnvRetrig: retrigger = a != 0; break;
    case kOsc1Range: osc1RangePitch = a == 0 ? 0.0f : static_cast<float>(a - 3) * kOctave + ln261; break;
    case kOsc1Fine:
        osc1Pitch = osc1RangePitch == 0.0f ? 70.0f * kSemitone * x + ln261
                                           : 7.0f * kSemitone * signedSquare(x) + osc1RangePitch;
        break;
    case kOsc1Shape: osc1Shape = 2.99f * w - 0.9986f; break;
    case kOsc1EnvShape: osc1EnvShape = 3.0f * signedSquare(x); break;
    case kOsc2Range:
        osc2RangePitch = a == 0 ? 0.0f : (static_cast<float>(a) - 3.00123f) * kOctave + ln261;
        break;
    case kOsc2Fine:
        osc2Pitch = osc2RangePitch == 0.0f ? std::log((0.01f + 19.99f * w * w) * 0.05f) + ln20
                                           : 7.0f * kSemitone * signedSquare(x) + osc2RangePitch;
        break;
    case kOsc2Shape: osc2Shape = 2.99f * w - 0.9986f; break;
    case kOsc2EnvShape: osc2EnvShape = 3.0f * signedSquare(x); break;
    case kMixOsc1: mix1 = w * w + 1e-8f; break;
    case kMixOsc2: mix2 = w * w + 1e-8f; break;
    case kMixRing: ring = 2.0f * w * w; break;
    case kMixDrive:
        drive = 4.0f * w * w;
        driveBias = w > 0.5f ? (w - 0.5f) * 0.8f : 0.0f;
        break;
    case kHpfCutoff:
    case kLpfCutoff:
        (row == kHpfCutoff ? hp : lp).cutoff = 7.6009026f * w + ln10 + 1.837877f;
        break;
    case kHpfReso:
    case kLpfReso:
        (row == kHpfReso ? hp : lp).damping = (1.0f - w) * (1.0f - w) - 0.02f;
        break;
    case kHpfSlope:
    case kLpfSlope:
        (row == kHpfSlope ? hp : lp).slope = 3.999999f * w;
        break;
    case kHpfDrive:
        hp.inputGain = 5.0f * w + 1.021f;
        hp.cascadeScale = 0.15915494f - 0.07957747f * w;
        hp.overdrive = w >= 0.5f ? 32.0f * (w - 0.5f) * (w - 0.5f) : 0.0f;
        break;
    case kLpfDrive:
        lp.inputGain = 5.0f * w + 1.021f;
        lp.cascadeScale = 0.31830987f * w + 0.63661975f;
        lp.overdrive = w >= 0.5f ? 32.0f * (w - 0.5f) * (w - 0.5f) : 0.0f;
        break;
    case kHpfEnv:
    case kLpfEnv:
        (row == kHpfEnv ? hp : lp).envAmount = kDecade3 * signedSquare(x);
        break;
    case kHpfKey:
    case kLpfKey:
        (row == kHpfKey ? hp : lp).keytrack = w;
        break;
    case kEnv1Att:
    case kEnv2Att:
        env[row == kEnv2Att].attack = 0.5f * rateCoefficient(w);
        break;
    case kEnv1Dec:
    case kEnv2Dec:
        env[row == kEnv2Dec].decay = rateCoefficient(w);
        break;
    case kEnv1Rel:
    case kEnv2Rel:
        env[row == kEnv2Rel].release = rateCoefficient(w);
        break;
    case kEnv1Sus:
    case kEnv2Sus:
        env[row == kEnv2Sus].sustain = w * w + 1e-8f;
        break;
    case kEnv1Vel:
    case kEnv2Vel:
        env[row == kEnv2Vel].velocity = (2.0f - w) * w * 0.97f;
        break;
    case kMod1Source: mod1Source = std::min(std::max(a, 0), 3) + kSrcEnv1; break;
    case kMod1Dest: mod1Dest = std::min(std::max(a, 0), 4) + kDestOscPitch; break;
    case kMod2Source: mod2Source = std::min(std::max(a, 0), 3) + kSrcLfo; break;
    case kMod2Dest: mod2Dest = std::min(std::max(a, 0), 4) + kDestOscPitch; break;
    case kMod1Depth:
    case kMod2Depth: {
        const int dest = row == kMod1Depth ? mod1Dest : mod2Dest;
        const float k = (dest == kDestOscPitch || dest == kDestOsc2Pitch) ? kDecade3
                        : dest == kDestOsc1Wave                          ? 3.0f
                                                                         : kDecade6;
        (row == kMod1Depth ? mod1Depth : mod2Depth) = signedSquare(x) * k;
        break;
    }
    case kModWheelDest:
        switch (a) {
        case 1: wheelDest = kDestOscPitch; wheelDepth = kOctave; break;   // Vib
        case 2: wheelDest = kDestLpf; wheelDepth = kDecade3; break;       // Wah
        case 3: wheelDest = kDestAmp; wheelDepth = 1.0f; break;           // Trem
        default: wheelDest = kDestNone; wheelDepth = 0.0f; break;         // Off
        }
        break;
    case kModLfoRate: lfoIncrement = 2.0f * lfoHertz(w) * invSampleRate; break;
    case kAmpShape: ampShape = w; break;
    case kAmpLevel:
        ampLevel = w * w;
        expressionLevel = ampLevel * expression;
        break;
    case kDrift: driftAmount = 0.33f * w * w; break;
    case kDust:
        dustDip = 1.0f;
        dustCount = 0;
        dustAccent = std::min(w, 0.2f);
        if (w > 0.2f) {
            dustCount = static_cast<int>((w - 0.2f) * 32.0f);
            if (w - 0.2f > 0.2f) {
                dustJitter = (w - 0.4f) * 0.1f;
                dustDip = 1.0f - (w - 0.4f) * 1.666f;
            }
        }
        break;
    case kModWheelPos: wheelPos = w * w + 1e-8f; break;
    default: break;
    }
}
