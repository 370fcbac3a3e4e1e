#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/N4Instance.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4Voice.h"
#include "framework/zqStreamInfo.h"
#include "platform/perf_counter.h"

using namespace Zel::N4;

namespace {

// A module whose released voices keep fading (state 0) until it frees them.
class FadingUser : public N4VoiceUser {
public:
    explicit FadingUser(N4Patch* patch) { init(patch); }
    void releaseVoice(N4Voice* voice, float*) override
    {
        voice->state = 0;
        ++releases;
    }
    void fill(int n, float firstPriority)
    {
        for (int i = 0; i < n; ++i) {
            N4Voice* v = allocateVoice(0, nullptr);
            v->note = i;
            v->priority = firstPriority + static_cast<float>(i);
        }
    }
    int releases = 0;
};

class Governor : public ::testing::Test {
protected:
    Governor() : patch(nullptr, &info, nullptr, &pool, nullptr), user(&patch) { patch.maxPolyphony = 0; }
    zqStreamInfo info;
    N4VoiceManager pool;
    N4Patch patch;
    FadingUser user;
};

TEST_F(Governor, WithinBudgetLiftsTheCap)
{
    pool.polyphonyCap = 300;
    pool.cpuCap = 20;
    pool.governCpu(false, true, 512);
    EXPECT_EQ(pool.cpuCap, 1024);
    EXPECT_EQ(pool.effectiveCap, 300);
}

TEST_F(Governor, FewVoicesOnlyCapThePool)
{
    user.fill(10, 1.0f);
    pool.governCpu(true, false, 512);
    EXPECT_EQ(pool.cpuCap, 16);
    EXPECT_EQ(pool.effectiveCap, 16);
    EXPECT_EQ(pool.activeCount(), 10);
    EXPECT_EQ(user.releases, 0);
}

TEST_F(Governor, SoftOverloadReleasesTheQuietestHardOverloadCutsIt)
{
    user.fill(20, 1.0f); // note 0 has the lowest priority
    pool.governCpu(true, true, 512);
    EXPECT_EQ(user.releases, 1);
    EXPECT_EQ(pool.voiceAt(0)->state, 0); // note 0, fading in its module
    EXPECT_EQ(pool.activeCount(), 20);
    EXPECT_EQ(pool.cpuCap, 20);

    pool.voiceAt(0)->priority = 100.0f; // note 1 is now the quietest
    pool.governCpu(true, false, 512);
    EXPECT_EQ(pool.activeCount(), 19);
    EXPECT_EQ(pool.cpuCap, 19);
    EXPECT_EQ(pool.effectiveCap, 19);
    EXPECT_EQ(user.ownVoiceCount(), 19);
    EXPECT_EQ(patch.voiceCount, 19);
    for (N4Voice* v = user.ownVoices(); v; v = v->nextOfOwner)
        EXPECT_NE(v->note, 1);

    // while capped, a new note takes over an existing voice
    N4Voice* v = user.allocateVoice(0, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(pool.activeCount(), 19);
}

// ---------------------------------------------------------------- the instance's budget

struct FakeClock {
    std::int64_t now = 0;
    std::int64_t perRead = 0; // added at every read: a block's two reads differ by this
    static std::int64_t read(void* self)
    {
        FakeClock* c = static_cast<FakeClock*>(self);
        c->now += c->perRead;
        return c->now;
    }
};

class InstanceGovernor : public ::testing::Test {
protected:
    InstanceGovernor()
    {
        plat::setPerformanceCounterForTesting(&FakeClock::read, &clock, 10000000);
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(512);
        engine = new N4Instance(nullptr, &info);
        engine->prepare(&info);
        patch = new N4Patch(nullptr, &info, nullptr, engine->getVoiceManager(), nullptr);
        patch->maxPolyphony = 0;
        user = new FadingUser(patch);
        for (auto& ch : buffers)
            ch.assign(512, 0.0f);
        channels[0] = buffers[0].data();
        channels[1] = buffers[1].data();
    }
    ~InstanceGovernor() override
    {
        delete user;
        delete patch;
        delete engine;
        plat::setPerformanceCounterForTesting(nullptr, nullptr, 0);
    }
    // One block whose patch work the clock says took `ticks`.
    void block(int frames, std::int64_t ticks)
    {
        clock.perRead = ticks;
        std::uint32_t flags = 0;
        engine->processBlock(channels, channels, frames, &flags, 0);
    }

    FakeClock clock;
    zqStreamInfo info;
    N4Instance* engine = nullptr;
    N4Patch* patch = nullptr;
    FadingUser* user = nullptr;
    std::vector<float> buffers[2];
    float* channels[2] = {};
};

TEST_F(InstanceGovernor, BudgetsFollowTheLimitAndTheCounterFrequency)
{
    EXPECT_EQ(engine->budgetPerFrame(), 187); // 90 % of 10 MHz / 48 kHz
    EXPECT_EQ(engine->hardBudgetPerFrame(), 208);
    // ticks per frame = f x (20 + 70 x) % / sr, and 10 points more at the hard limit,
    // truncated toward zero
    const struct {
        std::int64_t frequency;
        float sampleRate;
        float limit;
        std::int64_t budget, hard;
    } cases[] = {
        {10000000, 48000.0f, 0.0f, 41, 62},     // 20 %, hard 30 %
        {10000000, 44100.0f, 1.0f, 204, 226},
        {3000000, 44100.0f, 0.5f, 37, 44},      // 55 %: 37.41 and 44.22
        {1000000000, 96000.0f, 1.0f, 9375, 10416},
    };
    for (const auto& c : cases) {
        plat::setPerformanceCounterForTesting(&FakeClock::read, &clock, c.frequency);
        info.setSampleRate(c.sampleRate);
        engine->setMasterParameter(N4Instance::kMaxCPUUsage, c.limit);
        EXPECT_EQ(engine->budgetPerFrame(), c.budget) << c.frequency << " " << c.sampleRate << " " << c.limit;
        EXPECT_EQ(engine->hardBudgetPerFrame(), c.hard) << c.frequency << " " << c.sampleRate << " " << c.limit;
        EXPECT_FLOAT_EQ(engine->cpuLimit(), c.limit);
    }
    // prepare recomputes the budgets for its rate with the stored limit, and starts the
    // measurements afresh
    engine->setLastElapsedForTesting(123456, 512);
    info.setSampleRate(48000.0f);
    engine->prepare(&info);
    EXPECT_EQ(engine->budgetPerFrame(), 1000000000LL * 90 / 100 / 48000);
    EXPECT_EQ(engine->lastElapsedTicks(), 0);
    EXPECT_EQ(engine->largestBlockSeen(), 0);
}

TEST_F(InstanceGovernor, MeasuredBlocksShedOneVoicePerBlock)
{
    N4VoiceManager& pool = *engine->getVoiceManager();
    user->fill(20, 1.0f);
    // 64 frames: limit 11968 ticks, hard limit 13312
    block(64, 12500); // the first block after prepare is never judged
    EXPECT_EQ(user->releases, 0);
    block(64, 14000); // judged on the previous block (between the limits): release
    EXPECT_EQ(user->releases, 1);
    EXPECT_EQ(pool.activeCount(), 20);
    EXPECT_EQ(pool.cpuCap, 20);
    pool.voiceAt(0)->priority = 100.0f;
    block(32, 100); // previous block beyond the hard limit: cut at once
    EXPECT_EQ(pool.activeCount(), 19);
    EXPECT_EQ(pool.cpuCap, 19);
    block(32, 100); // 100 ticks against the budget of the largest block (64): fine
    EXPECT_EQ(pool.cpuCap, 1024);
    EXPECT_EQ(pool.effectiveCap, 1024);
    // a small block is judged against the largest block seen
    block(16, 11968 + 1);
    block(16, 0);
    EXPECT_EQ(user->releases, 2);
}

} // namespace
