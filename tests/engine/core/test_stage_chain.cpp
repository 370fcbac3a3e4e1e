#include "engine/core/StageChain.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zel::N4;

namespace {

// Runs a sine through stage 0 in the high-pass form (one-pole follower of the residue)
// and answers the steady peak of half the follower, relative to the input amplitude.
float highPassGain(StageChain& chain, double cyclesPerSample)
{
    StageChain::Stage& s = chain.stages[0];
    float peak = 0.0f;
    for (int n = 0; n < 40000; ++n) {
        const float x = static_cast<float>(std::sin(2.0 * M_PI * cyclesPerSample * n));
        const float h = chain.advance(s, x);
        s.out += (h - s.out) * (1.9f - chain.fm);
        if (n >= 30000)
            peak = std::max(peak, std::fabs(0.5f * s.out));
    }
    return peak;
}

} // namespace

TEST(StageChain, ConstructionAndResetEmptyEveryStageAndKeepTheTuning)
{
    StageChain chain;
    EXPECT_EQ(chain.type, 1);
    EXPECT_EQ(chain.spareOffset, 1e-8f);
    EXPECT_EQ(chain.inputOffset, 1e-8f);
    for (const StageChain::Stage& s : chain.stages) {
        EXPECT_EQ(s.input, &s.zero);
        EXPECT_EQ(s.output, &s.zero);
        EXPECT_EQ(s.previous + s.low + s.band + s.out + s.smooth, 0.0f);
    }

    chain.type = 6;
    StageChain::tune(chain, 100.0f / 44100.0f);
    const float f = chain.f;
    for (int n = 0; n < 10; ++n)
        chain.advance(chain.stages[3], 0.5f);
    chain.stages[3].out = 0.25f;
    float owner = 1.0f;
    chain.stages[3].input = &owner;
    chain.inputOffset = 0.0f;

    StageChain::reset(chain);
    EXPECT_EQ(chain.type, 1);
    EXPECT_EQ(chain.inputOffset, 1e-8f);
    EXPECT_EQ(chain.f, f); // the tuning is kept
    const StageChain::Stage& s = chain.stages[3];
    EXPECT_EQ(s.input, &s.zero);
    EXPECT_EQ(s.previous, 0.0f);
    EXPECT_EQ(s.low, 0.0f);
    EXPECT_EQ(s.band, 0.0f);
    EXPECT_EQ(s.out, 0.0f);

    chain.stages[5].band = 3.0f;
    StageChain::init(chain.stages[5]);
    EXPECT_EQ(chain.stages[5].band, 0.0f);
}

// Tunings by type and fraction of the sample rate: low fractions keep the full damping,
// high ones lower it (more for the low-pass types 0 and 1) and cap f.
TEST(StageChain, TuneTable)
{
    struct Case {
        int type;
        float x;
        float f, f2, damping, fm;
    } cases[] = {
        // the clipper's smoothing filter: the same at every sample rate
        {0, 0.45f, 1.0908152f, 1.0020454f, 1.073981f, 1.0f},
        // type 1 just past the knee of the damping
        {1, 0.3f, 0.8483746f, 0.6884425f, 1.3770318f, 0.8483746f},
        // a high-pass type: damping 1.5 and f2 = f below 0.75
        {6, 100.0f / 44100.0f, 0.0071238f, 0.0071238f, 1.5f, 0.0071238f},
        {6, 200.0f / 96000.0f, 0.0065450f, 0.0065450f, 1.5f, 0.0065450f},
        // types above 1 take the smaller damping, and only types up to 2 compensate f2
        {2, 0.3f, 0.9076516f, 0.7701716f, 1.3029356f, 0.9076516f},
        {6, 0.3f, 0.9076516f, 0.9076516f, 1.3029356f, 0.9076516f},
        // a negative type counts as neither 0 nor 1, but as at most 2
        {-1, 0.3f, 0.9076516f, 0.7701716f, 1.3029356f, 0.9076516f},
        // beyond w = 2.5 the cubic gives way to w - 0.65, then the cap applies
        {6, 0.9f, 1.75f, 1.75f, 0.25f, 1.0f},
    };
    for (const Case& c : cases) {
        StageChain chain;
        chain.type = c.type;
        const float fm = StageChain::tune(chain, c.x);
        SCOPED_TRACE(testing::Message() << "type " << c.type << " x " << c.x);
        EXPECT_NEAR(chain.f, c.f, 2e-6f);
        EXPECT_NEAR(chain.f2, c.f2, 2e-6f);
        EXPECT_NEAR(chain.damping, c.damping, 2e-6f);
        EXPECT_NEAR(chain.fm, c.fm, 2e-6f);
        EXPECT_EQ(fm, chain.fm);
    }
}

// Tuned at 100 Hz (type 6), the residue through the one-pole follower is a high-pass:
// half of it passes a high tone at about unity and cuts a low one.
TEST(StageChain, AdvanceIsAHighPassAtTheTuning)
{
    StageChain chain;
    chain.type = 6;
    StageChain::tune(chain, 100.0f / 44100.0f);
    EXPECT_NEAR(highPassGain(chain, 5000.0 / 44100.0), 1.0f, 0.05f);
    StageChain::reset(chain);
    chain.type = 6;
    EXPECT_LT(highPassGain(chain, 20.0 / 44100.0), 0.2f);
    StageChain::reset(chain);
    chain.type = 6;
    EXPECT_LT(highPassGain(chain, 4.0 / 44100.0), 0.01f);
}
