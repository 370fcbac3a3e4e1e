// The reverbs' silence tail and their shown decay times, from rendered audio.
#include "reverb_render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
