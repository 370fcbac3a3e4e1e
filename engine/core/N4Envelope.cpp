#include "engine/core/N4Envelope.h"
#include "framework/zqParameterType.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

namespace {

constexpr float kVelocityRangeScale = -11.0524f; // -96 dB as a natural logarithm
constexpr float kCurveScale = -9.2103405f;       // ln(0.0001)

float clamp01(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

} // namespace

float envelopeTimeSeconds(float t)
{
    t = clamp01(t);
    if (t < 0.5f)
        return 100.0f * 0.04f * t * t;
    const float u = t - 0.5f;
    return 100.0f * std::exp((u * 12.42068f + 3.0f) * u - 4.60517f);
}

// ---------------------------------------------------------------- settings

EnvelopeParams::EnvelopeParams()
{
    stages[0] = {0.0f, 0.0f, 0.5f, 1.0f};  // attack
    stages[1] = {0.0f, 0.0f, 0.0f, 1.0f};  // hold
    stages[2] = {0.5f, 0.0f, 0.0f, 0.0f};  // decay
    stages[3] = {0.0f, 0.0f, 0.0f, 0.0f};  // sustain (no time)
    stages[4] = {0.1f, 0.0f, 0.0f, 0.0f};  // release
    stages[5] = {0.05f, 0.0f, 0.0f, 0.0f}; // fade-out
    velocityRange = kVelocityRangeScale * 0.25f;
    velocityRangeGain = std::exp(velocityRange);
}

void EnvelopeParams::setParameter(float x, int index)
{
    ++changeCounter;
    switch (index) {
    case kInitLevel: initialLevel = x * x; break;
    case kAttack: stages[0].time = x; break;
    case kHold: stages[1].time = x; break;
    case kDecay: stages[2].time = x; break;
    case kRelease: stages[4].time = x; break;
    case kAttackVel: stages[0].timeVelocity = 1.0f - 2.0f * x; break;
    case kHoldVel: stages[1].timeVelocity = 1.0f - 2.0f * x; break;
    case kDecayVel: stages[2].timeVelocity = 1.0f - 2.0f * x; break;
    case kReleaseVel: stages[4].timeVelocity = 1.0f - 2.0f * x; break;
    case kAttackCurve: stages[0].curve = x; break;
    case kHoldCurve: stages[1].curve = x; break;
    case kDecayCurve: stages[2].curve = x; break;
    case kReleaseCurve: stages[4].curve = x; break;
    case kAttackLevel: stages[0].level = x * x; break;
    case kHoldLevel: stages[1].level = x * x; break;
    case kSustain: sustainLevel = x; break;
    case kSustainVel: sustainVelocity = 1.0f - 2.0f * x; break;
    case kReleaseKey: releaseKeytrack = 1.0f - 2.0f * x; break;
    case kKeytrack: timeKeytrack = 1.0f - 2.0f * x; break;
    case kVelSens:
        velocityRange = kVelocityRangeScale * x * x;
        velocityRangeGain = std::exp(velocityRange);
        break;
    case kVelCurve: velocityCurve = static_cast<std::int32_t>(5.9f * x); break;
    case kSync: sync = zqParameterType::isOn(x); break;
    case kFadeOut: stages[5].time = 0.5f * x; break;
    default: break; // 22 and 23 store nothing
    }
}

// ---------------------------------------------------------------- running state

float N4Envelope::stageBlocks(int n) const
{
    const EnvelopeParams::Stage& s = settings->stages[n];
    const float t = clamp01(velocityMinusOne * s.timeVelocity + s.time + timeOffsets[n]);
    float blocks = envelopeTimeSeconds(t) * settings->controlRate * timeFactor;
    if (settings->sync)
        blocks *= settings->syncFactor;
    return blocks;
}

float N4Envelope::stageLevel(int n) const
{
    if (n == kDecay) {
        const float s = velocityMinusOne * settings->sustainVelocity + settings->sustainLevel;
        return s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s * s);
    }
    return settings->stages[n].level;
}

void N4Envelope::setCurve(int n, float blocks)
{
    const float g = (0.5f - settings->stages[n].curve) * 2.0f;
    if (g >= -0.05f && g <= 0.05f) {
        m = 1.0f;
        c = -1.0f / blocks;
    } else {
        const float gp = kCurveScale * g;
        m = std::exp(gp / blocks);
        c = (m - 1.0f) / (std::exp(-gp) - 1.0f);
    }
}

float N4Envelope::start(EnvelopeParams* params, float v, float keyValue)
{
    settings = params;
    if (!settings) {
        enterStage(kDone);
        return 0.0f;
    }
    snapshot = settings->changeCounter;
    velocityMinusOne = v - 1.0f;
    const float e = settings->velocityRangeGain;
    float a;
    switch (settings->velocityCurve) {
    case EnvelopeParams::kInverse: a = 1.0f - v * v; break;
    case EnvelopeParams::kLinear: a = v; break;
    case EnvelopeParams::kSquared: a = v * v; break;
    case EnvelopeParams::kCubed: a = v * v * v; break;
    case EnvelopeParams::kDecibel: a = -1.0f; break;
    default: a = v * (v + 1.0f) * 0.5f; break;
    }
    if (settings->velocityCurve == EnvelopeParams::kDecibel)
        velocityFactor = std::exp((1.0f - v) * settings->velocityRange);
    else
        velocityFactor = (1.0f - a) * e + a;
    timeFactor = std::exp(keyValue * settings->timeKeytrack);
    key = keyValue;
    oneShot = false;
    gate = 1.0f;
    target = settings->initialLevel * velocityFactor;
    p = 1.0f;
    delta = 0.0f;
    enterStage(kAttack);
    return output();
}

void N4Envelope::enterStage(int n)
{
    stage = n;
    if (!settings)
        n = kDone;
    if (n >= kAttack && n <= kDecay) {
        if (n == kHold) {
            const EnvelopeParams::Stage& h = settings->stages[kHold];
            if (!(velocityMinusOne * h.timeVelocity + h.time + timeOffsets[kHold] > 0.0f)) {
                n = kDecay;
                stage = kDecay;
            }
        }
        float startLevel = target;
        target = stageLevel(n) * velocityFactor;
        float blocks = stageBlocks(n);
        if (blocks < 1.0f) {
            if (n == kAttack) {
                const float r = 1.0f - blocks;
                startLevel += (target - startLevel) * r * r;
            }
            blocks = 0.999f;
        }
        p = 1.0f;
        delta = startLevel - target;
        setCurve(n, blocks);
        return;
    }
    if (n == kSustain) {
        if (!oneShot && target > 0.0f) {
            delta = 0.0f;
            p = 1.0f;
            m = 1.0f;
            c = 0.0f;
            return;
        }
        n = kRelease;
        stage = kRelease;
    }
    if (n == kRelease || n == kFadeOut) {
        gate = 0.0f;
        const float startLevel = std::max(p, 0.0f) * delta + target;
        if (startLevel > 0.0f) {
            delta = startLevel;
            target = 0.0f;
            p = 1.0f;
            timeFactor = std::exp(key * settings->releaseKeytrack);
            setCurve(n, std::max(stageBlocks(n), 1.0f));
            return;
        }
    }
    stage = kDone;
    target = 0.0f;
    delta = 0.0f;
    p = 1.0f;
    m = 1.0f;
    c = 0.0f;
}

float N4Envelope::advance()
{
    p = p * m + c;
    if (p < 0.0f)
        enterStage(stage + 1);
    return output();
}

void N4Envelope::update()
{
    if (!settings || settings->changeCounter == snapshot)
        return;
    snapshot = settings->changeCounter;
    switch (stage) {
    case kAttack:
        setCurve(kAttack, std::max(stageBlocks(kAttack), 1.0f));
        break;
    case kHold:
    case kDecay: {
        const float level = stageLevel(stage) * velocityFactor;
        if (level != target) {
            delta = delta * p + target - level;
            p = 1.0f;
            target = level;
        }
        setCurve(stage, std::max(stageBlocks(stage), 1.0f));
        break;
    }
    case kSustain: {
        const float level = stageLevel(kDecay) * velocityFactor;
        if (level != target) {
            stage = kDecay;
            delta = delta * p + target - level;
            p = 1.0f;
            target = level;
            setCurve(kDecay, std::max(stageBlocks(kDecay), 1.0f));
        }
        break;
    }
    case kRelease:
        setCurve(kRelease, std::max(stageBlocks(kRelease), 1.0f));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- number texts

void printFixed(char* buffer, double value, int decimals)
{
    char* end = buffer + kParameterTextSize - 1;
    if (!std::isfinite(value))
        value = 0.0;
    auto r = std::to_chars(buffer, end, value, std::chars_format::fixed, decimals);
    *(r.ec == std::errc() ? r.ptr : buffer) = '\0';
    if (buffer[0] == '-') { // "-0.00" reads "0.00"
        bool zero = true;
        for (const char* q = buffer + 1; *q; ++q)
            if (*q >= '1' && *q <= '9')
                zero = false;
        if (zero)
            std::memmove(buffer, buffer + 1, std::strlen(buffer));
    }
}

bool scanNumber(const char* text, double& value)
{
    if (!text)
        return false;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    double v = 0.0;
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == text || !std::isfinite(v))
        return false;
    value = negative ? -v : v;
    return true;
}

// ---------------------------------------------------------------- time types

N4EnvelopeTime::N4EnvelopeTime(const char* format, const char* unit, float min, float max)
    : zqParameterTypeFloat(format, unit, min, max)
{
}

float N4EnvelopeTime::toPlain(float x) const
{
    return max * envelopeTimeSeconds(sanitize(x)) / 100.0f;
}

void N4EnvelopeTime::toString(char* buffer, float x) const
{
    const float v = toPlain(x);
    if (v >= 0.995f)
        printFixed(buffer, v, v >= 9.995f ? 1 : 2);
    else
        printFixed(buffer, v * 1000.0, v >= 0.0995f ? 0 : 1);
}

void N4EnvelopeTime::unitText(char* buffer, float x) const
{
    std::strcpy(buffer, toPlain(x) >= 0.995f ? "s" : "ms");
}

float N4EnvelopeTime::fromString(const char* text, float current) const
{
    double parsed = toPlain(current);
    scanNumber(text, parsed);
    const float b = static_cast<float>(parsed);
    const float top = max;
    if (b >= 0.01f * top) {
        if (b >= top)
            return 1.0f;
        return std::sqrt(std::log(b / top) + 4.7865f) * 0.28376f + 0.37918f;
    }
    return b >= 0.0f ? std::sqrt(25.0f * b / top) : 0.0f;
}

N4EnvelopeTimeSync::N4EnvelopeTimeSync(const char* format, const char* unit, float min, float max)
    : N4EnvelopeTime(format, unit, min, max)
{
}

void N4EnvelopeTimeSync::toString(char* buffer, float x) const
{
    const float v = toPlain(x);
    printFixed(buffer, v, v >= 9.995f ? 1 : 2);
}

void N4EnvelopeTimeSync::unitText(char* buffer, float) const
{
    std::strcpy(buffer, "/16th");
}

const N4EnvelopeTime& envelopeTimeType()
{
    static const N4EnvelopeTime type("%.2f", "s", 0.0f, 100.0f);
    return type;
}

const N4EnvelopeTimeSync& envelopeTimeSyncType()
{
    static const N4EnvelopeTimeSync type("%.2f", "s", 0.0f, 800.0f);
    return type;
}

} // namespace N4
} // namespace Zel
