#include "engine/modules/modulation/Harmonizer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4Event.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypedB s_thru("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypeString s_mode("Relative|Absolute");
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeFloat s_formant("%+.2f", nullptr, -12.0f, 12.0f);
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[Harmonizer::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Thru", 0, 0.0f, "Thru", &s_thru, nullptr, 0, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {2, "Poly", 0, 0.0f, "Polyphonic", &s_onOff, nullptr, 0, nullptr},
    {3, "Formant", 0, 0.5f, "Formant", &s_formant, nullptr, 0, nullptr},
    {4, "KeyFormant", 0, 1.0f, "Key>Formant", &s_percent, nullptr, 0, nullptr},
    {5, "Test", 0, 0.0f, "Test", &s_percent, nullptr, 0, nullptr},
};

constexpr float kLn2 = 0.69314718f;
constexpr float kDetectionHz = 665.0f;   // the band-limited copy's coefficient, per second
constexpr float kHighestPitchHz = 2000.0f; // crossings closer than its period are skipped
constexpr double kStepGlideSeconds = 0.01;  // the heads' step follows a new formant setting
constexpr float kTwoPi = 6.28318531f;
constexpr float kDenormal = 1e-8f;

} // namespace

Harmonizer::Harmonizer(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    std::int32_t size = 0;
    const void* p = parent ? parent->getData('N4pp', &size) : nullptr;
    if (p)
        init(static_cast<N4Patch*>(const_cast<void*>(p)));
}

Harmonizer::~Harmonizer()
{
    freeAllVoices();
}

zqDSP* Harmonizer::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Harmonizer(parent, streamInfo); }
const zqParameterInfo* Harmonizer::parameterTable() { return s_params; }

bool Harmonizer::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info ? info : getStreamInfo());
    zqStreamInfo* si = getStreamInfo();
    freeAllVoices();
    const float sr = si && si->getSampleRate() > 0.0f ? si->getSampleRate() : 44100.0f;
    sampleRate_ = sr;
    ringLength_ = 2 * std::max(static_cast<std::int32_t>(sr), 1);
    ring_.resize(ringLength_, 2);
    write_ = ringLength_;
    clock_ = 0.0;
    detector_.reset(sr, kDetectionHz / sr, sr / kHighestPitchHz, sr / 1800.0f);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    rampStep_ = 32.0f / sr;
    const std::int32_t maxBlock = si ? si->getMaxBlockSize() : 0;
    if (maxBlock > 0 && static_cast<float>(maxBlock) * 32.0f / sr > 1.0f)
        rampStep_ = 1.0f / static_cast<float>(maxBlock);
    thru_ = thruTarget_.load();
    return true;
}

void Harmonizer::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kThru:
        thruTarget_.store(v * v);
        break;
    case kFormant:
        formantShift_.store((2.0f * v - 1.0f) * kLn2);
        break;
    case kKeyFormant:
        keyFormant_.store(v);
        break;
    case kTest:
        testIncrement_.store(4000.0f * v * v / sampleRate_);
        break;
    default: // Mode and Poly are stored only
        break;
    }
}

bool Harmonizer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    switch (event->type & 0xF0) {
    case kN4NoteOnGain: {
        N4Voice* slot = allocateVoice(0, nullptr);
        if (!slot)
            return true;
        auto* v = slot->become<HarmonizerVoice>();
        if (!v) {
            unlinkOwnVoice(slot);
            freeVoice(slot);
            return true;
        }
        v->harmonizer = this;
        v->note = event->data1;
        v->pitchRate = 0.5f * std::exp2((static_cast<float>(event->data1) + static_cast<float>(event->transpose) +
                                         event->pitchOffset - 60.0f) / 12.0f);
        v->grainPhase = 0.0;
        v->headStep = -1.0;
        v->envelope = 0.0f;
        v->stateL = v->stateR = 0.0f;
        // The newest frame written (none yet: the first one to come).
        v->headA = v->headB = v->nextStart = std::max(clock_ - 1.0, 0.0);
        v->gainTarget = static_cast<float>(event->data2) * 0.003937008f;
        v->envelopeRate = 500.0f / sampleRate_;
        return true;
    }
    case kN4PitchState: {
        const float b = event->bendPosition;
        const float range = b > 0.0f ? event->data1 : event->data2;
        bend_ = std::exp2((range * b + event->pitchOffset) / 12.0f);
        return true;
    }
    case kN4NoteOff:
    case kN4NoteOnRaw:
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
            if (v->note == event->data1)
                releaseVoice(v, nullptr);
        return true;
    case kN4ControlChange:
        if (event->data1 == 120 || event->data1 == 123)
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
                releaseVoice(v, nullptr);
        return true;
    default:
        return false;
    }
}

void Harmonizer::releaseVoice(N4Voice* voice, float* report)
{
    (void)report;
    if (!voice)
        return;
    voice->state = 1;
    static_cast<HarmonizerVoice*>(voice)->gainTarget = 0.0f;
}

void Harmonizer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || !ring_.data)
        return;
    float* inL = inputs[0] + offset;
    float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // 1. The test tone replaces the input.
    const float testIncrement = testIncrement_.load(std::memory_order_relaxed);
    if (testIncrement > 0.0f) {
        if (flags)
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent);
        for (std::int32_t i = 0; i < frames; ++i) {
            testPhase_ += testIncrement;
            if (testPhase_ >= 1.0f)
                testPhase_ -= 1.0f;
            inL[i] = inR[i] = 0.25f * std::sin(kTwoPi * testPhase_);
        }
    }
    // 2. Thru ramp.
    const float thruTarget = thruTarget_.load(std::memory_order_relaxed);
    float thruStep = (thruTarget - thru_) * rampStep_;
    if (std::fabs(thruTarget - thru_) < 1e-4f) {
        thru_ = thruTarget;
        thruStep = 0.0f;
    }
    // 3. Input ring, dry signal and period detection.
    float* ring = ring_.data;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float l = inL[i], r = inR[i];
        write_ -= 2;
        if (write_ < 0) {
            ring[ringLength_] = ring[0];
            ring[ringLength_ + 1] = ring[1];
            write_ += ringLength_;
        }
        ring[write_] = l;
        ring[write_ + 1] = r;
        outL[i] = l * thru_;
        outR[i] = r * thru_;
        thru_ += thruStep;
        detector_.push(0.5f * (l + r));
    }
    clock_ += frames;
    // 4. Voices.
    if (voiceList) {
        if (flags)
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
        N4Voice* v = voiceList;
        while (v) {
            N4Voice* next = v->nextOfOwner;
            if (!render(*static_cast<HarmonizerVoice*>(v), outL, outR, frames)) {
                unlinkOwnVoice(v);
                freeVoice(v);
            }
            v = next;
        }
    }
    // 5. The dry signal keeps the block audible.
    if (flags && !(*flags & zelPlugin::kProcessInputSilent) && thruTarget + thru_ > 0.0f)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

inline void Harmonizer::readFrame(double u, float& l, float& r) const
{
    // Frames behind the newest one written; the ring holds ringLength_ / 2 of them.
    const double d = std::max(clock_ - 1.0 - u, 0.0);
    std::int32_t k = static_cast<std::int32_t>(d);
    const float f = static_cast<float>(d - k);
    k %= ringLength_ / 2;
    std::int32_t i = write_ + 2 * k;
    if (i >= ringLength_)
        i -= ringLength_;
    const float* ring = ring_.data;
    l += ring[i] + (ring[i + 2] - ring[i]) * f;
    r += ring[i + 1] + (ring[i + 3] - ring[i + 1]) * f;
}

bool Harmonizer::render(HarmonizerVoice& v, float* outL, float* outR, std::int32_t frames)
{
    const float aim = v.state > 1 ? v.gainTarget : 0.0f;
    // The heads' step glides to a new Formant or Key>Formant (a step in it would jump
    // the pitch within the grains); a new voice takes it at once.
    const double target = 0.5 * std::exp(static_cast<double>(v.note - 60) * keyFormant_.load(std::memory_order_relaxed) *
                                             kLn2 / 12.0 +
                                         formantShift_.load(std::memory_order_relaxed));
    if (v.headStep < 0.0)
        v.headStep = target;
    double h = v.headStep;
    const double hGlide = h != target ? 1.0 / (kStepGlideSeconds * sampleRate_) : 0.0;
    const double period = std::max(detector_.period(), 1.0f);
    const double g = static_cast<double>(bend_) * 2.0 * v.pitchRate / period;
    const double first = clock_ - frames; // input time of this block's first frame
    double phase = v.grainPhase;
    for (std::int32_t i = 0; i < frames; ++i) {
        h += (target - h) * hGlide;
        // Each head reads twice per frame, h frames apart, moving toward older frames.
        float aL = 0.0f, aR = 0.0f, bL = 0.0f, bR = 0.0f;
        readFrame(v.headA, aL, aR);
        readFrame(v.headA - h, aL, aR);
        readFrame(v.headB, bL, bR);
        readFrame(v.headB - h, bL, bR);
        v.headA -= 2.0 * h;
        v.headB -= 2.0 * h;
        const float p = static_cast<float>(phase);
        float yL = aL + (bL - aL) * p;
        float yR = aR + (bR - aR) * p;
        phase += g;
        if (phase >= 1.0) {
            // A grain shorter than a frame (a high key over a short period) still leaves
            // the phase within 0..1: the crossfade above never extrapolates.
            phase -= std::floor(phase);
            v.headA = v.headB;
            // The next grain starts a whole number of periods from the previous start,
            // between 0 and one period older than now; it began phase / g frames before
            // the next frame, so its head has moved on by as much.
            const double now = first + i;
            const double d = now - v.nextStart;
            if (d > period)
                v.nextStart += std::ceil((d - period) / period) * period;
            v.headB = v.nextStart - 2.0 * h * (phase / g);
        }
        yL += kDenormal;
        yR += kDenormal;
        v.envelope += (aim - v.envelope) * v.envelopeRate;
        v.stateL += (yL - v.stateL) * 1.35f;
        v.stateR += (yR - v.stateR) * 1.35f;
        outL[i] += v.stateL * v.envelope;
        outR[i] += v.stateR * v.envelope;
    }
    v.grainPhase = phase;
    v.headStep = std::fabs(h - target) < 1e-9 ? target : h;
    v.priority = static_cast<float>(v.state) + v.priorityClass + v.envelope;
    return v.envelope > 1e-4f;
}

} // namespace N4
} // namespace Zel
