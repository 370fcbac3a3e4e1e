/*
 * Drives an audio effect base class the way a host would, through a small subclass that declares
 * its buses in the constructor. The tests query buses, change speaker arrangements, set up
 * processing and run the initialize and terminate cycle, checking both the result code and the
 * state left behind by a refused call. Each test builds its own effect; the one thing they share
 * is a destruction counter, which the lifetime test resets before use.
 */
#include "platform/vst3/audioeffect.h"

#include <gtest/gtest.h>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

int gDestroyed = 0;

class Effect : public AudioEffect
{
public:
    Effect()
    {
        // Indexes count separately per media type and direction, in call order: In2 becomes audio
        // input 1, while Events is event input 0.
        addAudioInput(STR16("In1"), SpeakerArr::kStereo);
        addAudioInput(STR16("In2"), SpeakerArr::kStereo);
        addAudioOutput(STR16("Out"), SpeakerArr::kStereo);
        addEventInput(STR16("Events"), 16);
    }
    ~Effect() override { ++gDestroyed; }
};

TEST(AudioEffect, DeclaredBusesAreVisibleThroughTheComponent)
{
    // Passing false makes the pointer adopt the reference that new starts with; adding another
    // would keep the effect from being deleted at the end of the test.
    IPtr<Effect> fx(new Effect, false);
    EXPECT_EQ(fx->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(fx->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(fx->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(fx->getBusCount(kEvent, kOutput), 0);

    BusInfo info{};
    ASSERT_EQ(fx->getBusInfo(kAudio, kInput, 1, info), kResultOk);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(std::u16string(info.name), u"In2");
    ASSERT_EQ(fx->getBusInfo(kEvent, kInput, 0, info), kResultOk);
    // For an event bus the channel count is the 16 given to addEventInput, not a speaker count.
    EXPECT_EQ(info.channelCount, 16);

    EXPECT_NE(fx->getAudioOutput(0), nullptr);
    EXPECT_EQ(fx->getAudioOutput(1), nullptr);
    EXPECT_EQ(fx->getEventInput(-1), nullptr);
    EXPECT_EQ(fx->getEventOutput(0), nullptr);
}

TEST(AudioEffect, BusArrangementsAreTakenOnlyForTheDeclaredBusCounts)
{
    IPtr<Effect> fx(new Effect, false);
    SpeakerArrangement monoIns[2] = {SpeakerArr::kMono, SpeakerArr::kMono};
    SpeakerArrangement monoOut[1] = {SpeakerArr::kMono};

    // One input too few: refused, nothing changes.
    EXPECT_EQ(fx->setBusArrangements(monoIns, 1, monoOut, 1), kResultFalse);
    SpeakerArrangement arr = 0;
    ASSERT_EQ(fx->getBusArrangement(kInput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kStereo);

    // Both counts match the declaration, so the change is taken, and the channel count reported
    // for In2 drops from 2 to 1 with it.
    EXPECT_EQ(fx->setBusArrangements(monoIns, 2, monoOut, 1), kResultTrue);
    ASSERT_EQ(fx->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kMono);
    BusInfo info{};
    fx->getBusInfo(kAudio, kInput, 1, info);
    EXPECT_EQ(info.channelCount, 1);

    // A null array with a nonzero count, or a negative count, is an invalid argument, unlike the
    // plain kResultFalse for a wrong bus count.
    EXPECT_EQ(fx->setBusArrangements(nullptr, 2, monoOut, 1), kInvalidArgument);
    EXPECT_EQ(fx->setBusArrangements(monoIns, -1, monoOut, 1), kInvalidArgument);
    EXPECT_EQ(fx->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
    EXPECT_EQ(fx->getBusArrangement(kInput, -1, arr), kInvalidArgument);
}

TEST(AudioEffect, ProcessingSetupAcceptsOnly32BitSamples)
{
    IPtr<Effect> fx(new Effect, false);
    EXPECT_EQ(fx->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(fx->canProcessSampleSize(kSample64), kResultFalse);

    ProcessSetup good{kOffline, kSample32, 256, 96000.0};
    EXPECT_EQ(fx->setupProcessing(good), kResultOk);
    // Mode, block size and rate all differ from the accepted setup, so a refused call that
    // overwrote one of them would show up below.
    ProcessSetup bad{kRealtime, kSample64, 64, 22050.0};
    EXPECT_EQ(fx->setupProcessing(bad), kResultFalse);
    EXPECT_EQ(fx->getProcessSetup().sampleRate, 96000.0);
    EXPECT_EQ(fx->getProcessSetup().maxSamplesPerBlock, 256);
    EXPECT_EQ(fx->getProcessSetup().processMode, kOffline);

    EXPECT_EQ(fx->getLatencySamples(), 0u);
    EXPECT_EQ(fx->getTailSamples(), kNoTail);
    EXPECT_EQ(fx->getProcessContextRequirements(), 0u);
    EXPECT_EQ(fx->setProcessing(true), kNotImplemented);
}

TEST(AudioEffect, AnswersItsInterfacesAndIsDeletedByTheLastRelease)
{
    gDestroyed = 0;
    auto* fx = new Effect;
    void* obj = nullptr;
    for (const FUID* iid : {&IAudioProcessor::iid, &IProcessContextRequirements::iid, &IComponent::iid,
                            &IPluginBase::iid, &IConnectionPoint::iid, &FUnknown::iid}) {
        obj = nullptr;
        ASSERT_EQ(fx->queryInterface(iid->toTUID(), &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // Gives back the reference the query added, so the count returns to the one held by fx and
        // the final release can reach zero.
        static_cast<FUnknown*>(obj)->release();
    }
    EXPECT_EQ(fx->queryInterface(IPluginFactory::iid.toTUID(), &obj), kNoInterface);
    EXPECT_EQ(gDestroyed, 0);
    fx->release();
    EXPECT_EQ(gDestroyed, 1);
}

TEST(AudioEffect, TerminateAfterInitializeAllowsANewInitialize)
{
    IPtr<Effect> fx(new Effect, false);
    IPtr<FUnknown> context(new FObject, false);
    EXPECT_EQ(fx->initialize(context), kResultOk);
    EXPECT_EQ(fx->initialize(context), kResultFalse);   // already holds a context
    // Terminate drops the held context, which is what lets the same object be initialized a second
    // time.
    EXPECT_EQ(fx->terminate(), kResultOk);
    EXPECT_EQ(fx->initialize(context), kResultOk);
    fx->terminate();
}

} // namespace
