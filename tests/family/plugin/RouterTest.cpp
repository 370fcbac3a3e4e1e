// The Router's flat parameter space, the editor gestures it turns into host automation,
// description changes, automation states and the editor lock.
#include <gtest/gtest.h>

#include <QMetaObject>

#include <limits>
#include <thread>
#include <vector>

#include "PluginTestSupport.h"
#include "family/plugin/Router.h"
#include "framework/N4ObserverChain.h"
#include "platform/audio_thread.h"

using plugintest::MockDispatcher;
using plugintest::MockHost;
using plugintest::TestDSP;

namespace {

zqParameterInfo extraRow(int index)
{
    return zqParameterInfo{index, "Extra", 0, 0.0f, "Extra", nullptr, nullptr, 0, nullptr};
}

float doubleIt(float v)
{
    return v * 2.0f;
}
float halveIt(float v)
{
    return v * 0.5f;
}

struct RouterFixture : ::testing::Test {
    RouterFixture()
    {
        router = new Router(&host);
        dsp = new TestDSP;
        dsp->destroyed = &dspDestroyed;
        router->setDSP(dsp);
        router->setAutomation(&host);
        dsp->ensureObserverChain()->add(router);
        host.router = router;
    }
    ~RouterFixture() override
    {
        if (router)
            router->release();
    }

    MockHost host;
    MockDispatcher dispatcher; // outlives the Router, which may call it as it goes
    Router* router;
    TestDSP* dsp;
    TestDSP other; // a DSP behind extra parameters
    bool dspDestroyed = false;
};

} // namespace

TEST_F(RouterFixture, FlatSpaceIsTheDspsPublishedRowsThenTheExtras)
{
    RouterValueConverter conv;
    conv.toTarget = halveIt;
    conv.fromTarget = doubleIt;
    router->addExtraParameter(new RouterExtraParameter(extraRow(4), other.asDSPInterface(), 1, conv));
    router->addExtraParameter(new RouterExtraParameter(extraRow(5), other.asDSPInterface(), 3));

    EXPECT_EQ(router->getParameterCount(false), TestDSP::kPublished + 2);
    EXPECT_EQ(router->getParameterCount(true), TestDSP::kTotal + 2);

    // Own parameters pass straight through.
    router->setParameter(1, 0.75f);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.75f);
    EXPECT_EQ(router->getParameterInfo(1), dsp->getParameterInfo(1));

    // Extras go through their converter both ways.
    router->setParameter(4, 0.8f);
    EXPECT_FLOAT_EQ(other.getParameter(1), 0.4f);
    EXPECT_FLOAT_EQ(router->getParameter(4), 0.8f);
    router->setParameter(5, 0.3f);
    EXPECT_FLOAT_EQ(other.getParameter(3), 0.3f);
    EXPECT_STREQ(router->getParameterInfo(5)->key, "Extra");

    // Beyond the end: ignored, 0, none; extras are automatable, no modulation.
    router->setParameter(6, 0.9f);
    EXPECT_EQ(router->getParameter(6), 0.0f);
    EXPECT_EQ(router->getParameterInfo(6), nullptr);
    EXPECT_TRUE(router->isParameterAutomatable(5));
    std::int32_t present = 1;
    EXPECT_EQ(router->getParameterModulation(5, &present), 0.0f);
    EXPECT_EQ(present, 0);

    struct Case {
        zelPlugin::IDSPInterface* dsp;
        int index;
        int flat;
    };
    TestDSP stranger;
    const Case cases[] = {
        {dsp, 0, 0}, {dsp, 3, 3},
        {dsp, 4, -1}, // the hidden row is not published
        {dsp, -1, -1},  {other.asDSPInterface(), 1, 4}, {other.asDSPInterface(), 3, 5},
        {other.asDSPInterface(), 2, -1}, {stranger.asDSPInterface(), 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(router->flatIndex(c.dsp, c.index), c.flat) << c.index;
    zqDSP::zqParameter p(other.asDSPInterface(), 3);
    EXPECT_EQ(router->flatIndexOfParameter(p), 5);
}

TEST_F(RouterFixture, GesturesBecomeHostEditsOnlyForKnownParameters)
{
    dsp->childDsp = other.asDSPInterface();
    dsp->childFlat = 100;
    TestDSP stranger;
    auto* extra = new RouterExtraParameter(extraRow(4), stranger.asDSPInterface(), 2);
    router->addExtraParameter(extra);

    // Through the slots' own signatures, as the dispatcher connects them.
    const QMetaObject* mo = router->metaObject();
    ASSERT_GE(mo->indexOfSlot("touchParameter(zelPlugin::IDSPInterface*,long)"), 0);
    ASSERT_GE(mo->indexOfSlot("editParameter(zelPlugin::IDSPInterface*,long,float)"), 0);
    ASSERT_GE(mo->indexOfSlot("releaseParameter(zelPlugin::IDSPInterface*,long)"), 0);
    zelPlugin::IDSPInterface* own = dsp->asDSPInterface();
    QMetaObject::invokeMethod(router, "touchParameter", Q_ARG(zelPlugin::IDSPInterface*, own), Q_ARG(long, 2));
    QMetaObject::invokeMethod(router, "editParameter", Q_ARG(zelPlugin::IDSPInterface*, own), Q_ARG(long, 2),
                              Q_ARG(float, 0.6f));
    QMetaObject::invokeMethod(router, "releaseParameter", Q_ARG(zelPlugin::IDSPInterface*, own), Q_ARG(long, 2));

    // A child DSP's parameter: the DSP's childToFlatIndex names it.
    router->touchParameter(other.asDSPInterface(), 7);
    // An extra parameter: its touched flag follows the gesture.
    router->touchParameter(stranger.asDSPInterface(), 2);
    EXPECT_TRUE(extra->touched());
    router->releaseParameter(stranger.asDSPInterface(), 2);
    EXPECT_FALSE(extra->touched());
    // Unknown DSP, unknown extra index, hidden own row without a child mapping: nothing.
    TestDSP unknown;
    router->touchParameter(unknown.asDSPInterface(), 0);
    router->editParameter(stranger.asDSPInterface(), 3, 0.1f);

    ASSERT_EQ(host.calls.size(), 6u);
    const char* what[] = {"begin", "perform", "end", "begin", "begin", "end"};
    const int index[] = {2, 2, 2, 107, 4, 4};
    for (std::size_t i = 0; i < host.calls.size(); ++i) {
        EXPECT_EQ(host.calls[i].what, what[i]) << i;
        EXPECT_EQ(host.calls[i].index, index[i]) << i;
    }
    EXPECT_FLOAT_EQ(host.calls[1].value, 0.6f);
    // The Router does not set the value itself: the host adapter does.
    EXPECT_FLOAT_EQ(dsp->getParameter(2), 0.0f);

    // Without an automation interface nothing is sent.
    router->setAutomation(nullptr);
    router->touchParameter(own, 1);
    EXPECT_EQ(host.calls.size(), 6u);
}

// An instance that goes while a control is held: the Router asks the editor to close its
// gestures first, while its DSP (through which the ends reach the host) is still there.
TEST_F(RouterFixture, GoingItEndsTheEditorsGesturesBeforeItReleasesItsDsp)
{
    router->setDispatcher(&dispatcher);
    bool dspAliveThen = false;
    dispatcher.onEndGestures = [&] {
        dspAliveThen = !dspDestroyed;
        router->releaseParameter(dsp->asDSPInterface(), 2);
    };
    router->touchParameter(dsp->asDSPInterface(), 2);
    router->release();
    router = nullptr;
    EXPECT_EQ(dispatcher.gestureEnds, 1);
    EXPECT_TRUE(dspAliveThen);
    EXPECT_TRUE(dspDestroyed);
    ASSERT_EQ(host.callsOf("begin").size(), 1u);
    ASSERT_EQ(host.callsOf("end").size(), 1u);
    EXPECT_EQ(host.callsOf("end")[0].index, 2);
}

TEST_F(RouterFixture, AutomationStatesGrowOnDemandAndReachTheEditor)
{
    router->addExtraParameter(new RouterExtraParameter(extraRow(4), other.asDSPInterface(), 3));

    router->setAutomationState(10, 2);
    ASSERT_EQ(router->automationStates().size(), 11u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(router->automationStates()[static_cast<std::size_t>(i)], -1);
    EXPECT_TRUE(dispatcher.pushes.empty());

    router->setDispatcher(&dispatcher);
    router->setAutomationState(1, 3);
    router->setAutomationState(4, 1); // the extra: pushed with its own DSP and index
    ASSERT_EQ(dispatcher.pushes.size(), 2u);
    EXPECT_EQ(dispatcher.pushes[0].dsp, dsp->asDSPInterface());
    EXPECT_EQ(dispatcher.pushes[0].index, 1);
    EXPECT_EQ(dispatcher.pushes[1].dsp, other.asDSPInterface());
    EXPECT_EQ(dispatcher.pushes[1].index, 3);
    EXPECT_EQ(dispatcher.pushes[1].state, 1);

    dispatcher.pushes.clear();
    router->resendAutomationState(dsp->asDSPInterface(), 1);
    router->resendAutomationState(other.asDSPInterface(), 2); // not published: nothing
    ASSERT_EQ(dispatcher.pushes.size(), 1u);
    EXPECT_EQ(dispatcher.pushes[0].state, 3);

    dispatcher.pushes.clear();
    router->resetAutomationLightsFromCache();
    EXPECT_EQ(dispatcher.pushes.size(), 5u); // flat 0..3 and the extra; 5..10 have no parameter
}

namespace {

// Reports a description change while it is being prepared.
class ChattyDSP : public TestDSP {
public:
    bool prepare(zqStreamInfo* info) override
    {
        notifyObservers(zqObserver::kParameterChanged, 1, 0.0f);
        return zqDSP::prepare(info);
    }
};

} // namespace

TEST(RouterNotify, DescriptionChangesReachTheHostExceptWhilePreparing)
{
    MockHost host;
    auto* router = new Router(&host);
    auto* dsp = new ChattyDSP;
    router->setDSP(dsp);
    dsp->ensureObserverChain()->add(router);

    zqStreamInfo info;
    router->setStreamInfo(&info);
    EXPECT_TRUE(host.calls.empty());

    dsp->notifyObservers(zqObserver::kParameterChanged, 3, 0.0f);
    dsp->notifyObservers(zqObserver::kParameterValue, 3, 0.5f); // values are not passed on
    dsp->notifyObservers(zqObserver::kParameterChanged, 4, 0.0f); // hidden row: no flat index
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].what, "event");
    EXPECT_EQ(host.calls[0].index, 3);
    EXPECT_EQ(host.calls[0].sender, static_cast<const void*>(router->asDSPInterface()));
    router->release();
}

TEST_F(RouterFixture, EditorLockSwitchesTheDispatcherAndNeverReachesTheDsp)
{
    const std::uint8_t lock = 1, unlock = 0;
    EXPECT_FALSE(router->setData('elck', &lock, 1)); // no dispatcher: nothing
    router->setDispatcher(&dispatcher);
    EXPECT_FALSE(router->setData('elck', &lock, 1));
    EXPECT_FALSE(dispatcher.notifying);
    EXPECT_FALSE(router->setData('elck', &unlock, 1));
    EXPECT_TRUE(dispatcher.notifying);
    router->setData('elck', &lock, 1);
    EXPECT_FALSE(router->setData('elck', nullptr, 0)); // no data unlocks as well
    EXPECT_TRUE(dispatcher.notifying);
    EXPECT_EQ(dispatcher.enables, 2);
    EXPECT_TRUE(dsp->dataCalls.empty());

    // Every other code is the DSP's.
    EXPECT_TRUE(router->setData('abcd', &lock, 1));
    ASSERT_EQ(dsp->dataCalls.size(), 1u);
    EXPECT_EQ(dsp->dataCalls[0].code, 'abcd');
}

TEST_F(RouterFixture, ResendAndCompareLightReportToTheHostParent)
{
    router->addExtraParameter(new RouterExtraParameter(extraRow(4), other.asDSPInterface(), 0));
    other.setParameter(0, 0.125f);
    dsp->setParameter(3, 0.5f);
    host.router = nullptr;

    router->resendParameters();
    ASSERT_EQ(host.calls.size(), 5u);
    EXPECT_EQ(host.calls[3].index, 3);
    EXPECT_FLOAT_EQ(host.calls[3].value, 0.5f);
    EXPECT_EQ(host.calls[4].index, 4);
    EXPECT_FLOAT_EQ(host.calls[4].value, 0.125f);

    host.calls.clear();
    router->activateCompareLight();
    router->onSomeValueChanged(dsp->asDSPInterface(), 2); // a real index: nothing
    router->onSomeValueChanged(dsp->asDSPInterface(), -1);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].index, -1);
    EXPECT_EQ(host.calls[0].sender, nullptr);
}

TEST_F(RouterFixture, MidiAndIdleForwardAndReleaseDeletesTheDsp)
{
    const std::uint8_t note[3] = {0x90, 60, 100};
    EXPECT_TRUE(router->midiIn(note, 0, true));
    ASSERT_EQ(dsp->midiEvents.size(), 1u);
    router->idle();
    static_cast<zqObserver*>(router)->idle();
    EXPECT_EQ(dsp->idleCalls, 2);
    std::int32_t size = 5;
    EXPECT_EQ(router->getMidiOutput(0, 64, &size, nullptr), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(router->acceptsAnyThread());

    // Replacing the DSP releases the old one.
    auto* next = new TestDSP;
    router->setDSP(next);
    EXPECT_TRUE(dspDestroyed);
}

// While the host may process, a value set off the audio thread waits in the Router:
// getParameter answers it at once, the DSP gets it when the next block starts, and the
// latest of several sets wins. The DSP's observers (the editor) learn of it at once, from
// the chain's idle when it was set on another thread, with no block processed. Sets on the
// audio thread go straight through; once processing stops, what still waits is applied.
TEST_F(RouterFixture, ValuesSetOffTheAudioThreadAreHandedOverAtTheNextBlock)
{
    struct Seen : zqObserver {
        void notify(zqDSP*, int type, int index, float value, void*, int) override
        {
            if (type == kParameterValue)
                values.push_back({index, value});
        }
        std::vector<std::pair<int, float>> values;
    } seen;
    router->addExtraParameter(new RouterExtraParameter(extraRow(4), other.asDSPInterface(), 1));
    dsp->setParameter(1, 0.1f);
    const float otherBefore = other.getParameter(1);
    const std::int32_t on = 1, off = 0;
    router->setData(zelPlugin::kDataAudioActive, &on, sizeof on);
    dsp->ensureObserverChain()->add(&seen);

    std::thread([this] { router->setParameter(1, 0.6f); }).join(); // the host's other thread
    EXPECT_TRUE(seen.values.empty());
    dsp->ensureObserverChain()->idle();
    EXPECT_EQ(seen.values, (std::vector<std::pair<int, float>>{{1, 0.6f}}));
    router->setParameter(1, 0.7f);
    EXPECT_EQ(seen.values, (std::vector<std::pair<int, float>>{{1, 0.6f}, {1, 0.7f}})); // here at once
    dsp->ensureObserverChain()->remove(&seen);
    router->setParameter(4, 0.3f);
    EXPECT_FLOAT_EQ(router->getParameter(1), 0.7f);
    EXPECT_FLOAT_EQ(router->getParameter(4), 0.3f);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.1f);
    EXPECT_FLOAT_EQ(other.getParameter(1), otherBefore);

    float left[8] = {}, right[8] = {};
    float* outs[2] = {left, right};
    std::uint32_t flags = 0;
    router->process(nullptr, outs, 8, &flags, 0);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.7f);
    EXPECT_FLOAT_EQ(other.getParameter(1), 0.3f);
    EXPECT_FLOAT_EQ(router->getParameter(1), 0.7f);

    {
        plat::AudioThreadScope audio; // host automation inside a block
        router->setParameter(2, 0.25f);
        EXPECT_FLOAT_EQ(dsp->getParameter(2), 0.25f);
    }

    router->setParameter(2, 0.9f);
    EXPECT_FLOAT_EQ(dsp->getParameter(2), 0.25f);
    router->setData(zelPlugin::kDataAudioActive, &off, sizeof off);
    EXPECT_FLOAT_EQ(dsp->getParameter(2), 0.9f);
    router->setParameter(2, 0.4f);
    EXPECT_FLOAT_EQ(dsp->getParameter(2), 0.4f);
}

// A host's value reaches the DSP and the extras limited to 0..1; a non-finite one is
// refused, directly and while values are handed over to the next block.
TEST_F(RouterFixture, HostValuesAreLimitedAndNonFiniteOnesRefused)
{
    router->addExtraParameter(new RouterExtraParameter(extraRow(4), other.asDSPInterface(), 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value, expected;
    } cases[] = {{0.4f, 0.4f}, {nan, 0.4f}, {inf, 0.4f}, {-inf, 0.4f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {1e30f, 1.0f}};
    for (const auto& c : cases) {
        router->setParameter(1, c.value);
        router->setParameter(4, c.value);
        EXPECT_FLOAT_EQ(dsp->getParameter(1), c.expected) << c.value;
        EXPECT_FLOAT_EQ(other.getParameter(1), c.expected) << c.value;
    }
    const std::int32_t on = 1;
    router->setData(zelPlugin::kDataAudioActive, &on, sizeof on);
    router->setParameter(1, 0.2f);
    router->setParameter(1, nan);
    router->setParameter(4, 5.0f);
    EXPECT_FLOAT_EQ(router->getParameter(1), 0.2f);
    EXPECT_FLOAT_EQ(router->getParameter(4), 1.0f);
    float left[8] = {}, right[8] = {};
    float* outs[2] = {left, right};
    std::uint32_t flags = 0;
    router->process(nullptr, outs, 8, &flags, 0);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.2f);
    EXPECT_FLOAT_EQ(other.getParameter(1), 1.0f);
}
