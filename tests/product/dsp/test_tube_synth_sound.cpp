// The tube synth measured from its rendered audio: pitch, envelope and glide timing,
// voice handling (polyphony, mono fall-back, sustain pedal, hard stop) and the fault
// guard for a voice whose state turns non-finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/crt_rand.h"
#include "platform/debug_output.h"
#include "product/dsp/TubeSynthVoice.h"
#include "tube_synth_rig.h"

using namespace tubetest;

namespace {

TEST(TubeSynthSound, OscillatorPitchFollowsKeyAndRange)
{
    struct Case {
        int key;
        int oscillator;  // 1 or 2
        float range;     // normalised range value
        float fine;      // normalised Fine value
        int transpose;   // event transpose, semitones
        float offset;    // event fine offset, semitones
        float bend;      // bend position with 2 semitones up and down
        double hz;
    };
    const double c4 = 261.626;
    const Case cases[] = {
        {60, 1, 0.6f, 0.5f, 0, 0.0f, 0.0f, c4},                              // 8'
        {69, 1, 0.6f, 0.5f, 0, 0.0f, 0.0f, 440.0},
        {60, 1, 0.8f, 0.5f, 0, 0.0f, 0.0f, 523.251},                         // 4'
        {60, 1, 1.0f, 0.5f, 0, 0.0f, 0.0f, 1046.502},                        // 2'
        {60, 1, 0.2f, 0.5f, 0, 0.0f, 0.0f, 65.406},                          // 32'
        {48, 1, 0.4f, 0.5f, 0, 0.0f, 0.0f, 65.406},                          // 16': two octaves down
        {60, 1, 0.6f, 1.0f, 0, 0.0f, 0.0f, c4 * std::pow(2.0, 7.0 / 12)},    // Fine +7 semitones
        {60, 1, 0.6f, 0.25f, 0, 0.0f, 0.0f, c4 * std::pow(2.0, -1.75 / 12)}, // signed square of -0.5
        {60, 1, 0.0f, 0.5f, 0, 0.0f, 0.0f, c4},                              // "Wide", Fine centred
        {60, 1, 0.0f, 0.75f, 0, 0.0f, 0.0f, c4 * std::pow(2.0, 35.0 / 12)},  // "Wide": +-70 linear
        {60, 1, 0.0f, 0.25f, 0, 0.0f, 0.0f, c4 * std::pow(2.0, -35.0 / 12)},
        // "Wide" is an offset from the played key, as the footages are: the key moves it.
        {72, 1, 0.0f, 0.75f, 0, 0.0f, 0.0f, c4 * std::pow(2.0, 47.0 / 12)},
        {48, 1, 0.0f, 0.5f, 0, 0.0f, 0.0f, c4 / 2},
        {53, 1, 0.0f, 0.4f, 5, 0.0f, 0.0f, c4 * std::pow(2.0, (-2.0 - 14.0) / 12)}, // key 53 + 5, Fine -14
        {60, 1, 0.6f, 0.5f, 12, 0.0f, 0.0f, 523.251},                        // event transpose
        {60, 1, 0.6f, 0.5f, 0, 0.5f, 0.0f, c4 * std::pow(2.0, 0.5 / 12)},    // event fine offset
        {60, 1, 0.6f, 0.5f, 0, 0.0f, 1.0f, c4 * std::pow(2.0, 2.0 / 12)},    // bend up
        {60, 1, 0.6f, 0.5f, 0, 0.0f, -0.5f, c4 * std::pow(2.0, -1.0 / 12)},  // bend down
        {60, 2, 0.6f, 0.5f, 0, 0.0f, 0.0f, c4 * std::pow(2.0, -0.00123)},    // oscillator 2 sits 1.48 cents lower
        {60, 2, 0.8f, 1.0f, 0, 0.0f, 0.0f, 523.251 * std::pow(2.0, 7.0 / 12 - 0.00123)},
    };
    for (const Case& c : cases) {
        SynthRig rig;
        rig.set(V::kDrift, 0.0f);
        if (c.oscillator == 1) {
            rig.set(V::kMixOsc2, 0.0f);
            rig.set(V::kOsc1Range, c.range);
            rig.set(V::kOsc1Fine, c.fine);
        } else {
            rig.set(V::kMixOsc1, 0.0f);
            rig.set(V::kOsc2Range, c.range);
            rig.set(V::kOsc2Fine, c.fine);
        }
        const N4Event bend = N4Event::pitchState(2, 2, c.bend, 0.0f);
        rig.synth->midiEvent(&bend);
        N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(c.key), 100, 1.0f, c.transpose);
        on.pitchOffset = c.offset;
        rig.synth->midiEvent(&on);
        const std::vector<float> out = rig.render(48000);
        const double hz = measureFrequency(out, 9600, 48000, 48000.0);
        EXPECT_NEAR(hz, c.hz, c.hz * 2e-4) << "key " << c.key << " osc " << c.oscillator << " range " << c.range
                                           << " fine " << c.fine << " bend " << c.bend;
        EXPECT_FALSE(rig.mismatch);
    }
}

TEST(TubeSynthSound, OscillatorTwoInLoRangeIgnoresTheKey)
{
    // "Lo": Fine sets 0.01..20 Hz and the key plays no part, so with the same random
    // sequence two keys render the same wave (key tracking of the filters off; oscillator
    // 1 at mix 0 still adds its 1e-8 share).
    std::vector<float> first;
    for (int key : {48, 72}) {
        SynthRig rig;
        rig.set(V::kDrift, 0.0f);
        rig.set(V::kMixOsc1, 0.0f);
        rig.set(V::kOsc2Range, 0.0f);
        rig.set(V::kOsc2Fine, 1.0f);
        rig.set(V::kOsc2Shape, 2.0f / 3.0f); // a square: two zero crossings a period
        rig.set(V::kHpfSlope, 0.0f);
        rig.set(V::kHpfKey, 0.0f);
        rig.set(V::kLpfKey, 0.0f);
        plat::resetRandForThisThread();
        rig.note(key);
        const std::vector<float> out = rig.render(96000);
        EXPECT_NEAR(measureFrequency(out, 9600, 96000, 48000.0), 20.0, 0.01) << key;
        if (first.empty()) {
            first = out;
            continue;
        }
        double largest = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i)
            largest = std::max(largest, std::fabs(static_cast<double>(out[i]) - first[i]));
        EXPECT_LT(largest, 1e-5);
    }
    SynthRig rig;
    rig.set(V::kOsc2Range, 0.0f);
    rig.set(V::kOsc2Fine, 0.0f);
    EXPECT_NEAR(std::exp(rig.synth->workingValues().osc2Pitch) * 48000.0, 0.01, 1e-5); // cycles a second
}

TEST(TubeSynthSound, ShapeSetsTheDutyCycle)
{
    // The share of each period that the wave spends above its middle: triangle and square
    // are even, the pulse narrows toward width 0.9957 at the end of the range.
    const struct {
        float shape;
        double duty;
    } cases[] = {{0.0f, 0.5}, {2.0f / 3.0f, 0.5}, {0.9f, (2.99 * 0.9 - 0.9986) * 0.5}, {1.0f, 0.9957}};
    for (const auto& c : cases) {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kOsc1Shape, c.shape);
        rig.set(V::kHpfSlope, 0.0f);
        rig.note(48);
        const std::vector<float> out = rig.render(48000);
        const auto range = std::minmax_element(out.begin() + 24000, out.end());
        const float middle = (*range.first + *range.second) * 0.5f;
        const double above = std::count_if(out.begin() + 24000, out.end(), [&](float x) { return x > middle; });
        EXPECT_NEAR(above / 24000.0, c.duty, 0.004) << c.shape;
    }
}

TEST(TubeSynthSound, SawSettlesAroundItsLeakBalance)
{
    // The ramp settles with a mean of about -0.25 (a peak-to-peak of one); the filter path
    // doubles it (the decimator's gain of 2), the amplifier scales it by its level (0.25)
    // and its DC blocker removes the offset.
    SynthRig rig;
    rig.plainTone();
    rig.note(60);
    const std::vector<float> out = rig.render(48000);
    double mean = 0.0, lo = 1e9, hi = -1e9;
    for (int i = 24000; i < 48000; ++i) {
        mean += out[i];
        lo = std::min(lo, static_cast<double>(out[i]));
        hi = std::max(hi, static_cast<double>(out[i]));
    }
    mean /= 24000.0;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_GT(hi - lo, 0.45);
    EXPECT_LT(hi - lo, 0.65); // with the band-limited edges' overshoot
}

// Seconds from `start` until the level falls below `fraction` of its level at `start`
// (an exponential segment takes the same time for a given factor from anywhere).
double fallTime(const std::vector<float>& out, int start, double fraction, int window = 240)
{
    const std::vector<double> rms = windowSpan(out, window);
    const int first = start / window;
    for (int i = first; i < static_cast<int>(rms.size()); ++i)
        if (rms[i] < rms[first] * fraction)
            return (i - first) * window / 48000.0;
    return -1.0;
}

// The normalised value of a warped-exponential time row for t seconds.
float warpedTime(double seconds)
{
    const double u = std::log(seconds / 0.001) / std::log(100000.0); // exp type's position
    const double y = 2.0 * u - 1.0;
    return static_cast<float>(y < 0.0 ? 0.5 - std::sqrt(-y) * 0.5 : 0.5 + std::sqrt(y) * 0.5);
}

TEST(TubeSynthSound, EnvelopeTimesMatchTheirDisplay)
{
    // A decay or release covers 90 % of its way in about the displayed time (x 1.105 at
    // 48 kHz, where the per-millisecond coefficient was made for 44.1 kHz).
    {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kEnv2Sus, 0.0f);
        rig.set(V::kEnv2Dec, warpedTime(0.5));
        rig.note(60);
        const std::vector<float> out = rig.render(48000 * 2);
        EXPECT_NEAR(fallTime(out, 2400, 0.1), 0.5 * 1.105, 0.02); // from 50 ms, past the attack
    }
    {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kEnv2Rel, warpedTime(0.3));
        rig.note(60);
        rig.render(24000);
        rig.off(60);
        const std::vector<float> out = rig.render(48000);
        EXPECT_NEAR(fallTime(out, 0, 0.1), 0.3 * 1.105, 0.02);
    }
    {
        // a held note follows a sustain change (25 % -> 6.25 % of the peak in level)
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kEnv2Sus, 0.5f);
        rig.note(60);
        const double before = windowSpan(rig.render(96000), 480).back(); // past the decay
        rig.set(V::kEnv2Sus, 0.25f);
        const double after = windowSpan(rig.render(48000), 480).back();
        EXPECT_NEAR(after / before, 0.25, 0.01);
    }
    {
        // the attack approaches 1.5 x peak at half the rate and stops at the peak
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kEnv2Att, warpedTime(0.2));
        rig.note(60);
        const std::vector<double> rms = windowSpan(rig.render(48000), 240);
        const double top = *std::max_element(rms.begin(), rms.end());
        int reached = 0;
        while (rms[reached] < 0.9 * top)
            ++reached;
        const double expected = std::log(1.5 / 0.6) * 2.0 * 0.2 * 48000.0 / 100.0 / 1000.0; // to 90 %
        EXPECT_NEAR(reached * 240 / 48000.0, expected, 0.02);
    }
}

TEST(TubeSynthSound, HardStopAndReleaseVelocity128)
{
    SynthRig rig;
    rig.plainTone();
    rig.set(V::kEnv2Rel, 1.0f); // a very long release
    rig.note(60);
    rig.render(4800);
    rig.off(60, 0x80); // velocity byte 128: cut
    const std::vector<double> rms = windowRms(rig.render(4800), 48);
    EXPECT_LT(rms[5], rms[0] * 0.05); // gone within about 5 ms
}

TEST(TubeSynthSound, GlideTimeFromRenderedPitch)
{
    SynthRig rig;
    rig.plainTone();
    rig.set(V::kPolyphony, 0.0f);       // mono
    rig.set(V::kGlideMode, 1.0f);       // On
    rig.set(V::kGlideTime, warpedTime(0.2));
    rig.note(48);
    rig.render(48000);
    rig.note(60);
    const std::vector<float> out = rig.render(48000);
    // the log-pitch covers 90 % of the octave in about 0.2 s x 1.105
    const double target = 130.813 * std::pow(2.0, 0.9);
    int crossedAt = -1;
    for (int at = 0; at + 2400 < 48000 && crossedAt < 0; at += 240)
        if (measureFrequency(out, at, at + 1200, 48000.0) >= target)
            crossedAt = at + 600;
    EXPECT_NEAR(crossedAt / 48000.0, 0.2 * 1.105, 0.03);
    EXPECT_NEAR(measureFrequency(out, 36000, 48000, 48000.0), 261.626, 0.1);
}

TEST(TubeSynthSound, HeldGlideStartsFromTheNearestSoundingVoice)
{
    SynthRig rig;
    rig.plainTone();
    rig.set(V::kPolyphony, 1.0f);
    rig.set(V::kGlideMode, 0.5f); // Held
    rig.note(48);
    rig.note(72); // glides up from 48 (a key was held)
    rig.render(2400);
    const auto* second = static_cast<const TubeSynthVoice*>(rig.synth->ownVoices());
    EXPECT_GT(second->currentPitch(), -12.0f * V::kSemitone);
    EXPECT_LT(second->currentPitch(), 11.0f * V::kSemitone);
    rig.render(48000);
    rig.note(62); // nearest sounding voice: 72
    auto* newest = static_cast<const TubeSynthVoice*>(rig.synth->ownVoices());
    EXPECT_NEAR(newest->currentPitch(), 12.0f * V::kSemitone, 1e-5f);
    EXPECT_NEAR(newest->targetPitch(), 2.0f * V::kSemitone, 1e-6f);
    rig.off(48);
    rig.off(62);
    rig.off(72);
    rig.render(48000);
    rig.note(55); // detached: no glide
    newest = static_cast<const TubeSynthVoice*>(rig.synth->ownVoices());
    EXPECT_FLOAT_EQ(newest->currentPitch(), newest->targetPitch());
}

TEST(TubeSynthSound, VelocitySensitivityScalesThePeak)
{
    SynthRig rig;
    rig.set(V::kPolyphony, 1.0f);
    rig.note(60, 1);
    const auto* soft = static_cast<const TubeSynthVoice*>(rig.synth->ownVoices());
    EXPECT_FLOAT_EQ(soft->envelope(1).peak, 1.0f); // sensitivity 0
    rig.set(V::kEnv2Vel, 1.0f);
    rig.note(61, 1);
    const auto* sensitive = static_cast<const TubeSynthVoice*>(rig.synth->ownVoices());
    EXPECT_NEAR(sensitive->envelope(1).peak, 0.035f, 0.001f);
    rig.note(62, 127);
    EXPECT_NEAR(static_cast<const TubeSynthVoice*>(rig.synth->ownVoices())->envelope(1).peak, 1.0f, 1e-4f);
}

TEST(TubeSynthSound, MonoLegatoFallsBackToTheHeldKey)
{
    SynthRig rig;
    rig.plainTone();
    rig.set(V::kPolyphony, 0.0f);
    rig.note(60);
    rig.render(4800);
    rig.note(67);
    std::vector<float> out = rig.render(24000);
    EXPECT_NEAR(measureFrequency(out, 4800, 24000, 48000.0), 391.995, 0.2);
    EXPECT_EQ(rig.synth->ownVoiceCount(), 1);
    rig.off(67); // back to the still-held key, without an envelope restart
    const auto* voice = static_cast<const TubeSynthVoice*>(rig.synth->ownVoices());
    EXPECT_EQ(voice->state, TubeSynthVoice::kHeld);
    EXPECT_NE(voice->envelope(1).stage, TubeSynthVoice::kAttack);
    out = rig.render(24000);
    EXPECT_NEAR(measureFrequency(out, 4800, 24000, 48000.0), 261.626, 0.1);
    rig.off(60);
    EXPECT_EQ(voice->state, TubeSynthVoice::kReleased);
}

TEST(TubeSynthSound, MonoSecondKeyGlidesAndRetriggersByMode)
{
    // One voice plays both keys. Off jumps to the new pitch, Held glides only while a key
    // is still held, On always glides; the envelopes restart on a detached key or with
    // Env Retrig, and a legato key continues them.
    const struct {
        float glideMode;
        bool retrigger;
        bool legato; // the second key comes while the first is held
        bool jumps;
        bool restarts;
    } cases[] = {
        {0.0f, false, true, true, false}, {0.0f, true, true, true, true},   {0.5f, false, true, false, false},
        {0.5f, false, false, true, true}, {1.0f, false, false, false, true}, {1.0f, true, true, false, true},
    };
    for (const auto& c : cases) {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kPolyphony, 0.0f);
        rig.set(V::kGlideMode, c.glideMode);
        rig.set(V::kEnvRetrig, c.retrigger ? 1.0f : 0.0f);
        rig.set(V::kEnv2Sus, 0.5f); // the held level (0.25) sits below the next peak
        rig.note(48);
        rig.render(24000);
        if (!c.legato) {
            rig.off(48);
            rig.render(240);
        }
        rig.note(60);
        ASSERT_EQ(rig.synth->ownVoiceCount(), 1);
        const auto* voice = static_cast<const TubeSynthVoice*>(rig.synth->ownVoices());
        const std::string label = "glide " + std::to_string(c.glideMode) + (c.retrigger ? " retrig" : "") +
                                  (c.legato ? " legato" : " detached");
        EXPECT_EQ(voice->state, TubeSynthVoice::kHeld) << label;
        EXPECT_NEAR(voice->targetPitch(), 0.0f, 1e-6f) << label;
        if (c.jumps)
            EXPECT_NEAR(voice->currentPitch(), 0.0f, 1e-6f) << label;
        else
            EXPECT_NEAR(voice->currentPitch(), -12.0f * V::kSemitone, 1e-3f) << label;
        for (int e = 0; e < 2; ++e)
            EXPECT_EQ(voice->envelope(e).stage == TubeSynthVoice::kAttack, c.restarts) << label << " envelope " << e;
    }
}

TEST(TubeSynthSound, ControllersShapeTheSoundingNote)
{
    // Level of a held note (peak to peak over 10 ms windows) half a second after a
    // controller, relative to before it (the amplifier gain follows expression with a time
    // constant of one period per tick, about 48 ms).
    const struct {
        const char* what;
        std::uint8_t status, data1, data2;
        double level;   // relative level
        int state;      // voice state afterwards
    } cases[] = {
        {"expression", 0xB0, 11, 64, 64.0 / 127.0, TubeSynthVoice::kHeld},
        {"expression off", 0xB0, 11, 0, 0.0, TubeSynthVoice::kHeld},
        {"all sound off", 0xB0, 120, 0, 0.0, TubeSynthVoice::kHardStopped},
        {"all notes off", 0xB0, 123, 0, 0.0, TubeSynthVoice::kHardStopped},
        {"other controller", 0xB0, 7, 0, 1.0, TubeSynthVoice::kHeld},
        {"note stop 0x90", 0x90, 60, 100, 0.0, TubeSynthVoice::kReleased},
        {"note stop other key", 0x80, 61, 0, 1.0, TubeSynthVoice::kHeld},
    };
    for (const auto& c : cases) {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kEnv2Rel, 0.1f); // about 3 ms
        rig.note(60);
        const double before = windowSpan(rig.render(9600), 480).back();
        const N4Event e = N4Event::message(c.status, c.data1, c.data2);
        EXPECT_TRUE(rig.synth->midiEvent(&e)) << c.what;
        const double after = windowSpan(rig.render(24000), 480).back();
        EXPECT_NEAR(after / before, c.level, 0.02) << c.what;
        EXPECT_EQ(rig.synth->ownVoices()->state, c.state) << c.what;
    }

    // reset all controllers: expression back to full, bend back to its offset
    SynthRig rig;
    rig.plainTone();
    rig.note(60);
    const double full = windowSpan(rig.render(9600), 480).back();
    rig.cc(11, 32);
    const N4Event bend = N4Event::pitchState(2, 2, 1.0f, 0.0f);
    rig.synth->midiEvent(&bend);
    rig.render(2400);
    rig.cc(121, 0);
    const std::vector<float> out = rig.render(24000);
    EXPECT_NEAR(windowSpan(out, 480).back() / full, 1.0, 0.02);
    EXPECT_NEAR(measureFrequency(out, 19200, 24000, 48000.0), 261.626, 0.1);
}

TEST(TubeSynthSound, AftertouchAndModWheelReachTheirDestinations)
{
    // channel pressure through "Mod 2" (source AT, destination Osc Pitch, depth one octave)
    {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kMod2Source, 1.0f);
        rig.set(V::kMod2Dest, 0.0f);
        rig.set(V::kMod2Depth, 0.5f + 0.5f * std::sqrt(V::kLn2 / 6.9077554f)); // ln2 = 6.908 s(x)
        rig.note(60);
        const std::vector<float> none = rig.render(9600);
        EXPECT_NEAR(measureFrequency(none, 4800, 9600, 48000.0), 261.626, 0.1);
        const N4Event pressure = N4Event::message(0xD0, 127, 0);
        EXPECT_TRUE(rig.synth->midiEvent(&pressure));
        const std::vector<float> pressed = rig.render(24000); // smoothed over about 48 ms
        EXPECT_NEAR(measureFrequency(pressed, 19200, 24000, 48000.0), 523.251, 0.2);
    }
    // the mod wheel at full with a 2 Hz LFO: Vib swings the pitch an octave either way, Trem
    // is a half-wave tremolo (silent while the LFO is negative)
    for (const float destination : {1.0f / 3.0f, 1.0f}) {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kModWheelDest, destination);
        rig.set(V::kModWheelPos, 1.0f);
        rig.set(V::kModLfoRate, std::sqrt((2.0f - 0.01f) / 19.99f));
        rig.note(60);
        const std::vector<float> out = rig.render(96000);
        if (destination < 0.5f) {
            double lo = 1e9, hi = 0.0;
            for (int at = 4800; at + 1200 <= 96000; at += 600) {
                const double hz = measureFrequency(out, at, at + 1200, 48000.0);
                lo = std::min(lo, hz);
                hi = std::max(hi, hz);
            }
            EXPECT_NEAR(lo, 130.8, 3.0);
            EXPECT_NEAR(hi, 523.3, 8.0);
        } else {
            const std::vector<double> span = windowSpan(out, 480);
            const auto silent = std::count_if(span.begin() + 10, span.end(), [](double x) { return x < 1e-3; });
            EXPECT_NEAR(static_cast<double>(silent) / static_cast<double>(span.size() - 10), 0.45, 0.06);
            EXPECT_GT(*std::max_element(span.begin(), span.end()), 0.4);
        }
    }
}

TEST(TubeSynthSound, DustBouncesTheFirstTicksOfANewKey)
{
    // Dust at 1.0 counts 25 ticks from a new key: events at the counts 24, 16 and 8 jitter
    // the pitch, fall back to the previous key and dip the level; then the note is exact.
    // Dust at 0.2 gives the same start accent without the bounce.
    std::vector<double> reference;
    for (const float dust : {0.2f, 1.0f}) {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kDust, dust);
        rig.note(48);
        rig.render(4800);
        rig.note(60);
        const std::vector<float> out = rig.render(48000);
        const std::vector<double> span = windowSpan(out, 192); // about a period
        if (reference.empty()) {
            reference = span;
        } else {
            const double lowest = *std::min_element(span.begin(), span.begin() + 5);
            EXPECT_LT(lowest, 0.5 * reference[2]); // a dip within the first 20 ms
        }
        for (int at = 1440; at + 480 <= 48000; at += 480)
            ASSERT_NEAR(measureFrequency(out, at, at + 960, 48000.0), 261.626, 0.5) << dust << " at " << at;
    }
}

TEST(TubeSynthSound, DriftWandersThePitchByItsAmount)
{
    // Drift low-passes oscillator 2's noise into slow pitch offsets: none at 0, a few
    // tenths of a semitone at 1 (wider on oscillator 2, whose drift is pushed away from 0).
    const struct {
        float drift;
        int oscillator;
        double minSpread, maxSpread; // Hz between the lowest and highest 100 ms window
    } cases[] = {{0.0f, 1, 0.0, 0.05}, {0.0f, 2, 0.0, 0.05}, {1.0f, 1, 1.0, 16.0}, {1.0f, 2, 4.0, 30.0}};
    for (const auto& c : cases) {
        plat::resetRandForThisThread();
        SynthRig rig;
        rig.set(c.oscillator == 1 ? V::kMixOsc2 : V::kMixOsc1, 0.0f);
        rig.set(V::kDrift, c.drift);
        rig.note(60);
        const std::vector<float> out = rig.render(48000 * 3);
        double lo = 1e9, hi = 0.0;
        for (int at = 4800; at + 4800 <= 48000 * 3; at += 4800) {
            const double hz = measureFrequency(out, at, at + 4800, 48000.0);
            lo = std::min(lo, hz);
            hi = std::max(hi, hz);
        }
        EXPECT_GE(hi - lo, c.minSpread) << c.drift << " osc " << c.oscillator;
        EXPECT_LE(hi - lo, c.maxSpread) << c.drift << " osc " << c.oscillator;
        EXPECT_NEAR((hi + lo) * 0.5, 261.5, 6.0) << c.drift << " osc " << c.oscillator;
    }
}

TEST(TubeSynthSound, PolyphonyCapsTheSoundingVoices)
{
    SynthRig rig;
    rig.plainTone();
    rig.set(V::kPolyphony, 3.0f / 7.0f); // 4 voices
    rig.render(256);                     // the placeholder voice
    for (int k = 0; k < 6; ++k) {
        rig.note(60 + k);
        rig.render(256);
    }
    EXPECT_LE(rig.soundingVoices(), 4);
    rig.render(4800); // hard-stopped voices end
    EXPECT_LE(rig.synth->ownVoiceCount(), 4);
    EXPECT_EQ(rig.pool->activeCount(), rig.synth->ownVoiceCount());
}

TEST(TubeSynthSound, SustainPedalHoldsReleasedNotes)
{
    SynthRig rig;
    rig.plainTone();
    rig.set(V::kPolyphony, 1.0f); // 8 voices
    rig.cc(64, 127);
    rig.note(60);
    rig.note(64);
    rig.render(2400);
    rig.off(60);
    rig.off(64);
    int sustained = 0;
    for (Zel::N4::N4Voice* v = rig.synth->ownVoices(); v; v = v->nextOfOwner)
        sustained += v->state == TubeSynthVoice::kSustained;
    EXPECT_EQ(sustained, 2);
    rig.cc(64, 63);
    for (Zel::N4::N4Voice* v = rig.synth->ownVoices(); v; v = v->nextOfOwner)
        EXPECT_LE(v->state, TubeSynthVoice::kReleased);
}

TEST(TubeSynthSound, PlaceholderVoiceIsSilentAndReleasedVoicesEnd)
{
    SynthRig rig;
    const std::vector<float> quiet = rig.render(1024);
    EXPECT_EQ(rig.synth->ownVoiceCount(), 1);
    for (float s : quiet)
        ASSERT_EQ(s, 0.0f);
    rig.set(V::kEnv2Rel, 0.0f);
    rig.set(V::kPolyphony, 1.0f);
    rig.note(62);
    EXPECT_EQ(rig.synth->ownVoiceCount(), 2);
    rig.render(4800);
    EXPECT_EQ(rig.synth->ownVoiceCount(), 1); // the placeholder ended beside the note
    rig.off(62);
    rig.render(48000);
    EXPECT_EQ(rig.synth->ownVoiceCount(), 1); // a single voice never ends
    EXPECT_EQ(rig.pool->activeCount(), 1);
}

TEST(TubeSynthSound, FullResonanceSelfOscillatesWithinItsLimit)
{
    // no oscillator input: the 1e-4 noise term starts the resonator, which then rings
    SynthRig rig;
    rig.set(V::kMixOsc1, 0.0f);
    rig.set(V::kMixOsc2, 0.0f);
    rig.set(V::kLpfReso, 1.0f);
    rig.set(V::kLpfCutoff, 0.5f);
    rig.note(60);
    const std::vector<float> out = rig.render(48000);
    double peak = 0.0;
    for (int i = 24000; i < 48000; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
    EXPECT_GT(peak, 0.01); // a hundred times the noise that started it
    EXPECT_LT(peak, 2.0);
    EXPECT_GT(measureFrequency(out, 24000, 48000, 48000.0), 100.0);
}

TEST(TubeSynthSound, EveryOptionOnStaysFiniteAndBounded)
{
    // drive, ring modulation, both saturations (overdrive), resonance, audio-rate
    // modulation of each destination, amplifier shape, dust, a noise blend
    for (float destination : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        SynthRig rig;
        rig.set(V::kPolyphony, 1.0f);
        rig.set(V::kMixDrive, 1.0f);
        rig.set(V::kMixRing, 1.0f);
        rig.set(V::kHpfDrive, 1.0f);
        rig.set(V::kLpfDrive, 1.0f);
        rig.set(V::kLpfReso, 0.9f);
        rig.set(V::kHpfReso, 0.9f);
        rig.set(V::kMod1Source, 1.0f); // Osc 2
        rig.set(V::kMod1Dest, destination);
        rig.set(V::kMod1Depth, 1.0f);
        rig.set(V::kAmpShape, 1.0f);
        rig.set(V::kDust, 1.0f);
        rig.set(V::kOsc2Shape, 0.1f);
        rig.set(V::kModWheelDest, 1.0f);
        rig.cc(1, 127);
        rig.set(V::kModWheelPos, 1.0f);
        for (int k = 0; k < 4; ++k)
            rig.note(40 + 7 * k, 127);
        const std::vector<float> out = rig.render(24000);
        double peak = 0.0;
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x)) << destination;
            peak = std::max(peak, std::fabs(static_cast<double>(x)));
        }
        EXPECT_GT(peak, 0.01) << destination;
        EXPECT_LT(peak, 20.0) << destination;
        EXPECT_EQ(rig.synth->voicesSilencedForFaults(), 0) << destination;
    }
}

double peakOf(const std::vector<float>& x)
{
    double peak = 0.0;
    for (float v : x)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return peak;
}

TEST(TubeSynthSound, ManyKeysAtTheTopDrivesAndLevelStayBelowPlus24dBFS)
{
    // Seven voices with the drives, the level and the sustains at their tops, sixteen keys
    // at once: the voices' sum is held below +24 dBFS at every rate (it reached +27).
    for (const float rate : {8000.0f, 44100.0f, 96000.0f}) {
        SynthRig rig(rate);
        for (const int row : {V::kPolyphony, V::kMixDrive, V::kHpfDrive, V::kLpfDrive, V::kAmpLevel, V::kEnv1Sus,
                              V::kEnv2Sus})
            rig.set(row, 1.0f);
        for (int k = 0; k < 16; ++k)
            rig.note(36 + 5 * k, 127);
        const double peak = peakOf(rig.render(static_cast<int>(rate)));
        EXPECT_GT(peak, 4.0) << rate; // loud: the bound has work to do
        EXPECT_LT(20.0 * std::log10(peak), 24.0) << rate;
    }
}

TEST(TubeSynthSound, MonoRetriggersAtOneInstantKeepOneAccent)
{
    // A chord part that stacks one key many times retriggers the mono voice as often at
    // one instant: the dust accent lifts the level once, as for a single key (the lifts
    // compounded to far past full scale).
    double single = 0.0;
    for (const int times : {1, 48}) {
        SynthRig rig;
        rig.plainTone();
        rig.set(V::kDust, 0.2f); // the largest accent, without the bounce
        rig.set(V::kEnvRetrig, 1.0f);
        for (int i = 0; i < times; ++i)
            rig.note(60, 127);
        const double peak = peakOf(rig.render(24000));
        if (times == 1)
            single = peak;
        else
            EXPECT_NEAR(20.0 * std::log10(peak / single), 0.0, 0.5) << times << " retriggers";
    }
}

std::string g_debugLines;

TEST(TubeSynthSound, NonFiniteVoiceIsSilencedAndReportedOnce)
{
    plat::setDebugOutputHook([](const char* text, void*) { g_debugLines += text; }, nullptr);
    g_debugLines.clear();
    SynthRig rig;
    rig.plainTone();
    rig.set(V::kPolyphony, 1.0f);
    rig.note(60);
    rig.note(64);
    rig.render(2400);
    // corrupt one voice's pitch as a broken event would
    auto* voice = static_cast<TubeSynthVoice*>(rig.synth->ownVoices());
    N4Event bad = N4Event::noteOn(64, 100, 1.0f);
    bad.pitchOffset = std::nanf("");
    voice->retrigger(bad, rig.synth->workingValues(), false, false, 0.0);

    const std::vector<float> out = rig.render(4800);
    for (float s : out)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f); // the other voice plays on
    EXPECT_EQ(rig.synth->voicesSilencedForFaults(), 1);
    EXPECT_TRUE(voice->isFinite());
    rig.synth->idle();
    rig.synth->idle();
    EXPECT_NE(g_debugLines.find("non-finite"), std::string::npos);
    const auto first = g_debugLines.find("non-finite");
    EXPECT_EQ(g_debugLines.find("non-finite", first + 1), std::string::npos);
    plat::setDebugOutputHook(nullptr, nullptr);
}

TEST(TubeSynthSound, VoicesComeFromThePatchPool)
{
    SynthRig rig;
    rig.set(V::kPolyphony, 1.0f);
    rig.patch->maxPolyphony = 2;
    rig.render(256);
    rig.note(60);
    rig.note(62);
    rig.note(64);
    EXPECT_EQ(rig.patch->voiceCount, 4); // placeholder + 3: the cap asked one to fade
    int stopped = 0;
    for (Zel::N4::N4Voice* v = rig.synth->ownVoices(); v; v = v->nextOfOwner)
        stopped += v->state == 0;
    EXPECT_GE(stopped, 1);
    rig.render(9600);
    EXPECT_LE(rig.patch->voiceCount, 3);
}

} // namespace
