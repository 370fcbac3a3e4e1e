// The note-driven harmonizer through the engine: a held note transposes the input by its
// distance from note 60, the test tone, the thru level, release and bends.
#include "engine/core/N4Patch.h"
#include "engine/modules/modulation/Harmonizer.h"
#include "framework/zqStreamInfo.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PitchMeasure.h"

using namespace Zel::N4;

namespace {

constexpr double kRate = 44100.0;

struct Take {
    std::vector<float> left, right;
    bool found = false;   // the patch held the harmonizer
    double period = 0.0;  // the period it measured, read before the renderer (and it) went
};

// A renderer at one rate with RenderInput and the harmonizer, kept over several takes.
struct HarmonizerRig {
    explicit HarmonizerRig(double rate) : rate(rate), renderer(settingsAt(rate))
    {
        std::string error;
        EXPECT_TRUE(renderer.loadPatchXml(
            "<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"Harmonizer\"/></N4Patch>", error))
            << error;
        module = renderer.patch() ? dynamic_cast<Harmonizer*>(renderer.patch()->getPartObject(1)) : nullptr;
    }
    static n4render::RenderSettings settingsAt(double rate)
    {
        n4render::RenderSettings settings;
        settings.sampleRate = rate;
        return settings;
    }
    // Renders an input (both channels, repeated silence after its end) with the MIDI
    // events given; every note still held is released at its end.
    Take take(const effecttest::Stereo& in, const std::vector<n4render::TimedMidi>& events,
              const std::vector<std::pair<int, float>>& params = {})
    {
        Take t;
        if (!module)
            return t;
        t.found = true;
        for (const auto& p : params)
            module->setParameter(p.first, p.second);
        n4render::InputAudio input;
        input.channels = 2;
        for (std::size_t i = 0; i < in.frames(); ++i) {
            input.samples.push_back(in.left[i]);
            input.samples.push_back(in.right[i]);
        }
        n4render::RenderResult out;
        EXPECT_TRUE(renderer.render(static_cast<double>(in.frames()) / rate, events, &input, out));
        t.period = module->period();
        for (std::size_t i = 0; i < out.frames(); ++i) {
            t.left.push_back(out.samples[2 * i]);
            t.right.push_back(out.samples[2 * i + 1]);
        }
        EXPECT_EQ(out.nonFiniteSamples, 0);
        const std::uint8_t allOff[3] = {0xB0, 123, 0};
        renderer.sendMidi(allOff);
        return t;
    }
    double rate;
    n4render::PatchRenderer renderer;
    Harmonizer* module = nullptr;
};

// Renders an input through a fresh harmonizer at a rate, with the MIDI events given.
Take renderInput(double rate, const effecttest::Stereo& in, const std::vector<n4render::TimedMidi>& events,
                 const std::vector<std::pair<int, float>>& params = {})
{
    HarmonizerRig rig(rate);
    return rig.take(in, events, params);
}

// Seconds of a sine input of the given level (none when hz is 0) at 44.1 kHz.
Take render(double seconds, double hz, const std::vector<n4render::TimedMidi>& events,
            const std::vector<std::pair<int, float>>& params = {}, float level = 0.4f)
{
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    const effecttest::Stereo in = hz > 0.0 ? pitchtest::sine(hz, kRate, frames, level) : effecttest::Stereo(frames);
    return renderInput(kRate, in, events, params);
}

TEST(Harmonizer, NotesTransposeTheInput)
{
    struct Case {
        int note;
        double outHz;
    };
    for (const Case k : {Case{72, 440.0}, Case{60, 220.0}, Case{67, 329.63}, Case{55, 164.81}}) {
        const Take t = render(1.5, 220.0, n4render::chordEvents({k.note}, 100, -1.0));
        ASSERT_TRUE(t.found);
        const std::size_t from = 22050, count = 32768;
        const double want = pitchtest::amplitudeAt(t.left, k.outHz, kRate, from, count);
        const double input = pitchtest::amplitudeAt(t.left, 220.0, kRate, from, count);
        EXPECT_GT(want, 0.1) << k.note;
        if (k.note != 60)
            EXPECT_GT(want, 5.0 * input) << k.note;
        // The measured period settles on the input's: 44100 / 220 samples.
        EXPECT_NEAR(t.period, kRate / 220.0, 1.5) << k.note;
        // A mono input gives equal channels.
        for (std::size_t i = from; i < from + 1000; ++i)
            ASSERT_EQ(t.left[i], t.right[i]) << i;
    }
}

// Steady sines and sawtooths from 60 to 1000 Hz: every voice sounds its note's interval
// within 1 cent, at 44.1 and 96 kHz (grains cut a whole number of the input's periods
// apart, the period read to a small fraction of a sample). A sung tone with vibrato
// keeps its interval on average over whole vibrato cycles, with the formants moved or kept.
TEST(Harmonizer, SteadyTonesKeepEveryIntervalInTune)
{
    const int intervals[] = {0, 3, 4, 7, 12, -12};
    for (double rate : {44100.0, 96000.0}) {
        HarmonizerRig rig(rate);
        for (bool saw : {false, true})
            for (double hz : {60.0, 100.0, 220.0, 400.0, 1000.0}) {
                const effecttest::Stereo in =
                    pitchtest::harmonicTone(hz, rate, static_cast<std::size_t>(0.7 * rate), saw, 0.4f);
                for (int interval : intervals) {
                    const Take t = rig.take(in, n4render::chordEvents({60 + interval}, 100, -1.0));
                    ASSERT_TRUE(t.found);
                    const double want = hz * std::pow(2.0, interval / 12.0);
                    const std::size_t from = static_cast<std::size_t>(0.2 * rate);
                    const std::size_t span = static_cast<std::size_t>(0.3 * rate);
                    const double got = pitchtest::toneHz(t.left, want, rate, from, rate > 50000.0 ? 32768 : 16384, span);
                    EXPECT_NEAR(pitchtest::cents(got, want), 0.0, 1.0)
                        << (saw ? "saw " : "sine ") << hz << " Hz, " << interval << " semitones at " << rate;
                }
            }
    }
    // 220 Hz with a 5 Hz vibrato of +-50 cents; the pitch over each whole vibrato cycle.
    const std::size_t frames = static_cast<std::size_t>(2.0 * kRate);
    effecttest::Stereo sung(frames);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double hz = 220.0 * std::pow(2.0, 0.5 / 12.0 * std::sin(2.0 * M_PI * 5.0 * static_cast<double>(i) / kRate));
        phase += 2.0 * M_PI * hz / kRate;
        sung.left[i] = sung.right[i] = static_cast<float>(0.4 * std::sin(phase));
    }
    HarmonizerRig rig(kRate);
    for (float keyFormant : {1.0f, 0.0f})
        for (int interval : {4, -5}) {
            const Take t = rig.take(sung, n4render::chordEvents({60 + interval}, 100, -1.0),
                                       {{Harmonizer::kKeyFormant, keyFormant}});
            std::vector<double> errors;
            const std::size_t cycle = static_cast<std::size_t>(kRate / 5.0), cycles = 3 * cycle;
            for (std::size_t at = static_cast<std::size_t>(0.3 * kRate); at + cycles < frames; at += cycle / 4)
                errors.push_back(std::fabs(pitchtest::cents(pitchtest::zeroCrossingHz(t.left, kRate, at, at + cycles),
                                                            pitchtest::zeroCrossingHz(sung.left, kRate, at, at + cycles) *
                                                                std::pow(2.0, interval / 12.0))));
            std::sort(errors.begin(), errors.end());
            EXPECT_LT(errors[errors.size() / 2], 1.0) << "Key>Formant " << keyFormant << ", " << interval;
        }
}

// The highest keys over a short period: a grain shorter than a sample. Its crossfade
// phase stays within 0..1 instead of growing every sample and extrapolating the heads'
// difference without bound (+51 dBFS from full-scale noise at key 127).
TEST(Harmonizer, TheHighestKeysStayWithinTheirInput)
{
    for (int key : {108, 127}) {
        const Take t = render(0.5, 2000.0, n4render::chordEvents({key}, 127, -1.0));
        float loudest = 0.0f;
        for (std::size_t i = 0; i < t.left.size(); ++i)
            loudest = std::max(loudest, std::max(std::fabs(t.left[i]), std::fabs(t.right[i])));
        EXPECT_LT(loudest, 4.0f) << key;
    }
}

TEST(Harmonizer, KeyToFormantZeroKeepsThePitchOfTheNote)
{
    const Take t = render(1.5, 220.0, n4render::chordEvents({72}, 100, -1.0), {{Harmonizer::kKeyFormant, 0.0f}});
    const double at440 = pitchtest::amplitudeAt(t.left, 440.0, kRate, 22050, 32768);
    const double at220 = pitchtest::amplitudeAt(t.left, 220.0, kRate, 22050, 32768);
    EXPECT_GT(at440, 0.05);
    EXPECT_GT(at440, 2.0 * at220);
}

TEST(Harmonizer, ThruAndSilence)
{
    // No note, Thru at its default: silence.
    const Take quiet = render(0.5, 220.0, {});
    float p = 0.0f;
    for (float v : quiet.left)
        p = std::max(p, std::fabs(v));
    EXPECT_LT(p, 1e-6f);
    // Thru at 1: the input passes unchanged (beside the engine's own output gain).
    const Take thru = render(0.5, 220.0, {}, {{Harmonizer::kThru, 1.0f}});
    EXPECT_NEAR(pitchtest::amplitudeAt(thru.left, 220.0, kRate, 4096, 16384), 0.4, 0.01);
}

TEST(Harmonizer, TestToneFeedsA1000HzSine)
{
    const Take t = render(0.5, 0.0, {}, {{Harmonizer::kThru, 1.0f}, {Harmonizer::kTest, 0.5f}});
    EXPECT_NEAR(pitchtest::amplitudeAt(t.left, 1000.0, kRate, 4096, 16384), 0.25, 0.005);
    EXPECT_NEAR(pitchtest::amplitudeAt(t.right, 1000.0, kRate, 4096, 16384), 0.25, 0.005);
}

TEST(Harmonizer, ReleasedVoicesFadeAndLeave)
{
    n4render::RenderSettings settings;
    settings.sampleRate = kRate;
    n4render::PatchRenderer r(settings);
    std::string error;
    ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"Harmonizer\"/></N4Patch>", error));
    auto* h = dynamic_cast<Harmonizer*>(r.patch()->getPartObject(1));
    ASSERT_NE(h, nullptr);
    n4render::InputAudio input;
    input.channels = 2;
    for (int i = 0; i < 44100; ++i) {
        const float v = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / kRate));
        input.samples.push_back(v);
        input.samples.push_back(v);
    }
    n4render::RenderResult out;
    ASSERT_TRUE(r.render(0.5, n4render::chordEvents({60, 64, 67}, 100, 0.25), &input, out));
    EXPECT_EQ(h->ownVoiceCount(), 0);
    // All notes off by controller 123 releases held voices too.
    ASSERT_TRUE(r.render(0.2, n4render::chordEvents({60, 72}, 100, -1.0), &input, out));
    EXPECT_EQ(h->ownVoiceCount(), 2);
    const std::uint8_t allOff[3] = {0xB0, 123, 0};
    r.sendMidi(allOff);
    ASSERT_TRUE(r.render(0.1, {}, &input, out));
    EXPECT_EQ(h->ownVoiceCount(), 0);
}

TEST(Harmonizer, RatesBelow7200HzStillFindThePeriod)
{
    // At 4 kHz (where a detection decimated to 7.2 kHz would have no step at all) the
    // period is found.
    zqStreamInfo info;
    info.setSampleRate(4000.0f);
    info.setMaxBlockSize(256);
    Harmonizer h(nullptr, &info);
    h.prepare(&info);
    h.setParameter(Harmonizer::kThru, 1.0f);
    h.prepare(&info);
    std::vector<float> l(256), r(256);
    float* ch[2] = {l.data(), r.data()};
    for (int block = 0; block < 40; ++block) {
        for (int i = 0; i < 256; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] =
                0.4f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * (block * 256 + i) / 4000.0));
        std::uint32_t flags = 0;
        h.process(ch, ch, 256, &flags, 0);
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_NEAR(h.period(), 20.0f, 1.0f); // 4000 / 200
}

TEST(Harmonizer, EventsAndBend)
{
    Harmonizer h(nullptr, nullptr);
    N4Event bend;
    bend.type = kN4PitchState;
    bend.data1 = 2;
    bend.data2 = 12;
    bend.bendPosition = 1.0f;
    EXPECT_TRUE(h.midiEvent(&bend));
    EXPECT_NEAR(h.bendFactor(), std::exp2(2.0f / 12.0f), 1e-6f);
    bend.bendPosition = -0.5f;
    bend.pitchOffset = 1.0f;
    EXPECT_TRUE(h.midiEvent(&bend));
    EXPECT_NEAR(h.bendFactor(), std::exp2((-6.0f + 1.0f) / 12.0f), 1e-6f);
    N4Event other;
    other.type = 0xD0;
    EXPECT_FALSE(h.midiEvent(&other));
    other.type = kN4ControlChange;
    other.data1 = 7;
    EXPECT_TRUE(h.midiEvent(&other));
    EXPECT_FALSE(h.midiEvent(nullptr));
}

} // namespace
