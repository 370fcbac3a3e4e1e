#include "engine/core/N4Voice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/N4Patch.h"
#include "framework/zqStreamInfo.h"

using namespace Zel::N4;

namespace {

// A module that either gives voices up at once (the base) or keeps them fading, as the
// instruments do (state 0 until the module frees them).
class TestUser : public N4VoiceUser {
public:
    explicit TestUser(N4Patch* patch, bool fades = false) : fades_(fades) { init(patch); }

    void releaseVoice(N4Voice* voice, float* report) override
    {
        released.push_back(voice);
        if (!fades_) {
            N4VoiceUser::releaseVoice(voice, report);
            return;
        }
        if (report) {
            report[0] = voice->firstReportValue();
            report[1] = voice->secondReportValue();
        }
        voice->state = 0;
    }

    // Allocates and stamps a note with a priority (as a module lowers it while playing).
    N4Voice* play(int note, float priority, int muteGroup = 0, float* report = nullptr)
    {
        N4Voice* v = allocateVoice(muteGroup, report);
        if (v) {
            v->note = note;
            v->priority = priority;
        }
        return v;
    }

    std::vector<int> notes() const
    {
        std::vector<int> out;
        for (N4Voice* v = ownVoices(); v; v = v->nextOfOwner)
            out.push_back(v->note);
        return out;
    }

    std::vector<N4Voice*> released;

private:
    bool fades_;
};

class Voices : public ::testing::Test {
protected:
    Voices()
        : patch(nullptr, &info, nullptr, &pool, nullptr), other(nullptr, &info, nullptr, &pool, nullptr)
    {
        patch.maxPolyphony = 0;
        other.maxPolyphony = 0;
    }

    int patchListLength(const N4Patch& p) const
    {
        int n = 0;
        for (N4Voice* v = p.voiceList; v; v = v->nextOfPatch)
            ++n;
        return n;
    }

    zqStreamInfo info;
    N4VoiceManager pool;
    N4Patch patch;
    N4Patch other;
};

TEST_F(Voices, PoolStartsFreeAndHandsOutFreshVoices)
{
    EXPECT_EQ(pool.activeCount(), 0);
    EXPECT_EQ(pool.effectiveCap, 1024);
    EXPECT_EQ(pool.cpuCap, 1024);
    EXPECT_EQ(pool.polyphonyCap, 1024);
    EXPECT_GE(pool.voiceStride(), N4VoiceManager::voiceSize());
    for (int i = 0; i < N4VoiceManager::kVoiceCount; ++i)
        ASSERT_EQ(pool.voiceAt(i)->slot, i);

    TestUser user(&patch);
    user.setStampOffset(1);
    patch.voicePriority = 2;
    N4Voice* v = user.allocateVoice(0, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->slot, 0); // free list in index order
    EXPECT_EQ(v->state, 4);
    EXPECT_FLOAT_EQ(v->priority, kN4FreshVoicePriority);
    EXPECT_FLOAT_EQ(v->priorityClass, 3.0f);
    EXPECT_EQ(v->owner, &user);
    EXPECT_EQ(pool.activeCount(), 1);
    EXPECT_EQ(user.ownVoiceCount(), 1);
    EXPECT_EQ(patch.voiceCount, 1);
    EXPECT_EQ(patch.voiceList, v);

    user.releaseVoice(v, nullptr);
    EXPECT_EQ(pool.activeCount(), 0);
    EXPECT_EQ(user.ownVoiceCount(), 0);
    EXPECT_EQ(patch.voiceCount, 0);
    EXPECT_EQ(patch.voiceList, nullptr);
    EXPECT_EQ(v->owner, nullptr);
    // the slot comes back first
    EXPECT_EQ(user.allocateVoice(0, nullptr), v);
}

TEST_F(Voices, FullPoolStealsTheQuietestVoiceOfAnyPatchNewestOfEquals)
{
    pool.effectiveCap = 16;
    TestUser a(&patch), b(&other);
    for (int i = 0; i < 16; ++i)
        (i % 2 ? a : b).play(i, i == 5 ? 0.1f : 1.0f);
    ASSERT_EQ(pool.activeCount(), 16);

    N4Voice* v = a.play(100, 2.0f);
    EXPECT_EQ(pool.activeCount(), 16);
    EXPECT_EQ(a.ownVoiceCount(), 8); // gave note 5 up, took the new one
    for (int n : a.notes())
        EXPECT_NE(n, 5);
    EXPECT_EQ(v->owner, &a);

    // all equal now except the new one: the most recently started (a's 15) loses
    N4Voice* w = b.play(101, 1.0f);
    for (int n : a.notes())
        EXPECT_NE(n, 15);
    EXPECT_EQ(a.ownVoiceCount(), 7);
    EXPECT_EQ(b.ownVoiceCount(), 9);
    EXPECT_EQ(patch.voiceCount + other.voiceCount, 16);
    EXPECT_EQ(patchListLength(patch) + patchListLength(other), 16);
    EXPECT_EQ(w->state, 4);
}

TEST_F(Voices, MuteGroupKeepsItsNewestVoicesAndSkipsFreshOnes)
{
    patch.muteGroupPoly[3] = 1;
    TestUser user(&patch);
    N4Voice* first = user.play(60, 0.5f, 3);
    user.play(62, 0.5f, 0); // other group untouched
    user.play(64, 0.5f, 3);
    ASSERT_EQ(user.released.size(), 1u);
    EXPECT_EQ(user.released[0], first);
    EXPECT_EQ(user.notes(), (std::vector<int>{64, 62}));

    // polyphony 2: one older voice stays besides the new one
    patch.muteGroupPoly[3] = 2;
    user.released.clear();
    user.play(65, 0.5f, 3);
    EXPECT_TRUE(user.released.empty());
    user.play(67, 0.5f, 3);
    ASSERT_EQ(user.released.size(), 1u);
    EXPECT_EQ(user.notes(), (std::vector<int>{67, 65, 62}));

    // voices handed out in the same block (priority untouched) are never chosen
    user.released.clear();
    user.allocateVoice(3, nullptr);
    user.allocateVoice(3, nullptr);
    EXPECT_EQ(user.released.size(), 1u); // 65 goes; the fresh one stays
    EXPECT_EQ(user.ownVoiceCount(), 4);
}

TEST_F(Voices, OwnCapReleasesThePreviousVoiceWithItsReport)
{
    TestUser user(&patch, /*fades*/ true);
    user.setMaxVoices(1);
    N4Voice* first = user.play(60, 0.3f);
    first->report[0] = 1.5f;
    first->report[1] = -2.0f;
    float report[2] = {0.0f, 0.0f};
    user.play(62, 0.3f, 0, report);
    ASSERT_EQ(user.released.size(), 1u);
    EXPECT_EQ(user.released[0], first);
    EXPECT_FLOAT_EQ(report[0], 1.5f);
    EXPECT_FLOAT_EQ(report[1], -2.0f);
    EXPECT_EQ(first->state, 0); // still fading in the list
    EXPECT_EQ(user.ownVoiceCount(), 2);

    // with the base release the victim goes at once
    TestUser plain(&other);
    plain.setMaxVoices(2);
    plain.play(1, 0.9f);
    plain.play(2, 0.2f);
    plain.play(3, 0.5f); // the older, quieter sounding voice goes
    EXPECT_EQ(plain.notes(), (std::vector<int>{3, 1}));
    EXPECT_EQ(plain.ownVoiceCount(), 2);
}

TEST_F(Voices, PatchCapWeighsOlderVoices)
{
    patch.maxPolyphony = 3;
    TestUser user(&patch);
    user.play(1, 0.3f); // oldest: score 1.2
    user.play(2, 0.4f); // score 1.4
    user.play(3, 0.5f); // newest older: score 0.5
    user.play(4, 0.9f);
    EXPECT_EQ(user.notes(), (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(patch.voiceCount, 3);

    // a voice that is already ending is skipped
    TestUser fading(&other, true);
    other.maxPolyphony = 2;
    N4Voice* a = fading.play(10, -5.0f);
    fading.play(11, 0.5f);
    a->state = 0; // quietest by far, but already ending
    fading.play(12, 0.5f);
    ASSERT_EQ(fading.released.size(), 1u);
    EXPECT_EQ(fading.released[0]->note, 11);
}

TEST_F(Voices, RemoveFreeAndStopAll)
{
    TestUser a(&patch), b(&other);
    N4Voice* va = a.play(1, 0.5f);
    N4Voice* vb = b.play(2, 0.5f);
    EXPECT_EQ(a.removeVoice(vb), nullptr); // not a's voice
    EXPECT_EQ(b.ownVoiceCount(), 1);
    EXPECT_EQ(a.removeVoice(va), va);
    EXPECT_EQ(a.ownVoiceCount(), 0);
    EXPECT_EQ(patch.voiceCount, 0);
    EXPECT_EQ(pool.activeCount(), 2); // slot not given back by remove
    pool.freeVoice(va);
    pool.freeVoice(va); // twice changes nothing
    EXPECT_EQ(pool.activeCount(), 1);

    for (int i = 0; i < 40; ++i)
        (i % 2 ? a : b).play(i, 0.5f);
    pool.stopAllVoices();
    EXPECT_EQ(pool.activeCount(), 0);
    EXPECT_EQ(a.ownVoiceCount(), 0);
    EXPECT_EQ(b.ownVoiceCount(), 0);
    EXPECT_EQ(patch.voiceCount + other.voiceCount, 0);
    EXPECT_EQ(pool.activeList(), nullptr);

    b.play(1, 0.5f);
    b.play(2, 0.5f);
    b.freeAllVoices();
    EXPECT_EQ(pool.activeCount(), 0);
    EXPECT_EQ(other.voiceList, nullptr);
}

TEST_F(Voices, UnboundUserGetsNoVoice)
{
    TestUser user(nullptr);
    EXPECT_EQ(user.allocateVoice(0, nullptr), nullptr);
    EXPECT_EQ(user.ownVoiceCount(), 0);
}

struct BigVoice : N4Voice {
    float data[100];
    int marker;
};
struct HugeVoice : N4Voice {
    float data[4096];
};

TEST_F(Voices, BecomeKeepsBookkeepingAndChecksTheSize)
{
    TestUser user(&patch);
    N4Voice* v = user.play(64, 0.25f, 0);
    BigVoice* big = v->become<BigVoice>();
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(static_cast<N4Voice*>(big), v);
    EXPECT_EQ(big->note, 64);
    EXPECT_EQ(big->owner, &user);
    EXPECT_EQ(big->marker, 0);
    EXPECT_EQ(big->nextOfPatch, nullptr);
    EXPECT_EQ(patch.voiceList, v);
    const std::size_t saved = N4VoiceManager::voiceSize();
    // 16 KB does not fit in 2 KB slots (the process's size may be larger once the
    // engine's instruments were supplied, so the small pool is built here).
    N4VoiceManager::setVoiceSize(2048);
    auto smallPool = std::make_unique<N4VoiceManager>();
    N4VoiceManager::setVoiceSize(saved);
    EXPECT_EQ(smallPool->voiceAt(5)->become<HugeVoice>(), nullptr);
    if (v->capacity() < sizeof(HugeVoice)) {
        EXPECT_EQ(v->become<HugeVoice>(), nullptr);
    }

    N4VoiceManager::setVoiceSize(sizeof(HugeVoice));
    auto bigPool = std::make_unique<N4VoiceManager>();
    N4VoiceManager::setVoiceSize(saved);
    EXPECT_GE(bigPool->voiceStride(), sizeof(HugeVoice));
    EXPECT_NE(bigPool->voiceAt(1023)->become<HugeVoice>(), nullptr);
}

// ---------------------------------------------------------------- HeldNoteStack

N4Event key(int note)
{
    return N4Event::noteOn(static_cast<std::uint8_t>(note), 100, 1.0f);
}

TEST(HeldNoteStack, PrioritiesDecideWhatSounds)
{
    struct Case {
        int mode;
        std::vector<int> presses;
        std::vector<bool> sounds;
        int release;
        int fallback; // -1 none
    };
    const Case cases[] = {
        {HeldNoteStack::kLast, {60, 64, 67}, {true, true, true}, 67, 64},
        {HeldNoteStack::kFirst, {60, 64, 67}, {true, false, false}, 67, 60},
        {HeldNoteStack::kLowest, {67, 60, 64}, {true, true, false}, 60, 64},
        {HeldNoteStack::kHighest, {60, 67, 64}, {true, true, false}, 67, 64},
        {HeldNoteStack::kLast, {60}, {true}, 60, -1},
    };
    for (const Case& c : cases) {
        HeldNoteStack s;
        s.mode = c.mode;
        for (size_t i = 0; i < c.presses.size(); ++i)
            EXPECT_EQ(s.push(key(c.presses[i])), c.sounds[i]) << "mode " << c.mode << " press " << i;
        const N4Event* e = s.pop(c.release);
        EXPECT_EQ(e ? e->data1 : -1, c.fallback) << "mode " << c.mode;
    }
}

TEST(HeldNoteStack, RepeatsMoveToTheTopAndTheSeventeenthDropsTheOldest)
{
    HeldNoteStack s;
    for (int n = 0; n < 17; ++n)
        s.push(key(40 + n));
    EXPECT_EQ(s.count, 16);
    EXPECT_EQ(s.entries[0].data1, 41);
    s.push(key(45)); // held again: moves to the newest place
    EXPECT_EQ(s.count, 16);
    EXPECT_EQ(s.entries[15].data1, 45);
    s.remove(45);
    EXPECT_EQ(s.count, 15);
    s.mode = HeldNoteStack::kLowest;
    const N4Event* e = s.pop(99); // nothing to remove: the lowest held note sounds
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data1, 41);
}

} // namespace
