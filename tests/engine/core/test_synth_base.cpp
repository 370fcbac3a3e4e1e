// The synth base through a small instrument built on it ("BaseSynthProbe"): its
// parameter table on the derived layout, then behaviour measured from audio rendered
// through the engine from patch XML (envelope and glide timing, voice limits and
// stealing, pedals, mono and legato), then hostile inputs.
#include "synth_probe.h"

#include "engine/core/SampleOscillator.h"

#include "engine/core/N4Patch.h"
#include "framework/zqStreamInfo.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Zel::N4;
using synthprobe::ProbeVoice;
using synthprobe::SynthProbe;

namespace {

// Two fixtures carry the tests. Loose builds a probe with no patch and no voices, so rows and
// derived values can be read right after a setter call; Render loads a one-part patch into the
// offline renderer, collects the left channel and measures it by time window. Most rendered tests
// schedule MIDI in a run, then check the audio and the state of the probe's voices. Events are
// timed from the start of their own run, while measuring windows count from the start of the first
// run.
constexpr double kRate = 48000.0;
// Table indices are written as kFirst plus the synth's own row number. The probe's rows come first
// at 0 to 2, and its Marker row follows the synth's block at 195.
constexpr int kFirst = 3; // the synth's row 0 on the derived layout

n4render::RenderSettings registeredSettings()
{
    // Render calls this function in its initializer list, so registration is done before the
    // renderer member is constructed.
    SynthProbe::registerModule(); // before the engine's voice pool is built
    n4render::RenderSettings s;
    s.sampleRate = kRate;
    s.blockSize = 256;
    return s;
}

// A patch with the probe as its only part, parameters as XML elements.
std::string probePatch(const std::string& parameters, const std::string& patchParameters = "")
{
    // Patch parameters are placed before the part as its siblings, which makes them settings of
    // the whole patch. Both strings go in unescaped, so a caller must pass well-formed XML.
    return "<N4Patch>" + patchParameters + "<N4Part Type=\"BaseSynthProbe\">" + parameters + "</N4Part></N4Patch>";
}

n4render::TimedMidi midi(double t, int status, int d1, int d2)
{
    // The time is relative to the run that receives the event. After a first run of 0.3 s, an
    // event at 0.0 in the next run lands at 0.3 s of the collected audio.
    n4render::TimedMidi m;
    m.seconds = t;
    m.bytes[0] = static_cast<std::uint8_t>(status);
    m.bytes[1] = static_cast<std::uint8_t>(d1);
    m.bytes[2] = static_cast<std::uint8_t>(d2);
    return m;
}

// One engine instance with its audio history. Voices, pedals and held keys carry over from one run
// to the next, which lets a test inspect voices in the middle of a phrase and then go on playing.
struct Render {
    explicit Render(const std::string& parameters, const std::string& patchParameters = "")
        : renderer(registeredSettings())
    {
        std::string error;
        // EXPECT is used since GoogleTest's fatal ASSERT macros need a function returning void and
        // cannot be used in a constructor.
        EXPECT_TRUE(renderer.loadPatchXml(probePatch(parameters, patchParameters), error)) << error;
        probe = renderer.patch() ? dynamic_cast<SynthProbe*>(renderer.patch()->getPartObject(0)) : nullptr;
        EXPECT_NE(probe, nullptr);
    }
    // Renders and appends the left channel.
    void run(double seconds, const std::vector<n4render::TimedMidi>& events = {})
    {
        // The result is local to the call and its frames are appended to left, so sample indices
        // keep counting across runs. A failed ASSERT below leaves this function but not the
        // calling test.
        n4render::RenderResult r;
        ASSERT_TRUE(renderer.render(seconds, events, nullptr, r));
        EXPECT_EQ(r.nonFiniteSamples, 0);
        // Samples are interleaved stereo: frame f has its left value at 2f and its right value at
        // 2f + 1.
        for (std::size_t f = 0; f < r.frames(); ++f)
            left.push_back(r.samples[f * 2]);
    }
    // Peak of |left| within [t0, t1) seconds.
    float peak(double t0, double t1) const
    {
        float p = 0.0f;
        const auto a = static_cast<std::size_t>(t0 * kRate);
        // The end is clamped to what has been rendered. A window beyond that is empty and yields
        // 0, so checks for silence need a window inside the rendered span.
        const auto b = std::min(left.size(), static_cast<std::size_t>(t1 * kRate));
        for (std::size_t i = a; i < b; ++i)
            p = std::max(p, std::fabs(left[i]));
        return p;
    }
    // Pitch in semitones above middle C from the rising zero crossings in [t0, t1).
    double semitones(double t0, double t1) const
    {
        // Counting whole periods between the first and last rising crossing keeps partial periods
        // at the window edges out of the result. The signal should cross zero upwards once per
        // period, or the pitch reads too high.
        const auto a = static_cast<std::size_t>(t0 * kRate);
        const auto b = std::min(left.size(), static_cast<std::size_t>(t1 * kRate));
        double first = -1.0, last = -1.0;
        int crossings = 0;
        // Starts one past the window's first sample because each step looks back at i - 1, which
        // would underflow for a window starting at 0.
        for (std::size_t i = a + 1; i < b; ++i) {
            if (left[i - 1] < 0.0f && left[i] >= 0.0f) {
                // Linear interpolation places the crossing between two samples. With -0.2 followed
                // by 0.6 the fraction is -0.2 / -0.8 = 0.25, a quarter of a sample after i - 1.
                // This matters in short windows: 20 ms holds only about ten periods an octave
                // above middle C.
                const double at = static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]);
                if (first < 0.0)
                    first = at;
                else
                    ++crossings;
                last = at;
            }
        }
        // The first crossing sets the start and is not counted, so two are needed for one period.
        // Otherwise -99 is returned, far from any pitch expected here, and the comparison fails.
        if (crossings < 1)
            return -99.0;
        // For example, 10 periods over 1090.9 samples at 48 kHz give 440 Hz, which is 9 semitones
        // above middle C.
        const double hz = crossings * kRate / (last - first);
        return 12.0 * std::log2(hz / 261.6255653);
    }
    // Walks the probe's own voice list, so voices in a release fade are found too, under their own
    // state.
    int voicesInState(int state) const
    {
        int n = 0;
        for (N4Voice* v = probe->ownVoices(); v; v = v->nextOfOwner)
            n += v->state == state;
        return n;
    }
    const ProbeVoice* voiceOf(int note) const
    {
        // Returns the first voice in list order with this note and a state above 0. That includes
        // released voices that are still fading, so a non-null result does not mean the key is
        // held.
        for (N4Voice* v = probe->ownVoices(); v; v = v->nextOfOwner)
            if (v->note == note && v->state > 0)
                return static_cast<const ProbeVoice*>(v);
        return nullptr;
    }

    // Owns the patch and with it the part. The probe pointer below is borrowed and stays valid
    // only while this patch is loaded.
    n4render::PatchRenderer renderer;
    SynthProbe* probe = nullptr;
    std::vector<float> left;
};

// Joins value and unit the way a display would. The space is added even when the unit is empty,
// which is why some expected strings end in a blank, such as "Any " and "16 ".
std::string text(const zqParameterInfo* row, float x)
{
    char value[kParameterTextSize];
    char unit[kParameterTextSize];
    row->type->toString(value, x);
    row->type->unitText(unit, x);
    return std::string(value) + " " + unit;
}

// A probe outside any patch (no voices), for the table.
struct Loose {
    // The sample rate is set before the probe is constructed from the stream info. Because info is
    // declared first it is destroyed last, so it outlives the probe that was given its address.
    Loose() { info.setSampleRate(44100.0f); probe.reset(new SynthProbe(nullptr, &info)); }
    zqStreamInfo info;
    std::unique_ptr<SynthProbe> probe;
};

} // namespace

// ---------------------------------------------------------------- the table

TEST(SynthBase, DerivedLayoutAndDefaults)
{
    Loose l;
    SynthProbe& p = *l.probe;
    // The two counts differ by 7, which matches the rows from Mod3Name at 189 through Marker at
    // 195.
    EXPECT_EQ(p.getParameterCount(true), 196);
    EXPECT_EQ(p.getParameterCount(false), 189);
    EXPECT_EQ(p.firstRow, 3);
    // A sample of rows across the table, to catch an inserted or missing row: one slip shifts the
    // keys after it. A null label means the row has no display name.
    const struct { int index; const char* key; const char* label; float def; } rows[] = {
        {0, "Wave", "Wave", 0.0f},
        {2, "Gain", "Gain", 1.0f},
        {kFirst + 0, "MidiMute", "MIDI Mute", 0.0f},
        {kFirst + 3, "KeyHigh", "Key Range High", 1.0f},
        {kFirst + 13, "MaxPoly", "Max Poly", 0.0f},
        {kFirst + 14, "Priority", "Priority", 0.5f},
        {kFirst + 26, "GlideTime", "Glide Time", 0.25f},
        {kFirst + 28, "Cutoff", "Cutoff", 1.0f},
        {kFirst + 31, "FilterRootKey", "Filter Keytrack Root", 0.475f},
        {kFirst + 48, "FiltSustain", "Filt Env Sustain Level", 0.0f},
        {kFirst + 74, "AmpRelease", "Release", 0.158f},
        {kFirst + 79, "AmpVelSens", "Vel Sens", 0.5f},
        {kFirst + 83, "Overlap", "Voice Mute Fadeout", 0.0f},
        {kFirst + 99, "Mod4Rate", "LFO4 Rate", 0.5f},
        {kFirst + 106, "ModSource1", "Source 1", 0.0f},
        {kFirst + 185, "ModDepth16", "Depth 16", 0.5f},
        {kFirst + 186, "Mod3Name", nullptr, 0.0f},
        {195, "Marker", nullptr, 0.0f},
    };
    // Checks both the default in the row's description and the live value of a new instance, since
    // the two are read through different calls.
    for (const auto& r : rows) {
        const zqParameterInfo* row = p.getParameterInfo(r.index);
        ASSERT_NE(row, nullptr) << r.index;
        EXPECT_EQ(row->index, r.index);
        EXPECT_STREQ(row->key, r.key);
        if (r.label)
            EXPECT_STREQ(row->displayName, r.label);
        else
            EXPECT_TRUE(row->displayName == nullptr);
        EXPECT_FLOAT_EQ(row->defaultValue, r.def) << r.key;
        EXPECT_FLOAT_EQ(p.getParameter(r.index), r.def) << r.key;
    }
    EXPECT_EQ(p.getParameterInfo(kFirst + 186)->kind, kParameterKindText);
    EXPECT_STREQ(p.getParameterInfo(kFirst + 82)->description, "Sustain pedal makes release use decay time");

    EXPECT_EQ(p.keyZone.low, 0);
    EXPECT_EQ(p.keyZone.high, 127);
    EXPECT_EQ(p.velocityZone.low, 1);
    EXPECT_EQ(p.velocityZone.high, 127);
    EXPECT_EQ(p.stampOffset(), 1);          // "Normal"
    EXPECT_FLOAT_EQ(p.rootTerm, 0.0f);      // the root key is middle C
    EXPECT_NEAR(p.pitchKeytrack, 1.0001f, 1e-6f);
    // 999 lies above the highest MIDI key, 127, so with one-shot off no key can reach the
    // threshold.
    EXPECT_EQ(p.oneShotAbove, 999);
    // Cutoff 1.0: 20 x e^7.6 Hz at the root key; the row shows 40 kHz.
    EXPECT_NEAR(std::exp(p.cutoff) * 44100.0 / (2.0 * M_PI), 39964.0, 5.0);
    const zqParameterInfo* cutoff = p.getParameterInfo(kFirst + 28);
    EXPECT_NEAR(cutoff->type->toPlain(1.0f), 40000.0f, 1.0f);
    EXPECT_EQ(text(cutoff, 1.0f), "40.0 kHz");
    EXPECT_EQ(text(p.getParameterInfo(kFirst + 19), 0.5f), "1.00 s");
    EXPECT_EQ(text(p.getParameterInfo(kFirst + 61), 0.25f), "250 ms");
    EXPECT_EQ(text(p.getParameterInfo(kFirst + 13), 0.0f), "Any ");
    EXPECT_EQ(text(p.getParameterInfo(kFirst + 58), 0.0f), "-Inf dB");
}

// The setters act on one instance in sequence and later expectations build on earlier ones, so the
// order of the calls is part of the test.
TEST(SynthBase, RowEffects)
{
    Loose l;
    SynthProbe& p = *l.probe;
    auto set = [&](int k, float x) { p.setParameter(kFirst + k, x); };
    const int before = p.changeCounter;
    set(SynthProbe::kOctave, 1.0f);    // +4 oct
    set(SynthProbe::kSemitones, 0.0f); // -12 semi
    // Octave and semitone rows add up into one offset: 4 x 12 - 12 = 36.
    EXPECT_EQ(p.coarse, 36);
    EXPECT_GT(p.changeCounter, before);
    set(SynthProbe::kPitchKeytrack, 0.25f);
    EXPECT_NEAR(p.pitchKeytrack, 0.0001f, 1e-6f);
    set(SynthProbe::kKeyLowFade, 3.0f / 127.0f);
    // A fade over 3 keys is split into 3 + 1 steps, so each key adds 1/4.
    EXPECT_FLOAT_EQ(p.keyZone.fadeInStep, 0.25f);
    set(SynthProbe::kFilterVelSens, 0.0f);
    EXPECT_NEAR(p.filterVelSens, -7.6009f, 1e-4f);
    set(SynthProbe::kFilterEnvDepth, 1.0f);
    EXPECT_NEAR(p.filterEnvDepth, 2.0f * 3.80045f, 1e-4f);
    set(SynthProbe::kFilterEnvInvert, 1.0f);
    // Inverting only flips the sign of the depth set just before. Switching the envelope off,
    // below, forces the depth to 0 although both rows keep their values.
    EXPECT_NEAR(p.filterEnvDepth, -2.0f * 3.80045f, 1e-4f);
    set(SynthProbe::kFiltEnvOn, 0.0f);
    EXPECT_FLOAT_EQ(p.filterEnvDepth, 0.0f);
    set(SynthProbe::kOneShot, 1.0f);
    set(SynthProbe::kOneShotAbove, 72.0f / 127.0f);
    EXPECT_EQ(p.oneShotAbove, 72);
    set(SynthProbe::kOverlap, 0.5f);
    // The overlap row has no field of its own here: it sets the time of stage 5 of the amplitude
    // envelope.
    EXPECT_FLOAT_EQ(p.ampEnvelope.stages[5].time, 0.25f);
    // "GlideTime" 0.25 with the settings' glide time 1: 97 % of the way after 0.25 s.
    const float c = 44100.0f / 32.0f;
    // The glide covers this fraction of the remaining distance on each control step of 32 samples.
    // At 44.1 kHz, 0.25 s is about 344.5 steps, so the coefficient is near 0.0101 and e^-3.5,
    // about 3 %, remains at the end. A time of 0 gives 1, a jump in one step.
    EXPECT_NEAR(p.glideCoefficient, 1.0f - std::exp(-3.5f / (0.25f * c)), 1e-6f);
    set(SynthProbe::kGlideTime, 0.0f);
    EXPECT_FLOAT_EQ(p.glideCoefficient, 1.0f);
}

TEST(SynthBase, DisplayRowsAndTheMatrixConstantArePerInstance)
{
    Loose a;
    Loose b;
    // The second instance runs at another rate and keeps its default rows, so any state shared
    // between the two would show up in the comparisons below.
    b.info.setSampleRate(96000.0f);
    b.probe->prepare(&b.info);
    a.probe->setParameter(kFirst + SynthProbe::kDelaySync, 1.0f);
    a.probe->setParameter(kFirst + SynthProbe::kMatrixFirst + 1, 1.0f); // row 1 modifier: Peak Hold
    const zqParameterInfo* delayA = a.probe->getParameterInfo(kFirst + SynthProbe::kDelay);
    const zqParameterInfo* delayB = b.probe->getParameterInfo(kFirst + SynthProbe::kDelay);
    const zqParameterInfo* amountB = b.probe->getParameterInfo(kFirst + SynthProbe::kMatrixFirst + 2);
    // Display rows depend on an instance's settings, so each instance must hand out its own copy.
    EXPECT_NE(delayA, delayB);
    // (rows are packed: their pointers are compared as copies)
    EXPECT_TRUE(delayA->type == &envelopeTimeSyncType());
    EXPECT_TRUE(delayB->type == &envelopeTimeType()); // not the other instance's choice
    // Asked again after the other instance's row has been fetched, to show that the second request
    // did not overwrite the first instance's copy.
    EXPECT_TRUE(a.probe->getParameterInfo(kFirst + SynthProbe::kDelay)->type == &envelopeTimeSyncType());
    // The same raw value 1.0 reads as a percentage or as "inf" depending on the modifier chosen in
    // that matrix row.
    EXPECT_EQ(text(amountB, 1.0f), "+100.0 %");
    EXPECT_EQ(text(a.probe->getParameterInfo(kFirst + SynthProbe::kMatrixFirst + 2), 1.0f), "inf ");
    // The LFO rate row shows sync divisions while its LFO is synced; a falling stage shows
    // its curve reversed.
    a.probe->setParameter(kFirst + SynthProbe::kLfo3First + 2, 1.0f);
    EXPECT_EQ(text(a.probe->getParameterInfo(kFirst + SynthProbe::kLfo3First + 3), 1.0f), "16 ");
    EXPECT_EQ(text(b.probe->getParameterInfo(kFirst + SynthProbe::kLfo3First + 3), 0.5f), "1.00 Hz");
    const int decayCurve = kFirst + SynthProbe::kAmpEnvFirst + 11; // hold level 1 -> sustain 1: not falling
    EXPECT_EQ(text(a.probe->getParameterInfo(decayCurve), 1.0f), "+100 %");
    a.probe->setParameter(kFirst + SynthProbe::kAmpEnvFirst + 12, 0.5f); // sustain below the hold level
    // The raw curve value is still 1.0. Only its displayed sign turns, because the stage now falls
    // from the hold level to a sustain of 0.5.
    EXPECT_EQ(text(a.probe->getParameterInfo(decayCurve), 1.0f), "-100 %");
    EXPECT_EQ(text(b.probe->getParameterInfo(decayCurve), 1.0f), "+100 %");
    // The shared table is never written.
    EXPECT_TRUE(N4Synth::synthRows()[SynthProbe::kDelay].type == &envelopeTimeType());
    // Each instance keeps its own rate constant: ln(100 / control rate).
    EXPECT_NEAR(a.probe->rates.g, std::log(100.0f / (44100.0f / 32.0f)), 1e-5f);
    // The constants come to about -2.62 at 44.1 kHz and -3.40 at 96 kHz, far enough apart that a
    // shared value would fail one of the two checks.
    EXPECT_NEAR(b.probe->rates.g, std::log(100.0f / (96000.0f / 32.0f)), 1e-5f);
}

TEST(SynthBase, APreparedSampleRateMovesTheRateDependentValues)
{
    Loose l;
    const float before = l.probe->cutoff;
    l.info.setSampleRate(88200.0f);
    l.probe->prepare(&l.info);
    // The cutoff is stored as the natural logarithm of radians per sample. Doubling the rate
    // halves the angle per sample, which subtracts ln 2, about 0.693.
    EXPECT_NEAR(l.probe->cutoff, before - std::log(2.0f), 1e-5f);
    const float c = 88200.0f / 32.0f;
    EXPECT_NEAR(l.probe->glideCoefficient, 1.0f - std::exp(-3.5f / (0.25f * c)), 1e-6f);
}

TEST(SynthBase, DataCodesCarryNamesAndLfoShapes)
{
    Loose l;
    SynthProbe& p = *l.probe;
    const char name[] = "Wobble";
    // sizeof counts the terminating zero, so the six letters are passed as 7 bytes and the same 7
    // is expected back.
    EXPECT_TRUE(p.setData(kFirst + 186, name, sizeof name));
    std::int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(p.getData(kFirst + 186, &size)), "Wobble");
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(p.setData(kFirst + 186, "x", 1)); // length below 2 clears
    EXPECT_EQ(p.getData(kFirst + 186, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_NE(p.getData(kFirst + 187, &size), nullptr);
    // Four points of 8 bytes plus 8 further bytes make 40.
    EXPECT_EQ(size, 8 * 4 + 8); // the default shape's four points
    EXPECT_FALSE(p.setData(12345, name, sizeof name));
    EXPECT_FALSE(p.setData('N4ps', name, sizeof name)); // too short for a settings block
}

TEST(SynthBase, SmoothingMovesATenthPerBlockThenSnaps)
{
    Loose l;
    SynthProbe& p = *l.probe;
    // One block is run first so that the smoothed value has a starting point before the row moves.
    // The probe accepts null buffers here.
    p.process(nullptr, nullptr, 32, nullptr, 0);
    const float start = p.smoothCutoff;
    p.setParameter(kFirst + SynthProbe::kCutoff, 0.5f);
    const float target = p.cutoff;
    float distance = target - start;
    for (int block = 0; block < 3; ++block) {
        p.process(nullptr, nullptr, 32, nullptr, 0);
        // Each block closes a tenth of the gap, leaving 0.9, 0.81 and 0.729 of it after the three
        // blocks.
        distance *= 0.9f;
        EXPECT_NEAR(target - p.smoothCutoff, distance, 1e-4f) << block;
    }
    // The bound keeps the test from hanging if smoothing never settles. Steps of a tenth alone
    // would only approach the target, so the exact comparison at the end relies on the final snap.
    for (int block = 0; block < 100 && p.smoothingPending; ++block)
        p.process(nullptr, nullptr, 32, nullptr, 0);
    EXPECT_FALSE(p.smoothingPending);
    EXPECT_EQ(p.smoothCutoff, target);
}

TEST(SynthBase, PatchXmlKeepsEveryRowTheNamesAndTheLfoShapes)
{
    Render first("<Mono>On</Mono><GlideMode>Legato</GlideMode><Cutoff>0.3</Cutoff><AmpAttack>0.4</AmpAttack>"
                 "<ModSource3>Key</ModSource3><ModModifier3>Lag</ModModifier3><ModAmount3>0.8</ModAmount3>"
                 "<ModDest3>Cutoff</ModDest3><ModDepth3>0.9</ModDepth3><Mod3Name>Sway</Mod3Name>"
                 "<Wave>Saw</Wave><Marker>0.5</Marker>");
    std::int32_t length = 0;
    // The patch hands back its saved XML as a pointer and a length. It is copied by length into a
    // string, so no terminating zero is assumed.
    const void* saved = first.renderer.patch()->getData('chnk', &length);
    ASSERT_NE(saved, nullptr);
    const std::string xml(static_cast<const char*>(saved), static_cast<std::size_t>(length));
    EXPECT_NE(xml.find("Sway"), std::string::npos);
    EXPECT_EQ(first.probe->wave, 1);

    n4render::PatchRenderer again(registeredSettings());
    std::string error;
    ASSERT_TRUE(again.loadPatchXml(xml, error)) << error;
    auto* second = dynamic_cast<SynthProbe*>(again.patch()->getPartObject(0));
    ASSERT_NE(second, nullptr);
    // Covers the full table, the probe's own rows at both ends included, not just the rows set in
    // the XML.
    for (int i = 0; i < 196; ++i)
        EXPECT_NEAR(second->getParameter(i), first.probe->getParameter(i), 1e-6f) << i;
    ASSERT_NE(second->lfo3Name, nullptr);
    EXPECT_STREQ(second->lfo3Name, "Sway");
    EXPECT_EQ(second->matrix.rows[2].modifier, kModOpLag);
    // Only the third matrix row was set, yet three are in use: the count runs up to the last row
    // that is assigned, including empty ones before it.
    EXPECT_EQ(second->matrix.usedRows, 3);
    EXPECT_TRUE(second->mono);
}

// ---------------------------------------------------------------- rendered

TEST(SynthBaseRender, NotesRenderFromPatchXml)
{
    Render r("<Wave>Sine</Wave>");
    r.run(0.5, {midi(0.0, 0x90, 69, 127)});
    EXPECT_GT(r.peak(0.1, 0.5), 0.1f);
    EXPECT_NEAR(r.semitones(0.1, 0.5), 9.0012, 0.02); // A above middle C, keytrack 1.0001
    EXPECT_EQ(r.probe->started, 1);
}

TEST(SynthBaseRender, AttackAndReleaseTimesFromAudio)
{
    // Linear attack of 0.25 s, full sustain, linear release of 1 s.
    Render r("<AmpAttack>0.25</AmpAttack><AmpAttackCurve>0.5</AmpAttackCurve>"
             "<AmpRelease>0.5</AmpRelease><AmpReleaseCurve>0.5</AmpReleaseCurve><AmpVelSens>0</AmpVelSens>");
    // The times in these tests fit 4 x² seconds: a row value of 0.25 gives 0.25 s, 0.5 gives 1 s,
    // and the default release of 0.158 gives about 0.1 s.
    r.run(2.0, {midi(0.0, 0x90, 60, 127), midi(0.5, 0x80, 60, 64)});
    // Measured between the end of the attack at 0.25 s and the key release at 0.5 s. It is the
    // divisor below, hence the ASSERT that it is not near zero.
    const float full = r.peak(0.3, 0.5);
    ASSERT_GT(full, 0.1f);
    // The 20 ms window holds about five periods of middle C, enough for a peak to trace the
    // envelope. The ramp reaches 0.135 / 0.25 = 0.54 at the window's end, which the tolerance of
    // 0.06 allows for.
    EXPECT_NEAR(r.peak(0.115, 0.135) / full, 0.5f, 0.06f);  // halfway up at 0.125 s
    EXPECT_NEAR(r.peak(0.24, 0.26) / full, 1.0f, 0.06f);
    EXPECT_NEAR(r.peak(0.99, 1.01) / full, 0.5f, 0.06f);    // halfway down 0.5 s after release
    EXPECT_LT(r.peak(1.52, 2.0), 0.01f);                     // gone after 1 s
    EXPECT_EQ(r.probe->ownVoiceCount(), 0);                  // and the voice was given back
}

TEST(SynthBaseRender, GlideTimeFromAudio)
{
    // Mono with glide on, 0.25 s: 97 % of an octave 0.25 s after the second note.
    Render r("<Mono>On</Mono><GlideMode>On</GlideMode><GlideTime>0.25</GlideTime>");
    r.run(1.0, {midi(0.0, 0x90, 60, 127), midi(0.5, 0x90, 72, 127)});
    EXPECT_NEAR(r.semitones(0.3, 0.5), 0.0, 0.05);
    // An octave with keytrack 1.0001 is 12.0012 semitones, and 1 - e^-3.5 is about 0.97, so
    // roughly 11.64 is expected in a window centred 0.25 s after the second note.
    const double expected = 12.0012 * (1.0 - std::exp(-3.5));
    EXPECT_NEAR(r.semitones(0.74, 0.76), expected, 0.15);
    // By 0.9 s, 0.4 s into the glide, the remaining gap has shrunk to about 12 x e^-5.6 = 0.04
    // semitones, inside the tolerance.
    EXPECT_NEAR(r.semitones(0.9, 1.0), 12.0012, 0.05);
}

TEST(SynthBaseRender, MonoLegatoRepitchesWithoutRestarting)
{
    Render r("<Mono>On</Mono><Legato>On</Legato><GlideMode>Legato</GlideMode><GlideTime>0</GlideTime>");
    r.run(0.3, {midi(0.0, 0x90, 60, 127), midi(0.1, 0x90, 67, 127)});
    EXPECT_EQ(r.probe->started, 1); // one voice, re-pitched
    EXPECT_NEAR(r.semitones(0.15, 0.3), 7.0007, 0.05);
    // The time is 0.3 s overall. Key 60 was never released, so it is the note to fall back to, and
    // the unchanged start count shows that the same voice went on.
    r.run(0.2, {midi(0.0, 0x80, 67, 64)}); // back to the held first note by legato
    EXPECT_EQ(r.probe->started, 1);
    EXPECT_NEAR(r.semitones(0.35, 0.5), 0.0, 0.05);
    // Without legato a new note releases the sounding voice hard first.
    Render hard("<Mono>On</Mono>");
    hard.run(0.2, {midi(0.0, 0x90, 60, 127), midi(0.1, 0x90, 64, 127)});
    EXPECT_EQ(hard.probe->started, 2);
    // Both starts count, but by the end of the run the first voice has left the playing state.
    EXPECT_EQ(hard.voicesInState(N4SynthVoice::kPlaying), 1);
    EXPECT_NE(hard.voiceOf(64), nullptr);
}

TEST(SynthBaseRender, VoiceLimitStealsTheQuietestVoice)
{
    // Own cap 2: a third note gives up the quietest of the two (here the newer, soft one).
    Render r("<MaxPoly>2</MaxPoly><AmpVelSens>1</AmpVelSens>");
    r.run(0.3, {midi(0.0, 0x90, 60, 127), midi(0.1, 0x90, 64, 20)});
    ASSERT_NE(r.voiceOf(60), nullptr);
    ASSERT_NE(r.voiceOf(64), nullptr);
    // The softer note has the lower priority value, and that value decides which voice is given
    // up. Full velocity sensitivity makes the difference in level large.
    EXPECT_LT(r.voiceOf(64)->priority, r.voiceOf(60)->priority);
    r.run(0.2, {midi(0.0, 0x90, 67, 127)});
    EXPECT_NE(r.voiceOf(60), nullptr);
    EXPECT_NE(r.voiceOf(67), nullptr);
    EXPECT_EQ(r.voiceOf(64), nullptr); // released hard, faded out
    EXPECT_EQ(r.probe->ownVoiceCount(), 2);
}

TEST(SynthBaseRender, KeyPolyReleasesTheEarlierVoiceOfTheKey)
{
    Render r("<KeyPoly>1</KeyPoly>");
    r.run(0.2, {midi(0.0, 0x90, 60, 127), midi(0.1, 0x90, 60, 127)});
    EXPECT_EQ(r.probe->started, 2);
    EXPECT_EQ(r.voicesInState(N4SynthVoice::kPlaying), 1);
    // The total is 1 as well, so 0.1 s after the second note the earlier voice has finished its
    // fade and left the list.
    EXPECT_EQ(r.probe->ownVoiceCount(), 1);
}

TEST(SynthBaseRender, SustainPedalHoldsReleasedNotesUntilItIsLifted)
{
    Render r("<AmpRelease>0.25</AmpRelease>"); // 0.25 s
    r.run(1.0, {midi(0.0, 0x90, 60, 127), midi(0.1, 0xB0, 64, 127), midi(0.2, 0x80, 60, 64)});
    EXPECT_EQ(r.voicesInState(N4SynthVoice::kSustained), 1);
    // With a release of 0.25 s the note would have ended by 0.45 s without the pedal, so sound in
    // the last tenth of a second comes from the hold.
    EXPECT_GT(r.peak(0.9, 1.0), 0.5f * r.peak(0.05, 0.1)); // still sounding 0.8 s after the key
    r.run(1.0, {midi(0.0, 0xB0, 64, 0)});
    // The pedal lifts at 1.0 s overall and the release ends near 1.25 s, so the window starts well
    // after it.
    EXPECT_LT(r.peak(1.5, 2.0), 1e-3f);
    EXPECT_EQ(r.probe->ownVoiceCount(), 0);
}

TEST(SynthBaseRender, SostenutoHoldsOnlyTheNotesDownWhenPressed)
{
    Render r("<AmpRelease>0.5</AmpRelease>"); // 1 s
    // Controller 66 goes down after note 60 and before note 64, and both keys are let go together.
    // The long release keeps note 64 in the list, so its released state can still be read.
    r.run(0.3, {midi(0.0, 0x90, 60, 127), midi(0.05, 0xB0, 66, 127), midi(0.1, 0x90, 64, 127),
                midi(0.2, 0x80, 60, 64), midi(0.2, 0x80, 64, 64)});
    EXPECT_EQ(r.voicesInState(N4SynthVoice::kSostenuto), 1);
    ASSERT_NE(r.voiceOf(60), nullptr);
    ASSERT_NE(r.voiceOf(64), nullptr);
    EXPECT_EQ(r.voiceOf(64)->state, N4SynthVoice::kReleased);
    // The order matters: sustain is already down when sostenuto lifts, so the held voice passes
    // from one pedal to the other instead of entering its release.
    r.run(0.1, {midi(0.0, 0xB0, 64, 127), midi(0.01, 0xB0, 66, 0)}); // sustain down, sostenuto up
    ASSERT_NE(r.voiceOf(60), nullptr);
    EXPECT_EQ(r.voiceOf(60)->state, N4SynthVoice::kSustained);
}

TEST(SynthBaseRender, NoteOnDelay)
{
    Render r("<Delay>0.25</Delay>"); // 0.25 s of silence first
    r.run(0.5, {midi(0.0, 0x90, 60, 127)});
    // The delay must be exact silence, so the comparison is with 0. The windows stop 5 ms before
    // the onset and resume 10 ms after it to leave room for block timing.
    EXPECT_EQ(r.peak(0.0, 0.245), 0.0f);
    EXPECT_GT(r.peak(0.26, 0.5), 0.1f);
}

TEST(SynthBaseRender, ThePatchMonoModeOverridesTheRow)
{
    // The row and the patch setting contradict each other on purpose, here and in the reverse case
    // below, so the result shows which one wins.
    Render mono("<Mono>Off</Mono>", "<MonoMode>Mono</MonoMode>");
    mono.run(0.2, {midi(0.0, 0x90, 60, 127), midi(0.1, 0x90, 64, 127)});
    EXPECT_TRUE(mono.probe->mono);
    EXPECT_EQ(mono.voicesInState(N4SynthVoice::kPlaying), 1);
    Render poly("<Mono>On</Mono>", "<MonoMode>Poly</MonoMode>");
    poly.run(0.2, {midi(0.0, 0x90, 60, 127), midi(0.1, 0x90, 64, 127)});
    EXPECT_FALSE(poly.probe->mono);
    EXPECT_EQ(poly.voicesInState(N4SynthVoice::kPlaying), 2);
}

TEST(SynthBaseRender, OneShotAboveAKeySkipsSustainAndRelease)
{
    // Default amplitude envelope: decay of 1 s to a sustain of 1, release 0.1 s.
    Render r("<OneShot>1</OneShot><OneShotAbove>60</OneShotAbove>");
    // Neither key is released. Key 72 lies above the threshold of 60 and runs through decay and
    // release in about 1.1 s, within the 1.5 s rendered, while key 48 stays in sustain.
    r.run(1.5, {midi(0.0, 0x90, 48, 127), midi(0.0, 0x90, 72, 127)});
    EXPECT_NE(r.voiceOf(48), nullptr); // held in sustain
    EXPECT_EQ(r.voiceOf(72), nullptr); // ran through to its end while the key was held
}

// ---------------------------------------------------------------- events

TEST(SynthBaseEvents, ZonesControllersAndPitch)
{
    Render r("<KeyLow>62</KeyLow>");
    SynthProbe& p = *r.probe;
    // Events go straight to the probe without rendering, so the checks see the immediate effect.
    // The gain must come back unchanged when the note is refused.
    N4Event outside = N4Event::noteOn(60, 100, 0.7f);
    EXPECT_FALSE(p.midiEvent(&outside)); // outside the key zone: nothing starts
    EXPECT_FLOAT_EQ(outside.gain, 0.7f);
    EXPECT_EQ(p.started, 0);
    const N4Event volume = N4Event::message(0xB0, 7, 20);
    const int before = p.changeCounter;
    EXPECT_TRUE(p.midiEvent(&volume));   // controllers 7 and 10 change nothing
    EXPECT_EQ(p.changeCounter, before);
    const N4Event expression = N4Event::message(0xB0, 11, 0);
    EXPECT_TRUE(p.midiEvent(&expression));
    EXPECT_FLOAT_EQ(p.levelGain, 0.0f);
    const N4Event reset = N4Event::message(0xB0, 121, 0);
    EXPECT_TRUE(p.midiEvent(&reset));
    // Resetting the controllers undoes the expression of 0 and brings the gain back to the level
    // row's own value.
    EXPECT_FLOAT_EQ(p.levelGain, p.levelSquared);
    const N4Event bend = N4Event::pitchState(2, 12, -0.5f, 0.0f);
    EXPECT_TRUE(p.midiEvent(&bend));
    // Pitch is kept as a natural logarithm, with ln 2 / 12 = 0.057762265 per semitone. Half of a
    // 12 semitone range downwards is -6 semitones, about -0.347.
    EXPECT_NEAR(p.pitch, -6.0f * 0.057762265f, 1e-6f);
    p.setParameter(kFirst + SynthProbe::kPitchBend, 0.0f); // bend not received
    // Turning the row off removes the bend at once, without waiting for another pitch event.
    EXPECT_NEAR(p.pitch, 0.0f, 1e-6f);
    p.setParameter(kFirst + SynthProbe::kPitchBend, 1.0f);
    const N4Event program = N4Event::message(0xC0, 3, 0);
    EXPECT_FALSE(p.midiEvent(&program));
    EXPECT_FALSE(p.midiEvent(nullptr));
    // Pitch keytrack 1.0001: 12 semitones up gives a target of 12.0012, the key stays 12.
    const N4Event high = N4Event::noteOn(74, 100, 1.0f);
    EXPECT_TRUE(p.midiEvent(&high));
    const ProbeVoice* v = r.voiceOf(74);
    ASSERT_NE(v, nullptr);
    // Note 74 is 14 semitones above middle C, and 14 x 1.0001 = 14.0014. The key field leaves the
    // tracking factor out.
    EXPECT_NEAR(v->targetPitch / 0.057762265f, 14.0014f, 1e-4f);
    EXPECT_NEAR(v->key / 0.057762265f, 14.0f, 1e-5f);
}

TEST(SynthBaseEvents, MatrixRoutesReachTheVoice)
{
    // Row 1: Constant -> Pitch at full depth (+12 semitones); row 2: Vel -> Amp.
    Render r("<ModSource1>Constant</ModSource1><ModDest1>Pitch</ModDest1><ModDepth1>1</ModDepth1>"
             "<ModSource2>Vel</ModSource2><ModDest2>Amp</ModDest2><ModDepth2>1</ModDepth2>");
    EXPECT_EQ(r.probe->matrix.usedRows, 2);
    r.run(0.3, {midi(0.0, 0x90, 60, 127)});
    EXPECT_NEAR(r.semitones(0.1, 0.3), 12.0, 0.05);
    const ProbeVoice* v = r.voiceOf(60);
    ASSERT_NE(v, nullptr);
    // The voice holds four routes while two matrix rows are in use, so this count cannot be read
    // as the number of rows.
    EXPECT_EQ(v->routeCount, 4);
    // The voice's cutoff is in plain radians per sample, unlike the synth's logarithm. 2 pi x
    // 39964 / 48000 is about 5.23, and the octave of pitch doubles it to about 10.46.
    EXPECT_NEAR(v->cutoff, 2.0f * static_cast<float>(M_PI) * 39964.0f / 48000.0f * std::exp(12.0f * 0.057762265f * 1.0f), 0.05f);
}

TEST(SampleOscillator, StartReadsTheSampleFields)
{
    // Two interleaved stereo frames. Dividing by 32768 turns the first into 0.5 left and -0.25
    // right, the values expected in the history.
    const std::int16_t frames16[4] = {16384, -8192, 0, 0};
    SampleFrames s16;
    s16.data = frames16;
    s16.bitDepth = 16;
    s16.channels = 2;
    s16.length = 2;
    s16.loop = 1;
    s16.loopEnd = 1;
    s16.rateRatio = 0.5f;
    SampleOscillator osc;
    ASSERT_TRUE(osc.start(&s16, 12.0f, 2.0f));
    // Position -1 with fraction 1 adds up to frame 0: playback starts on the first frame while the
    // integer position stands one before it.
    EXPECT_EQ(osc.position, -1);
    EXPECT_FLOAT_EQ(osc.fraction, 1.0f);
    EXPECT_EQ(osc.end, 1); // the loop end
    EXPECT_TRUE(osc.loop);
    // The step multiplies the octave ratio 2, the sample's rate ratio 0.5 and the factor 2 passed
    // to start.
    EXPECT_NEAR(osc.step, 2.0f, 1e-5f); // an octave up, x 0.5 x 2
    EXPECT_FLOAT_EQ(osc.historyLeft[0], 0.5f);
    // Both history slots checked hold the first frame, so interpolation has defined neighbours
    // before a second frame is read.
    EXPECT_FLOAT_EQ(osc.historyLeft[1], 0.5f);
    EXPECT_FLOAT_EQ(osc.historyRight[0], -0.25f);

    const float frames32[2] = {0.75f, 0.0f};
    SampleFrames s32;
    s32.data = frames32;
    s32.bitDepth = 32;
    s32.length = 2;
    // The oscillator is reused, so start has to replace the earlier loop end and history. Without
    // a loop the end is the full length of 2, and float samples are taken unscaled.
    ASSERT_TRUE(osc.start(&s32, 0.0f, 1.0f));
    EXPECT_EQ(osc.end, 2);
    EXPECT_FLOAT_EQ(osc.historyLeft[0], 0.75f);
    s32.bitDepth = 24;
    // A bit depth of 24 is refused through the return value, though the other fields are those of
    // the sample accepted just before.
    EXPECT_FALSE(osc.start(&s32, 0.0f, 1.0f));
}
