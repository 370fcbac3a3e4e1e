// The delays' first echoes: the first sound after loading and the first sound after a
// silence come back at the level every later sound's echo has.
#include "engine/modules/dynamics/dynamics_render.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kRate = 44100.0;

std::size_t frames(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

// Both channels: unit impulses at the given times.
dyntest::Stereo impulses(double seconds, std::initializer_list<double> at)
{
    dyntest::Stereo s = dyntest::constant(frames(seconds), 0.0f, 0.0f);
    for (double t : at)
        s.left[frames(t)] = s.right[frames(t)] = 1.0f;
    return s;
}

} // namespace

// A first hit (soon after loading, or after a second of silence: blocks with a silent
// input were skipped before it) and the same hit 3 s later give the same echoes.
TEST(DelayFirstEcho, FirstHitEchoesAtFullLevel)
{
    struct Case {
        const char* type;
        const char* settings;
        double first; // seconds of silence before the first hit
    } cases[] = {
        {"TorvixDelay", "<Sync>Off</Sync><Time>0.3</Time><Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"TorvixDelay", "<Sync>On</Sync><Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"TorvixDelay", "<Sync>Off</Sync><Time>0.3</Time><Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"TorvixDelay", "<Sync>On</Sync><Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"FinalDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"FinalDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"FilterTapDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"FilterTapDelay", "<Feedback>0</Feedback><Mix>1</Mix>", 0.05},
        {"Delay", "<Feedback>0</Feedback><Mix>1</Mix>", 1.0},
        {"Delay", "<Feedback>0</Feedback><Mix>1</Mix>", 0.05},
    };
    for (const Case& c : cases) {
        dyntest::Renderer r(kRate, 512);
        ASSERT_TRUE(r.load(std::string("<N4Part Type=\"") + c.type + "\">" + c.settings + "</N4Part>"));
        const double second = c.first + 3.0;
        const dyntest::Stereo out = r.render(impulses(second + 3.0, {c.first, second}));
        // The echoes after each hit (the hit itself and the next 2 ms left out).
        const float firstEcho = std::max(dyntest::peakOf(out.left, frames(c.first + 0.002), frames(second)),
                                         dyntest::peakOf(out.right, frames(c.first + 0.002), frames(second)));
        const float laterEcho = std::max(dyntest::peakOf(out.left, frames(second + 0.002), out.size()),
                                         dyntest::peakOf(out.right, frames(second + 0.002), out.size()));
        ASSERT_GT(laterEcho, 0.01f) << c.type << " " << c.settings;
        EXPECT_NEAR(dyntest::dB(firstEcho / laterEcho), 0.0, 0.2)
            << c.type << " " << c.settings << " after " << c.first << " s of silence";
    }
}
