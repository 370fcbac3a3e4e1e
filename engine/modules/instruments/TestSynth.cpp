/*
 * Plays one decaying-on-release tone per voice and counts its process calls. midiEvent starts
 * voices through noteOn and releases them by replacing their per-sample decay of 1 with the
 * release factor. renderVoice applies that decay and reports a voice as finished once its
 * amplitude has all but vanished, so a release takes effect through rendering. Level and render
 * count are atomics, while the voice fields are plain and have no locking here.
 */
#include "engine/modules/instruments/TestSynth.h"

#include <cmath>

#include "engine/core/RateScaledFactor.h"
#include "engine/core/SignedPhase.h"
#include "engine/modules/instruments/InstrumentOutput.h"
#include "framework/zqParameterType.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

const zqParameterInfo s_params[1] = {
    {0, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
};

} // namespace

const zqParameterInfo* TestSynth::parameterTable() { return s_params; }

TestSynth::TestSynth(zqDSP* parent, zqStreamInfo* info) : PoolInstrument(parent, info)
{
    setParameterTable(s_params, 1, 1);
    prepare(info);
}

zqDSP* TestSynth::create(zqDSP* parent, zqStreamInfo* info) { return new TestSynth(parent, info); }

void TestSynth::setParameter(std::int32_t index, float value)
{
    if (index != 0)
        return;
    value = zqParameterType::sanitize(value);
    zqDSP::setParameter(index, value);
    // The default 0.5 gives gain 1, the same as level_'s initial value; 1 gives 4, about +12 dB.
    level_.store(4.0f * value * value, std::memory_order_relaxed);
}

const void* TestSynth::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kRenderCode) {
        if (size)
            *size = static_cast<std::int32_t>(sizeof(std::int32_t));
        // The caller gets a pointer, so the count is copied into a member that outlives the call;
        // the next query overwrites it.
        renderAnswer_ = renders_.load(std::memory_order_relaxed);
        return &renderAnswer_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void TestSynth::releaseVoice(N4Voice* voice, float*)
{
    if (!voice)
        return;
    voice->state = 0;
    static_cast<TestSynthVoice*>(voice)->decay = releaseFactor();
}

float TestSynth::releaseFactor() const { return rateScaledFactor(0.99f, sampleRate()); }

bool TestSynth::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    switch (event->kind()) {
    case kN4NoteOnGain:
        noteOn(*event, event->gain);
        return true;
    case kN4NoteOnRaw:
        if (event->data2 > 0) {
            noteOn(*event, 1.0f);
            return true;
        }
        [[fallthrough]]; // velocity 0 releases
    case kN4NoteOff: {
        // Both kinds of release fade equally fast. The state differs only in the priority, which
        // renderVoice sets 1 lower for a fast release.
        const bool fast = event->kind() == kN4NoteOff && event->data2 == 128;
        // No early exit: the same key may be sounding on several voices, and each must be
        // released.
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            if (v->note != event->data1)
                continue;
            static_cast<TestSynthVoice*>(v)->decay = releaseFactor();
            v->state = fast ? 0 : 1;
        }
        return true;
    }
    case kN4PitchState:
        return true;
    case kN4ControlChange:
        if (event->data1 == 120 || event->data1 == 123)
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
                v->state = 0;
                static_cast<TestSynthVoice*>(v)->decay = releaseFactor();
            }
        return true;
    default:
        return false;
    }
}

void TestSynth::noteOn(const N4Event& e, float gain)
{
    TestSynthVoice* v = takeVoice<TestSynthVoice>();
    if (!v)
        return;
    const bool raw = e.kind() == kN4NoteOnRaw;
    const float transpose = raw ? 0.0f : static_cast<float>(e.transpose);
    const float detune = raw ? 0.0f : e.pitchOffset;
    v->module = this;
    v->note = e.data1;
    v->phase = 0.0f;
    // The phase runs over a range of 2 per cycle, hence 880 for a 440 Hz tone: key 69 at 44.1 kHz
    // steps by about 0.01995, a cycle of 100.2 samples.
    v->increment = 880.0f * std::exp2((static_cast<float>(e.data1) + transpose + detune - 69.0f) / 12.0f) /
                   sampleRate();
    // Velocity 100 gives 1 times the gain and 127 about 1.61.
    v->amplitude = static_cast<float>(e.data2 * e.data2) * 1e-4f * gain;
    v->decay = 1.0f;
}

bool TestSynth::renderVoice(TestSynthVoice* v, float* left, float* right, std::int32_t frames)
{
    const float level = v->module->levelGain();
    float p = v->phase, a = v->amplitude;
    for (std::int32_t i = 0; i < frames; ++i) {
        p = wrapSignedPhase(p + v->increment);
        // The curve is 0 at -1, 0 and 1, so the wrap makes no jump; its peak is about 0.385.
        const float s = (p - p * p * p) * a * level;
        a *= v->decay;
        left[i] += s;
        right[i] += s;
    }
    v->phase = p;
    v->amplitude = a;
    v->priority = static_cast<float>(v->state) + v->priorityClass + a;
    // From amplitude 1 the 0.99 fade gets here after about 1375 samples, 31 ms at 44.1 kHz. Level
    // is left out, so turning it down to 0 does not end held notes.
    return a > 1e-6f;
}

void TestSynth::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    {
        plat::ScopedNoDenormals noDenormals;
        renderOwnVoices<TestSynthVoice>(outputs, frames, flags, offset, &TestSynth::renderVoice);
    }
    boundOutputPair(outputs, frames, offset);
    // Counted before the notice, so an observer that queries the count in response finds this
    // block included.
    renders_.fetch_add(1, std::memory_order_relaxed);
    notifyObservers(5, kRenderCode, 0.0f);
}

} // namespace N4
} // namespace Zel
