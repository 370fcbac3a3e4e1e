// The reverbs' silence tail and their shown decay times, from rendered audio.
#include "reverb_render.h"

#include "../../EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <cstdlib>
#include <algorithm>

using namespace revtest;

namespace {

constexpr double kRate = 44100.0;

std::size_t frames(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

std::string part(const char* type, const std::string& settings)
{
    return std::string("<N4Part Type=\"") + type + "\">" + settings + "</N4Part>";
}

} // namespace

// A sound after silence is heard through the longest pre-delay and reverb delay: the
// countdown that lets a silent input run on covers both delays before the decay.
TEST(ReverbTail, LongDelaysAfterSilenceStillSound)
{
    struct Case {
        const char* type;
        const char* settings;
    } cases[] = {
        {"StereoReverb", "<Mix>1</Mix><PreDelay>1</PreDelay>"},
        {"StereoReverb", "<Mix>1</Mix><ReverbDelay>1</ReverbDelay>"},
        {"StereoReverb", "<Mix>1</Mix><PreDelay>1</PreDelay><ReverbDelay>1</ReverbDelay>"},
        {"StereoReverb", "<Mix>1</Mix><PreDelay>1</PreDelay><ERType>Concert Hall</ERType><ERGain>0</ERGain>"},
        {"SurroundReverb", "<Mix>1</Mix><PreDelay>1</PreDelay><ReverbDelay>1</ReverbDelay>"},
    };
    for (const Case& c : cases) {
        Renderer r(kRate, 512);
        ASSERT_TRUE(r.load(part(c.type, c.settings)));
        const Stereo out = r.render(impulse(frames(2.5), frames(0.5), 1.0f, 1.0f));
        // The direct sound is gone with Mix 1; what follows the delays is the reverb.
        const float peak = dyntest::peakOf(out.left, frames(0.5) + 1, out.size());
        EXPECT_GT(peak, 0.02f) << c.type << " " << c.settings;
    }
}

// The decay-time text (Rev Time, Time) is the decay measured from the impulse response
// (RT60) within 15 %, at every room size: the text is worked out from the gains that act.
TEST(ReverbTail, ShownDecayIsTheMeasuredDecay)
{
    struct Case {
        const char* type;
        const char* settings; // fully wet, the time row keyed "T" below
        const char* key;
        int row;
        std::vector<float> times;
    } cases[] = {
        {"StereoReverb", "<Mix>1</Mix><ERGain>1</ERGain><RoomSize>1</RoomSize>", "RTimeMain", 3, {0.15f, 0.2368f, 0.5f, 0.75f, 0.9f}},
        {"StereoReverb", "<Mix>1</Mix><ERGain>1</ERGain><RoomSize>0.5</RoomSize>", "RTimeMain", 3, {0.2368f, 0.5f, 0.9f}},
        {"StereoReverb", "<Mix>1</Mix><ERGain>1</ERGain><RoomSize>0.2</RoomSize>", "RTimeMain", 3, {0.2368f, 0.5f, 0.9f}},
        {"SurroundReverb", "<Mix>1</Mix><ERGain>1</ERGain><RoomSize>1</RoomSize>", "RTimeMain", 3, {0.15f, 0.2368f, 0.5f, 0.75f, 0.9f}},
        {"SurroundReverb", "<Mix>1</Mix><ERGain>1</ERGain><RoomSize>0.2</RoomSize>", "RTimeMain", 3, {0.2368f, 0.5f, 0.9f}},
        {"EconomyReverb", "<Mix>1</Mix><Size>1</Size>", "RevTime", 1, {0.2f, 0.5f, 0.75f, 1.0f}},
        {"EconomyReverb", "<Mix>1</Mix><Size>0.5</Size>", "RevTime", 1, {0.2f, 0.5f, 1.0f}},
        {"EconomyReverb", "<Mix>1</Mix><Size>0</Size>", "RevTime", 1, {0.2f, 0.5f, 1.0f}},
    };
    char text[kParameterTextSize];
    for (const Case& c : cases) {
        for (float x : c.times) {
            Renderer r(kRate, 512);
            const std::string settings =
                std::string(c.settings) + "<" + c.key + ">" + std::to_string(x) + "</" + c.key + ">";
            ASSERT_TRUE(r.load(part(c.type, settings)));
            zqDSP* m = r.part<zqDSP>();
            ASSERT_NE(m, nullptr);
            m->getParameterInfo(c.row)->type->toString(text, m->getParameter(c.row));
            const double shown = std::atof(text);
            ASSERT_GT(shown, 0.0) << text;
            const Stereo out = r.render(impulse(frames(std::min(0.8 * shown + 1.0, 14.0)), 0, 1.0f, 1.0f));
            const double measured = rt60(out.left, kRate);
            EXPECT_NEAR(shown / measured, 1.0, 0.15) << c.type << " " << settings << ": shown " << text
                                                     << " s, measured " << measured << " s";
        }
    }
}

// The reverb of a sound after silence rings on alike at every rate, with the diffusers
// off (Density 0, where the tail is a sparse train of echoes with silence between them)
// and at the default density: silence (flagged as such, so the reverb rests),
// a short 1 kHz burst, silence again; the tail's level from 1 to 2 s after the burst is
// that at 44.1 kHz within 1.5 dB (below 32 kHz the tail was once worked out as at
// 32 kHz, longer and louder, and with the diffusers off it stopped dead at 0.37 s).
TEST(ReverbTail, TailAfterSilenceIsTheSameAtEveryRate)
{
    const char* const types[] = {"StereoReverb", "SurroundReverb"};
    const char* const settings[] = {"<Mix>1</Mix><Density>0</Density>", "<Mix>1</Mix>"};
    const double rates[] = {44100.0, 22050.0, 24000.0, 48000.0, 96000.0, 192000.0};
    Renderer first(44100.0, 512); // registers the engine's modules
    const effecttest::SmallVoicePool pool({"StereoReverb", "SurroundReverb"});
    for (const char* type : types) {
        for (const char* s : settings) {
            double reference = 0.0;
            for (double rate : rates) {
                const auto at = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
                // 2 ms of a 1 kHz sine under a raised-cosine envelope after 0.2 s of silence.
                Stereo in = dyntest::constant(at(2.25), 0.0f, 0.0f);
                const double burst = 0.002;
                for (std::size_t i = 0; i < at(burst); ++i) {
                    const double t = static_cast<double>(i) / rate;
                    in.left[at(0.2) + i] = in.right[at(0.2) + i] = static_cast<float>(
                        0.5 * (1.0 - std::cos(2.0 * M_PI * t / burst)) * std::sin(2.0 * M_PI * 1000.0 * t));
                }
                Renderer r(rate, 512);
                ASSERT_TRUE(r.load(part(type, s)));
                const Stereo out = r.render(in);
                const double level = 10.0 * std::log10(
                    (energy(out.left, at(1.2), at(2.2)) + energy(out.right, at(1.2), at(2.2))) / rate + 1e-30);
                if (rate == 44100.0) {
                    reference = level;
                    ASSERT_GT(level, -120.0) << type << " " << s;
                    continue;
                }
                EXPECT_NEAR(level, reference, 1.5) << type << " " << s << " at " << rate << " Hz";
            }
        }
    }
}

// The spring reverb's Time text is the time its impulse response takes to fall 60 dB
// within 10 %, at 22.05 to 96 kHz (the spring's convolution runs at other rates there),
// over the row's range and with the diffusers on and off.
TEST(ReverbTail, SpringShownDecayIsTheMeasuredDecayAtEveryRate)
{
    const struct {
        double rate;
        const char* diffusion;
    } cases[] = {{22050.0, "1"}, {22050.0, "0"}, {44100.0, "1"}, {48000.0, "1"}, {96000.0, "1"}};
    char text[kParameterTextSize];
    Renderer first(44100.0, 512); // registers the engine's modules
    const effecttest::SmallVoicePool pool({"SpringReverb"});
    for (const auto& c : cases) {
        for (float x : {0.0f, 0.25f, 0.6f, 1.0f}) {
            Renderer r(c.rate, 512);
            const std::string settings = std::string("<Mix>1</Mix><Diffusion>") + c.diffusion +
                                         "</Diffusion><RevTime>" + std::to_string(x) + "</RevTime>";
            ASSERT_TRUE(r.load(part("SpringReverb", settings)));
            zqDSP* m = r.part<zqDSP>();
            ASSERT_NE(m, nullptr);
            m->getParameterInfo(1)->type->toString(text, m->getParameter(1));
            const double shown = std::atof(text);
            ASSERT_GT(shown, 0.0) << text;
            const Stereo out =
                r.render(impulse(static_cast<std::size_t>((1.5 * shown + 0.5) * c.rate), 0, 1.0f, 1.0f));
            const double measured = decayTo60dB(out.left, out.right, c.rate);
            EXPECT_NEAR(shown / measured, 1.0, 0.1)
                << "at " << c.rate << " Hz, " << settings << ": shown " << text << " s, measured " << measured << " s";
        }
    }
}
