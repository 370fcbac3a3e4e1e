#include "engine/modules/modulation/Slicer.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

struct Pattern {
    int source8[8];
    int reverse8[8];
    float gain16[16];
    int source6[6];
    int reverse6[6];
    float gain12[12];
};

const char* const s_patternNames = "AABB|ABCC|AACD|ABC.|A.C.|A.CC|A...C...|ABcccc|AAccdd|AB..dd|AA..dd|ABC<|AB.<|AA.<|A.B.C<|AB<<|<<<<|AABB Fd1|AABB Fd2|AABB Fd3";
const Pattern s_patterns[Slicer::kPatterns] = {
    // AABB
    {{0, 1, 0, 1, 4, 5, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // ABCC
    {{0, 1, 2, 3, 4, 5, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 2, 3}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // AACD
    {{0, 1, 0, 1, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 0, 1, 4, 5}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // ABC.
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
     {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f}},
    // A.C.
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},
     {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
    // A.CC
    {{0, 1, 2, 3, 4, 5, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 2, 3}, {0, 0, 0, 0, 0, 0}, {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // A...C...
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
     {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}},
    // ABcccc
    {{0, 1, 2, 3, 4, 4, 4, 4}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // AAccdd
    {{0, 1, 0, 1, 4, 4, 6, 6}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 0, 1, 4, 4}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // AB..dd
    {{0, 1, 2, 3, 4, 5, 6, 6}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 4, 4}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
    // AA..dd
    {{0, 1, 0, 1, 4, 5, 6, 6}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
     {0, 1, 0, 1, 4, 4}, {0, 0, 0, 0, 0, 0}, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
    // ABC<
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // AB.<
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 1, 1}, {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f}},
    // AA.<
    {{0, 1, 0, 1, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
     {0, 1, 0, 1, 2, 3}, {0, 0, 0, 0, 1, 1}, {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f}},
    // A.B.C<
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 1, 1}, {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 1, 1}, {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f}},
    // AB<<
    {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 1, 1, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 4, 5}, {0, 0, 1, 1, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // <<<<
    {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    // AABB Fd1
    {{0, 1, 0, 1, 4, 5, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 1.0f, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f},
     {0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}, {1.0f, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f, 1.0f, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f}},
    // AABB Fd2
    {{0, 1, 0, 1, 4, 5, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 0.9375f, 0.875f, 0.8125f, 0.75f, 0.6875f, 0.625f, 0.5625f, 0.5f, 0.4375f, 0.375f, 0.3125f, 0.25f, 0.1875f, 0.125f, 0.0625f},
     {0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}, {1.0f, 0.92f, 0.84f, 0.76f, 0.68f, 0.6f, 0.52f, 0.44f, 0.36f, 0.28f, 0.2f, 0.1f}},
    // AABB Fd3
    {{0, 1, 0, 1, 4, 5, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1.0f, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, 0.25f, 0.375f, 0.5f, 0.625f, 0.5f, 0.75f, 0.875f},
     {0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}, {1.0f, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f, 0.05f, 0.1f, 0.25f, 0.4f, 0.6f, 0.8f}},
};

const zqParameterTypeString s_pattern(s_patternNames);
const zqParameterTypeString s_stepLength("1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2");
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[Slicer::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Pattern", 0, 0.0f, "Pattern", &s_pattern, nullptr, 0, nullptr},
    {1, "StepLength", 0, 0.25f, "IntervalLength", &s_stepLength, nullptr, 0, nullptr},
    {2, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

const float s_cycleBeats[6] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};

} // namespace

Slicer::Slicer(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

Slicer::~Slicer() = default;

zqDSP* Slicer::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Slicer(parent, streamInfo); }
const zqParameterInfo* Slicer::parameterTable() { return s_params; }

// Samples per beat kept between 20 and 1000 beats per minute, so that a tempo of 0
// cannot ask for an endless ring or an endless step.
float Slicer::boundedSamplesPerBeat(double samplesPerBeat, float sampleRate)
{
    const double low = sampleRate * 60.0 / 1000.0, high = sampleRate * 60.0 / 20.0;
    if (!(samplesPerBeat > low))
        return static_cast<float>(std::isfinite(samplesPerBeat) && samplesPerBeat > 0.0 ? low : high);
    return static_cast<float>(std::min(samplesPerBeat, high));
}

bool Slicer::prepare(zqStreamInfo* info)
{
    step_ = 0;
    N4Effect::prepare(info);
    zqStreamInfo* si = getStreamInfo();
    samplesPerBeat_ = boundedSamplesPerBeat(si ? si->samplesPerBeat : 22050.0, sampleRate);
    ringLength_ = static_cast<int>(samplesPerBeat_ * 8.0f);
    ringL_.resize(ringLength_ + 1, 2);
    ringR_.resize(ringLength_ + 1, 2);
    write_ = 0;
    tailLength = ringLength_;
    cur_ = Slice();
    prev_ = Slice();
    countdown_ = 0.0f;
    secondCycle_ = false;
    cycleSamples_ = 1000.0f;
    stepSamples_ = 250.0f;
    x_ = 1.0f;
    xStep_ = nextStep_ = 0.0f;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // The first slice fades in like every later one; an increment of 0 would hold its
    // gain at 0 for the whole first step.
    const float firstStep = cycleBeats_ * samplesPerBeat_ / static_cast<float>(steps_);
    nextStep_ = 1.0f / std::max(std::min(0.004f * sampleRate, 0.8f * firstStep), 1.0f);
    wet_ = wetTarget_;
    dry_ = dryTarget_;
    return true;
}

void Slicer::transport(std::uint32_t, double)
{
    zqStreamInfo* si = getStreamInfo();
    if (si && si->beatsPerSample > 0.0)
        samplesPerBeat_ = boundedSamplesPerBeat(1.0 / si->beatsPerSample, sampleRate);
}

void Slicer::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kPattern:
        pattern_ = std::min(std::max(s_pattern.toStep(v), 0), kPatterns - 1);
        break;
    case kStepLength: {
        const int b = std::min(std::max(s_stepLength.toStep(v), 0), 10);
        triplet_ = (b & 1) != 0;
        steps_ = triplet_ ? 6 : 8;
        cycleBeats_ = s_cycleBeats[b / 2];
        break;
    }
    case kMix:
        wetTarget_ = v - 0.5f * v * v;
        dryTarget_ = 1.0f - v * v;
        break;
    default:
        break;
    }
}

void Slicer::startSlice(std::int32_t i)
{
    prev_ = cur_;
    xStep_ = nextStep_;
    x_ = 0.0f;
    const float E = static_cast<float>(steps_);
    const float F = cycleBeats_;
    cycleSamples_ = F * samplesPerBeat_;
    stepSamples_ = cycleSamples_ / E;
    zqStreamInfo* si = getStreamInfo();
    const float b = si ? static_cast<float>(si->position - si->barOffset) + static_cast<float>(si->beatsPerSample * i)
                       : 0.0f;
    float cyc = std::fmod(b, F);
    if (cyc < 0.0f)
        cyc += F;
    float two = std::fmod(b, 2.0f * F);
    if (two < 0.0f)
        two += 2.0f * F;
    const float K = cyc / F * E;
    int M = std::min(static_cast<int>(K), steps_ - 1);
    int n = std::min(static_cast<int>(two / F * E), 2 * steps_ - 1);
    const float f = K - std::floor(K);
    float o;
    if (f > 0.5f) {
        if (++M >= steps_)
            M = 0;
        if (++n >= 2 * steps_)
            n = 0;
        o = (1.0f - f) * stepSamples_;
    } else {
        o = -f * stepSamples_;
    }
    step_ = M;
    secondCycle_ = n >= steps_;
    countdown_ = o + stepSamples_;
    const float P = std::max(std::min(0.004f * sampleRate, 0.8f * (o + stepSamples_)), 1.0f);
    nextStep_ = 1.0f / P;

    const Pattern& p = s_patterns[pattern_];
    const int* source = triplet_ ? p.source6 : p.source8;
    const int* reverse = triplet_ ? p.reverse6 : p.reverse8;
    const float* gain = triplet_ ? p.gain12 : p.gain16;
    cur_.gain = gain[M + steps_ * (secondCycle_ ? 1 : 0)];
    cur_.offset = static_cast<float>(M - source[M]) * stepSamples_;
    if (reverse[M]) {
        cur_.speed = 2.0f;
        if (M == 0 || (pattern_ == 12 && (M & 1) == 0))
            cur_.position = 0.0f;
        else
            cur_.offset += 2.0f;
    } else {
        cur_.speed = 0.0f;
        cur_.position = 0.0f;
    }
}

// A read inside the recorded span: positions beyond it (a long reversed run, or a
// tempo that fell since the ring was sized) wrap back into it.
float Slicer::read(const float* ring, float position) const
{
    const float span = static_cast<float>(ringLength_ - 1);
    if (!(position >= 0.0f && position < span)) {
        position = std::fmod(position, span);
        if (!(position >= 0.0f))
            position = 0.0f;
    }
    return readRingInterpolated(position, 0.5f, write_, ring, ringLength_);
}

void Slicer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] ||
        !ringL_.data || !ringR_.data || ringLength_ < 4)
        return;
    if (!runTail(flags, frames)) {
        wet_ = wetTarget_;
        dry_ = dryTarget_;
        return;
    }
    float wetStep = (wetTarget_ - wet_) * rampStep;
    if (std::fabs(wetStep) < 1e-6f) {
        wet_ = wetTarget_;
        wetStep = 0.0f;
    }
    float dryStep = (dryTarget_ - dry_) * rampStep;
    if (std::fabs(dryStep) < 1e-6f) {
        dry_ = dryTarget_;
        dryStep = 0.0f;
    }
    float* ql = ringL_.data;
    float* qr = ringR_.data;
    const int N = ringLength_;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float l = inL[i], r = inR[i];
        if (--write_ < 0) {
            write_ = N;
            ql[N + 1] = ql[0];
            ql[N + 2] = ql[1];
            qr[N + 1] = qr[0];
            qr[N + 2] = qr[1];
        }
        ql[write_] = l;
        qr[write_] = r;
        if (countdown_ < 0.1f)
            startSlice(i);
        const bool fading = xStep_ != 0.0f;
        x_ += xStep_;
        if (x_ > 1.0f) {
            x_ = 1.0f;
            xStep_ = 0.0f;
        }
        const float p = cur_.position + cur_.offset;
        float sl = read(ql, p) * x_ * cur_.gain;
        float sr = read(qr, p) * x_ * cur_.gain;
        if (fading) {
            const float q = prev_.position + prev_.offset;
            sl += read(ql, q) * (1.0f - x_) * prev_.gain;
            sr += read(qr, q) * (1.0f - x_) * prev_.gain;
        }
        countdown_ -= 1.0f;
        cur_.position += cur_.speed;
        prev_.position += prev_.speed;
        outL[i] = wet_ * sl + dry_ * l;
        outR[i] = wet_ * sr + dry_ * r;
        wet_ += wetStep;
        dry_ += dryStep;
    }
}

} // namespace N4
} // namespace Zel
