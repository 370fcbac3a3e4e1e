// The pitch shifter: its table and mode constants, the pass-through law at no shift,
// pitch measured from rendered audio over a table of shifts, the mode-change cycle
// with its three idle calls, the switch of direction through the dry signal, and the
// tail of L samples.
#include "engine/modules/modulation/PitchShifter.h"

#include "PitchMeasure.h"

#include "engine/core/DelayBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace pitchtest;

namespace {

constexpr double kRate = 44100.0;
constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

float shiftValue(double semitones) { return static_cast<float>((semitones + 48.0) / 96.0); }

struct ShifterFixture : ::testing::Test {
    void SetUp() override
    {
        info.setMaxBlockSize(64);
        ps = new PitchShifter(nullptr, &info);
        ps->prepare(&info);
    }
    void TearDown() override { ps->release(); }
    // One block of a 300 Hz sine (or silence flagged as such); answers the flags.
    std::uint32_t block(std::uint32_t flagsIn = 0)
    {
        for (int i = 0; i < 64; ++i, t += 1.0)
            l[i] = r[i] = flagsIn ? 0.0f : 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * t / kRate));
        std::uint32_t flags = flagsIn;
        ps->process(ch, ch, 64, &flags, 0);
        return flags;
    }
    float peak() const
    {
        float m = 0.0f;
        for (int i = 0; i < 64; ++i)
            m = std::max(m, std::max(std::fabs(l[i]), std::fabs(r[i])));
        return m;
    }
    // Runs the mode change to the given item through the whole cycle.
    void changeMode(int item)
    {
        ps->setParameter(PitchShifter::kMode, item / 6.0f);
        for (int b = 0; b < 40; ++b) {
            block();
            ps->idle();
        }
    }
    zqStreamInfo info;
    PitchShifter* ps = nullptr;
    std::vector<float> l = std::vector<float>(64), r = std::vector<float>(64);
    float* ch[2] = {l.data(), r.data()};
    double t = 0.0;
};

TEST_F(ShifterFixture, TableTextsAndModeConstants)
{
    EXPECT_EQ(ps->getParameterCount(false), 3);
    EXPECT_EQ(ps->getParameterCount(true), 3);
    expectRows(*ps, {{0, "Shift", "Shift", 0.5f, "0.0"}, {1, "Mode", "Mode", 0.0f, "Vocal"},
                     {2, "Mix", "Mix", 1.0f, "100"}});
    char text[kParameterTextSize];
    ps->getParameterInfo(0)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "48.0");
    EXPECT_FLOAT_EQ(ps->shiftTarget(), 0.0f);
    ps->setParameter(PitchShifter::kShift, shiftValue(12));
    EXPECT_NEAR(ps->shiftTarget(), 1.0f, 1e-5f);
    ps->setParameter(PitchShifter::kShift, shiftValue(-12));
    EXPECT_NEAR(ps->shiftTarget(), -0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(ps->wetTarget(), 0.5f);
    EXPECT_FLOAT_EQ(ps->dryTarget(), 0.0f);
    ps->setParameter(PitchShifter::kMix, 0.5f);
    EXPECT_FLOAT_EQ(ps->wetTarget(), 0.375f);
    EXPECT_FLOAT_EQ(ps->dryTarget(), 0.75f);

    struct Mode { const char* item; float a, b, c; bool longGrain; } modes[] = {
        {"Vocal", 0.75f, 0.04f, 0.4f, false},  {"Instrument", 0.75f, 0.02f, 0.3f, false},
        {"Bass", 0.25f, 0.04f, 0.0f, false},   {"Beats", 0.2f, 0.01f, 0.5f, false},
        {"Chords", 1.0f, 0.08f, 0.5f, true},   {"Textures", 1.0f, 0.12f, 0.5f, true},
        {"FSU", 1.0f, 0.2f, 0.5f, true},
    };
    for (int m = 6; m >= 0; --m) {
        changeMode(m);
        ps->getParameterInfo(1)->type->toString(text, m / 6.0f);
        EXPECT_STREQ(text, modes[m].item);
        EXPECT_EQ(ps->appliedMode(), m);
        EXPECT_EQ(ps->fadeState(), PitchShifter::kRunning) << m;
        EXPECT_EQ(ps->ringLength(), static_cast<int>(modes[m].b * 44100.0f)) << m;
        EXPECT_NEAR(ps->shortestGrain(), (0.019f * modes[m].a + 0.001f) * 44100.0f, 1e-2f) << m;
        EXPECT_NEAR(ps->detectionCoefficient(), (1225.0f * modes[m].c + 175.0f) / 44100.0f, 1e-7f) << m;
        EXPECT_EQ(ps->longGrain(), modes[m].longGrain) << m;
    }
}

// No shift: the read positions settle on the write index and the wet path is the
// input through the read's low-pass, seven samples late; the dry path waits as long,
// so a partial mix keeps one gain at every frequency, without a comb.
TEST(PitchShifter, NoShiftPassesTheInputInStepWithTheDryPath)
{
    const std::size_t frames = 22050;
    Stereo in(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        in.left[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 100 * t) + 0.2 * std::sin(2 * M_PI * 1000 * t) +
                                        0.1 * std::sin(2 * M_PI * 5000 * t));
        in.right[i] = -in.left[i];
    }
    const int latency = RingSincRead::kLatency;
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("PitchShifter", "", in, 0.5);
    ASSERT_EQ(out.nonFinite, 0);
    for (std::size_t i = 4410; i < frames; ++i) {
        ASSERT_NEAR(out.left[i], in.left[i - latency], 2e-3f) << i;
        ASSERT_NEAR(out.right[i], in.right[i - latency], 2e-3f) << i;
    }
    // Mix 50 %: dry 0.75 plus wet 0.375 (of twice the read); a path left out of step
    // would notch 3150 Hz.
    for (double hz : {500.0, 3150.0, 9000.0}) {
        EffectRender half(kRate, 512, 120.0);
        const Rendered mixed = half.run("PitchShifter", "<Mix>0.5</Mix>", sine(hz, kRate, 22050), 0.5);
        EXPECT_NEAR(amplitudeAt(mixed.left, hz, kRate, 4410, 16384), 1.5 * 0.5, 0.01) << hz;
    }
}

// Pitch measured from the rendered output over a table of shifts and modes.
TEST(PitchShifter, ShiftsMoveThePitch)
{
    struct Case { double semitones; const char* mode; double inHz; } cases[] = {
        {12, "Vocal", 220},  {7, "Vocal", 220},       {-12, "Vocal", 440},    {-5, "Instrument", 330},
        {5, "Instrument", 330}, {12, "Chords", 220},  {19, "Vocal", 110},     {-7, "Textures", 440},
    };
    for (const Case& c : cases) {
        EffectRender r(kRate, 512, 120.0);
        const std::string params = "<Shift>" + std::to_string(shiftValue(c.semitones)) + "</Shift><Mode>" + c.mode +
                                   "</Mode>";
        const Rendered out = r.run("PitchShifter", params, sine(c.inHz, kRate, 88200), 2.0);
        ASSERT_EQ(out.nonFinite, 0);
        const double want = c.inHz * std::pow(2.0, c.semitones / 12.0);
        const double got = peakHz(out.left, kRate, 44100, 32768, want * 0.8, want * 1.25, 0.5);
        EXPECT_NEAR(got, want, want * 0.006) << c.semitones << " " << c.mode;
        // The level stays near the input's (0.5).
        const double level = amplitudeAt(out.left, want, kRate, 44100, 32768);
        EXPECT_GT(level, 0.3) << c.semitones << " " << c.mode;
        EXPECT_LT(level, 0.7) << c.semitones << " " << c.mode;
    }
}

TEST(PitchShifter, OctaveUpTurns220Into440)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("PitchShifter", "<Shift>" + std::to_string(shiftValue(12)) + "</Shift>",
                               sine(220.0, kRate, 88200), 2.0);
    EXPECT_NEAR(peakHz(out.left, kRate, 44100, 32768, 400, 480, 0.25), 440.0, 1.0);
    EXPECT_LT(amplitudeAt(out.left, 220.0, kRate, 44100, 32768), 0.05);
}

// Every mode plays the shifted tone in tune, and (but for Beats, whose grains may be
// heard) leaves less than -30 dB of anything else, for sines and sawtooths from 82 to
// 880 Hz shifted down and up by as much as an octave: grains start whole periods apart.
TEST(PitchShifter, EveryModeKeepsTheShiftedToneInTuneAndClean)
{
    const char* modes[] = {"Vocal", "Instrument", "Bass", "Beats", "Chords", "Textures", "FSU"};
    const double tones[] = {82.0, 150.0, 220.0, 880.0};
    const double shifts[] = {-12.0, -5.0, 7.0, 12.0};
    const std::size_t from = static_cast<std::size_t>(0.4 * kRate);
    const std::size_t span = static_cast<std::size_t>(0.5 * kRate);
    for (int m = 0; m < 7; ++m)
        for (bool saw : {false, true})
            for (double hz : tones) {
                const Stereo in = harmonicTone(hz, kRate, static_cast<std::size_t>(1.2 * kRate), saw);
                for (double semitones : shifts) {
                    EffectRender r(kRate, 512, 120.0);
                    const Rendered out = r.run("PitchShifter",
                                               "<Shift>" + std::to_string(shiftValue(semitones)) + "</Shift><Mode>" +
                                                   modes[m] + "</Mode>",
                                               in, 1.2);
                    ASSERT_EQ(out.nonFinite, 0);
                    const double want = hz * std::pow(2.0, semitones / 12.0);
                    const std::string what = std::string(modes[m]) + (saw ? " saw " : " sine ") +
                                             std::to_string(hz) + " Hz " + std::to_string(semitones);
                    EXPECT_NEAR(cents(toneHz(out.left, want, kRate, from, 32768, span), want), 0.0, 1.0) << what;
                    if (m != PitchShifter::kBeats)
                        EXPECT_LT(offToneDb(out.left, want, kRate, from, 32768), -30.0) << what;
                }
            }
}

// A band-limited pulse train: every harmonic below Nyquist at the same level.
Stereo pulseTrain(double hz, std::size_t frames)
{
    Stereo s(frames);
    const int harmonics = static_cast<int>(0.5 * kRate / hz);
    for (int h = 1; h <= harmonics; ++h)
        for (std::size_t i = 0; i < frames; ++i)
            s.left[i] += static_cast<float>(0.9 / harmonics * std::cos(2.0 * M_PI * hz * h * static_cast<double>(i) / kRate));
    s.right = s.left;
    return s;
}

// A 120 Hz pulse train shifted down four semitones: its extra zero crossings no longer
// throw the period off, so no grain lands off the period grid and glitches.
TEST(PitchShifter, APulseTrainShiftsWithoutGlitches)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("PitchShifter", "<Shift>" + std::to_string(shiftValue(-4)) + "</Shift>",
                               pulseTrain(120.0, static_cast<std::size_t>(2.0 * kRate)), 2.0);
    ASSERT_EQ(out.nonFinite, 0);
    const double want = 120.0 * std::pow(2.0, -4.0 / 12.0);
    for (std::size_t from : {static_cast<std::size_t>(0.3 * kRate), static_cast<std::size_t>(1.2 * kRate)})
        EXPECT_LT(offToneDb(out.left, want, kRate, from, 32768), -30.0) << from;
}

// Shifting up, content that the read would carry past Nyquist is filtered out first
// (below -60 dB) rather than folded back; what stays below Nyquist keeps its level.
TEST(PitchShifter, UpwardShiftsFoldNothingBackFromNyquist)
{
    struct Case {
        double hz, semitones;
    } gone[] = {{12000, 12}, {16000, 7}, {21000, 1}, {7000, 24}, {2000, 48}};
    for (const Case& c : gone) {
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("PitchShifter", "<Shift>" + std::to_string(shiftValue(c.semitones)) + "</Shift>",
                                   sine(c.hz, kRate, 44100), 1.0);
        ASSERT_EQ(out.nonFinite, 0);
        double sum = 0.0;
        for (std::size_t i = 8820; i < 44100; ++i)
            sum += static_cast<double>(out.left[i]) * out.left[i];
        const double rms = std::sqrt(sum / (44100 - 8820));
        EXPECT_LT(dB(rms / (0.5 / std::sqrt(2.0))), -60.0) << c.hz << " Hz +" << c.semitones;
    }
    EffectRender r(kRate, 512, 120.0);
    const Rendered kept = r.run("PitchShifter", "<Shift>" + std::to_string(shiftValue(12)) + "</Shift>",
                                sine(5000.0, kRate, 44100), 1.0);
    EXPECT_NEAR(amplitudeAt(kept.left, 10000.0, kRate, 8820, 32768), 0.5, 0.05);
}

// A patch stored in another mode than Vocal sounds from its first fade-in on, without
// going through a mode change (fade out, silence, fade in) after it; the long-grain
// modes too, whose grains reach back no further than the sound does.
TEST(PitchShifter, AStoredModeSoundsFromTheStart)
{
    for (const char* mode : {"Instrument", "Bass", "Beats", "Chords", "Textures", "FSU"}) {
        EffectRender r(kRate, 256, 120.0);
        const Rendered out = r.run("PitchShifter",
                                   "<Shift>" + std::to_string(shiftValue(5)) + "</Shift><Mode>" + mode + "</Mode>",
                                   sine(440.0, kRate, 8820), 0.2);
        ASSERT_EQ(out.nonFinite, 0);
        const std::size_t window = 221; // 5 ms
        for (std::size_t at = 441 + 220; at + window < 8820; at += window) {
            double sum = 0.0;
            for (std::size_t i = at; i < at + window; ++i)
                sum += static_cast<double>(out.left[i]) * out.left[i];
            EXPECT_GT(std::sqrt(sum / window), 0.1) << mode << " at " << at;
        }
        EXPECT_EQ(static_cast<PitchShifter*>(r.module())->fadeState(), PitchShifter::kRunning) << mode;
    }
}

// When the output first reaches half its steady level (over 5 ms), in ms after `from`.
double soundsAfterMs(const Rendered& out, std::size_t from)
{
    const std::size_t w = static_cast<std::size_t>(0.005 * kRate);
    auto rms = [&](std::size_t at) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + w; ++i)
            sum += static_cast<double>(out.left[i]) * out.left[i];
        return std::sqrt(sum / static_cast<double>(w));
    };
    const double steady = rms(out.left.size() - 2 * w);
    for (std::size_t at = from; at + w < out.left.size(); at += w / 10)
        if (rms(at) > 0.5 * steady)
            return 1000.0 * static_cast<double>(at + w - from) / kRate;
    return 1e9;
}

// A tone that follows silence, 7 semitones up: every mode loaded from a patch sounds as
// soon as the same mode switched in at run time (while an earlier tone played), within
// 10 ms, with the long grains of Chords, Textures and FSU too (45, 60 and 106 ms loaded).
TEST(PitchShifter, ATonePastSilenceSoundsAsSoonInEveryModeLoadedOrSwitched)
{
    const char* modes[] = {"Vocal", "Instrument", "Bass", "Beats", "Chords", "Textures", "FSU"};
    const std::size_t silence = 22050, frames = 44100;
    Stereo in(frames);
    const Stereo tone = sine(220.0, kRate, frames);
    for (std::size_t i = silence; i < frames; ++i)
        in.left[i] = in.right[i] = tone.left[i - silence];
    const std::string up = "<Shift>" + std::to_string(shiftValue(7)) + "</Shift>";
    for (int m = 0; m < 7; ++m) {
        EffectRender loaded(kRate, 512, 120.0);
        const double fromPatch =
            soundsAfterMs(loaded.run("PitchShifter", up + "<Mode>" + modes[m] + "</Mode>", in, 1.0), silence);
        EffectRender switched(kRate, 512, 120.0);
        ASSERT_TRUE(switched.load("PitchShifter", up + "<Mode>" + modes[(m + 3) % 7] + "</Mode>"));
        switched.render(tone, 0.2);
        switched.module()->setParameter(PitchShifter::kMode, m / 6.0f);
        switched.render(tone, 0.2);
        ASSERT_EQ(static_cast<PitchShifter*>(switched.module())->appliedMode(), m);
        const double atRunTime = soundsAfterMs(switched.render(in, 1.0), silence);
        EXPECT_LT(fromPatch, 10.0) << modes[m];
        EXPECT_NEAR(fromPatch, atRunTime, 1.0) << modes[m];
    }
}

// A mode change: 10 ms out, silence until the third idle call rebuilds the ring, 10 ms in.
TEST_F(ShifterFixture, ModeChangeWaitsForThreeIdleCalls)
{
    for (int b = 0; b < 20; ++b)
        block();
    ASSERT_EQ(ps->fadeState(), PitchShifter::kRunning);
    ps->setParameter(PitchShifter::kMode, 3.0f / 6.0f);
    int fadeBlocks = 0;
    while (ps->fadeState() != PitchShifter::kSilent && fadeBlocks < 50) {
        block();
        ++fadeBlocks;
    }
    EXPECT_EQ(fadeBlocks, 7); // 441 samples of fade in blocks of 64
    EXPECT_EQ(ps->ringLength(), 1764); // not rebuilt yet
    for (int i = 0; i < 2; ++i) {
        ps->idle();
        EXPECT_EQ(ps->fadeState(), PitchShifter::kSilent);
        block();
        EXPECT_EQ(peak(), 0.0f);
    }
    ps->idle();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kRebuilt);
    EXPECT_EQ(ps->ringLength(), 441);
    block();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kFadingIn);
    EXPECT_LT(peak(), 0.1f);
    for (int b = 0; b < 8; ++b)
        block();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kRunning);
    EXPECT_GT(peak(), 0.3f);
}

// A mode change whose 10 ms fade-out ends inside a long block: the rest of the block is
// silence, and the fade does not run on below zero (which had written the ring and the
// output at ever larger negative gains, +68 dBFS at 8 kHz in blocks of 4096).
TEST(PitchShifter, AFadeOutEndingInsideALongBlockStaysSilent)
{
    zqStreamInfo info;
    info.setSampleRate(8000.0f);
    info.setMaxBlockSize(4096);
    PitchShifter ps(nullptr, &info);
    ps.setParameter(PitchShifter::kShift, shiftValue(-19.2));
    ps.prepare(&info);
    std::vector<float> l(4096), r(4096);
    float* in[2] = {l.data(), r.data()};
    unsigned seed = 3;
    float loudest = 0.0f;
    for (int b = 0; b < 8; ++b) {
        for (int i = 0; i < 4096; ++i) {
            seed = seed * 1103515245u + 12345u;
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] =
                static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        }
        if (b == 2) {
            ps.setParameter(PitchShifter::kShift, shiftValue(-28.8));
            ps.setParameter(PitchShifter::kMode, 1.0f); // FSU
        }
        std::uint32_t flags = 0;
        ps.process(in, in, 4096, &flags, 0);
        for (int i = 0; i < 4096; ++i)
            loudest = std::max(loudest, std::max(std::fabs(l[static_cast<std::size_t>(i)]), std::fabs(r[static_cast<std::size_t>(i)])));
        ps.idle();
    }
    EXPECT_EQ(ps.appliedMode(), PitchShifter::kFsu);
    EXPECT_LT(loudest, 2.0f);
}

// A fade-out that meets silent input completes as silence; idle then rebuilds.
TEST_F(ShifterFixture, SilentInputEndsAfterTheRingAndFinishesAFadeOut)
{
    for (int b = 0; b < 20; ++b)
        block();
    int blocks = 0;
    while (!(block(kInSilent) & kOutSilent) && blocks < 100)
        ++blocks;
    // The tail covers every place a read can reach: the ring and the read's latency.
    EXPECT_GE(ps->ringReach(), ps->ringLength());
    EXPECT_EQ(blocks, (ps->ringReach() + RingSincRead::kLatency + 63) / 64);
    ps->setParameter(PitchShifter::kMode, 1.0f);
    EXPECT_EQ(block(kInSilent) & kOutSilent, kOutSilent);
    EXPECT_EQ(ps->fadeState(), PitchShifter::kSilent);
    for (int i = 0; i < 3; ++i)
        ps->idle();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kRebuilt);
    EXPECT_EQ(ps->ringLength(), static_cast<int>(0.2f * 44100.0f));
}

// From -5 to +5 semitones the output passes through the dry signal (25 ms out, 25 ms
// back) and ends a fourth above the input.
TEST(PitchShifter, DirectionChangePassesThroughTheDrySignal)
{
    EffectRender r(kRate, 64, 120.0);
    ASSERT_TRUE(r.load("PitchShifter", "<Shift>" + std::to_string(shiftValue(-5)) + "</Shift>"));
    const Stereo in = sine(440.0, kRate, 44100);
    Stereo first(22050), second(22050);
    for (std::size_t i = 0; i < 22050; ++i) {
        first.left[i] = first.right[i] = in.left[i];
        second.left[i] = second.right[i] = in.left[22050 + i];
    }
    const Rendered a = r.render(first, 0.5);
    EXPECT_NEAR(peakHz(a.left, kRate, 4410, 16384, 300, 360, 0.5), 440.0 * std::pow(2.0, -5 / 12.0), 2.0);
    r.module()->setParameter(PitchShifter::kShift, shiftValue(5));
    const Rendered b = r.render(second, 0.5);
    ASSERT_EQ(b.nonFinite, 0);
    // At the switch's middle the output is the input for a moment (at the wet level of
    // 0.5, since the dry input takes the wet signal's place), as late as the dry path.
    const std::size_t late = RingSincRead::kLatency;
    double best = 1.0;
    for (std::size_t at = late; at + 20 < 6000; at += 5) {
        double worst = 0.0;
        for (std::size_t i = at; i < at + 20; ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(b.left[i] - 0.5f * second.left[i - late])));
        best = std::min(best, worst);
    }
    EXPECT_LT(best, 0.02);
    EXPECT_NEAR(peakHz(b.left, kRate, 4410, 16384, 540, 620, 0.5), 440.0 * std::pow(2.0, 5 / 12.0), 2.0);
}

// Blocks longer than the ring (Beats: 441 samples, blocks of 1024) take the new shift
// without the glide running past it and growing without bound.
TEST(PitchShifter, LongBlocksKeepTheShiftGlideBounded)
{
    EffectRender r(kRate, 1024, 120.0);
    ASSERT_TRUE(r.load("PitchShifter", "<Shift>" + std::to_string(shiftValue(5)) + "</Shift><Mode>Beats</Mode>"));
    const Stereo in = sine(220.0, kRate, 88200);
    Stereo first(44100), second(44100);
    for (std::size_t i = 0; i < 44100; ++i) {
        first.left[i] = first.right[i] = in.left[i];
        second.left[i] = second.right[i] = in.left[44100 + i];
    }
    r.render(first, 1.0);
    auto* ps = static_cast<PitchShifter*>(r.module());
    ASSERT_EQ(ps->appliedMode(), PitchShifter::kBeats);
    ps->setParameter(PitchShifter::kShift, shiftValue(7));
    const Rendered b = r.render(second, 1.0);
    ASSERT_EQ(b.nonFinite, 0);
    float peak = 0.0f;
    for (float v : b.left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.0f);
    EXPECT_NEAR(peakHz(b.left, kRate, 22050, 16384, 300, 360, 0.5), 220.0 * std::pow(2.0, 7 / 12.0), 2.0);
}

} // namespace
