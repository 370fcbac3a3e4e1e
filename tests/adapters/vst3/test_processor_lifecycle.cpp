// Processor creation, initialize and terminate, pairing with controllers, buses, the
// timer and the hand-over of DSP edits to the UI thread.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>

#include "vst3_fakes.h"

using namespace vst3test;

namespace {

using ProcessorLifecycle = Vst3Fixture;

std::string busName(ZelVstProcess* p, MediaType type, BusDirection dir, int32 index)
{
    BusInfo info{};
    if (p->getBusInfo(type, dir, index, info) != kResultTrue)
        return "<none>";
    return plat::utf16ToUtf8(reinterpret_cast<const char16_t*>(info.name));
}

} // namespace

// One processor object runs the whole cycle twice, so whatever terminate leaves behind would show
// up in the second round: a second live plug-in object, a leftover timer or an init object that
// did not go.
TEST_F(ProcessorLifecycle, LoadProcessUnloadTwice)
{
    auto* p = new ZelVstProcess;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(p->initialize(host), kResultOk) << round;
        // The assertion has to stop the test here, because live()[0] is indexed below and would
        // read past an empty list.
        ASSERT_EQ(TestPlugin::live().size(), 1u);
        EXPECT_EQ(TestInit::liveCount(), 1);
        EXPECT_NE(p->getTimerId(), 0u);
        EXPECT_EQ(p->getStreamInfo()->getMaxBlockSize(), 1536);

        Block b(3000);
        EXPECT_EQ(p->process(b.prepare()), kResultOk);
        // 3000 frames are handed to the DSP as 1024 + 1024 + 952. Frame 2999 is the last one of
        // the third piece, so the value checked there also shows that the output position moved on
        // with the pieces.
        EXPECT_EQ(TestPlugin::live()[0]->dsp->pieces, (std::vector<std::int32_t>{1024, 1024, 952}));
        EXPECT_FLOAT_EQ(b.out[0][2999], 0.25f);

        EXPECT_EQ(p->terminate(), kResultOk);
        EXPECT_TRUE(TestPlugin::live().empty());
        EXPECT_EQ(TestInit::liveCount(), 0); // the last processor took the init object with it
        EXPECT_EQ(plat::activeTimerCount(), 0);
    }
    // Processing after terminate leaves silence instead of touching released objects.
    Block b(64);
    EXPECT_EQ(p->process(b.prepare()), kResultOk);
    EXPECT_FLOAT_EQ(b.out[0][0], 0.f);
    p->release();
}

// The state is recorded before the second call and compared after it. The timer count would catch
// an additional timer, and the unchanged id would catch one that was stopped and replaced, which
// the count alone would miss.
TEST_F(ProcessorLifecycle, SecondInitializeIsRefusedBeforeAnySideEffect)
{
    auto* p = new ZelVstProcess;
    ASSERT_EQ(p->initialize(host), kResultOk);
    const uint32 timer = p->getTimerId();
    zelPlugin::CPlugin* plugin = p->getPluginObject();
    const int32 inputs = p->getBusCount(kAudio, kInput);

    EXPECT_EQ(p->initialize(host), kResultFalse);
    EXPECT_EQ(TestPlugin::live().size(), 1u);
    EXPECT_EQ(plat::activeTimerCount(), 1);
    EXPECT_EQ(p->getTimerId(), timer);
    EXPECT_EQ(p->getPluginObject(), plugin);
    EXPECT_EQ(p->getBusCount(kAudio, kInput), inputs);

    p->terminate();
    p->release();
}

TEST_F(ProcessorLifecycle, ReleaseWithoutTerminateLeavesNothingBehind)
{
    auto* p = new ZelVstProcess;
    ASSERT_EQ(p->initialize(host), kResultOk);
    // The id has to be copied now, because release gives up the test's reference and p must not be
    // used afterwards. The registry lookup by this id must then find nothing, or a late tick could
    // be routed to a processor that is gone.
    const uint32 timer = p->getTimerId();
    p->release();
    EXPECT_EQ(plat::activeTimerCount(), 0);
    EXPECT_EQ(ZelVstRegistry::timerTarget(timer), nullptr);
    EXPECT_EQ(TestInit::liveCount(), 0);
}

TEST_F(ProcessorLifecycle, ProcessorsOnlyLookedAtTakeTheInitObjectWithThemWhenNothingRuns)
{
    // A host that creates a processor to read its class and releases it at once.
    auto* looked = new ZelVstProcess;
    // Constructing a processor is enough to create the init object; initialize has not been called
    // at this point.
    EXPECT_EQ(TestInit::liveCount(), 1);
    looked->release();
    EXPECT_EQ(TestInit::liveCount(), 0);

    // Beside a running processor the init object stays.
    auto* running = new ZelVstProcess;
    ASSERT_EQ(running->initialize(host), kResultOk);
    looked = new ZelVstProcess;
    looked->release();
    EXPECT_EQ(TestInit::liveCount(), 1);

    // Initialized again after the init object went, a processor makes a new one.
    running->terminate();
    // The processor object still exists here, so it is the end of its initialized state, not its
    // destruction, that lets the init object go.
    EXPECT_EQ(TestInit::liveCount(), 0);
    ASSERT_EQ(running->initialize(host), kResultOk);
    EXPECT_EQ(TestInit::liveCount(), 1);
    running->terminate();
    running->release();
    EXPECT_EQ(TestInit::liveCount(), 0);
}

TEST_F(ProcessorLifecycle, VendorHooksOfThePluginObjectAreUsedWhenOffered)
{
    // A plug-in object that offers vendor-specific initialization (5001) and parameter
    // properties (5002): the first answers initialize when the host offers its
    // vendor-specific calls, the second answers the VST 2 wrapper's property question.
    struct Hooks : zel::CInterfaceComponent, IZelVstVendorSpecificInitialization, IZelVstParameterProperties {
        // Recording the pointer lets the test tell "not called" (still null) from "called", and
        // check that the host's own vendor interface was passed on.
        tresult initializeVendorSpecific(IVstHostVendorSpecific* h) override
        {
            seenHost = h;
            return answer;
        }
        bool getParameterProperties(int32 index, void*) override
        {
            asked.push_back(index);
            return false;
        }
        tresult answer = kResultOk;
        IVstHostVendorSpecific* seenHost = nullptr;
        std::vector<int32> asked;
    };
    struct VendorHost : TestHost, IVstHostVendorSpecific {
        // The vendor interface is answered here and any other id is left to TestHost. The
        // reference is added before the pointer is handed out, as queryInterface requires; the
        // caller gives it back with release, which the count at the end of the test relies on.
        tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual(iid, IVstHostVendorSpecific::iid)) {
                addRef();
                *obj = static_cast<IVstHostVendorSpecific*>(this);
                return kResultOk;
            }
            return TestHost::queryInterface(iid, obj);
        }
        std::intptr_t PLUGIN_API hostVendorSpecific(int32, std::intptr_t, void*, float) override { return 0; }
        const char* PLUGIN_API getHostVendorString() override { return ""; }
        const char* PLUGIN_API getHostProductString() override { return ""; }
    };
    Hooks hooks;
    // The hooks have to be in the options before an Instance is made, since the plug-in object
    // picks them up from there. The object lives on the stack, so the options are reset at the end
    // of the test to keep no pointer to it.
    options().vendorHooks = &hooks;
    IPtr<VendorHost> vendorHost = owned(new VendorHost);
    {
        // A result other than kResultOk is chosen on purpose: getting it back from the processor
        // shows that the hook's answer is passed through and not replaced by the usual success.
        hooks.answer = kResultFalse;
        Instance inst(static_cast<TestHost*>(vendorHost.get()));
        EXPECT_EQ(inst.processorResult, kResultFalse); // the hook's answer
        EXPECT_EQ(hooks.seenHost, static_cast<IVstHostVendorSpecific*>(vendorHost.get()));
        // Both the index and the answer must pass through unchanged: the hook records 2 and its
        // false is what the caller sees.
        EXPECT_FALSE(inst.controller->getParameterProperties(2, nullptr));
        EXPECT_EQ(hooks.asked, std::vector<int32>{2});
    }
    {
        // A host without vendor-specific calls: the hook is not called.
        hooks.seenHost = nullptr;
        Instance inst(host);
        EXPECT_EQ(inst.processorResult, kResultOk);
        EXPECT_EQ(hooks.seenHost, nullptr);
    }
    // owned() takes over the reference the object is born with, so 1 is the test's own IPtr. The
    // check must come after the inner scope has ended, when the instance has let go of the host.
    EXPECT_EQ(vendorHost->refs.load(), 1u); // every reference the processor took went back
    options().vendorHooks = nullptr;
}

TEST_F(ProcessorLifecycle, MissingPluginInformationCreatesNothing)
{
    // This replaces the registered init object class. It has to happen before the processor is
    // constructed, because construction already creates the init object.
    zel::CFactory<zelPlugin::CInitObject>::registerClass(
        "ZELInitObject", []() -> zelPlugin::CInitObject* { return new zelPlugin::CInitObject(1004); });
    auto* p = new ZelVstProcess;
    EXPECT_EQ(p->initialize(host), kResultFalse);
    EXPECT_TRUE(TestPlugin::live().empty());
    EXPECT_EQ(plat::activeTimerCount(), 0);
    EXPECT_EQ(p->getBusCount(kAudio, kOutput), 0);
    // terminate is called although initialize was refused, so it has to cope with a processor that
    // has no plug-in object and no timer.
    p->terminate();
    p->release();
    // The registration above goes to the class-wide factory and not to this fixture, so the normal
    // test classes are put back before the test ends.
    registerTestClasses();
}

TEST_F(ProcessorLifecycle, TwoInstancesWithOneContextStayApart)
{
    // Held by pointer so that the first instance can be destroyed in the middle of the test while
    // the second one goes on.
    auto a = std::make_unique<Instance>(host);
    auto b = std::make_unique<Instance>(host);
    ASSERT_EQ(a->processorResult, kResultOk);
    ASSERT_EQ(b->controllerResult, kResultOk);

    EXPECT_EQ(a->controller->getPluginObject(), a->processor->getPluginObject());
    EXPECT_EQ(b->controller->getPluginObject(), b->processor->getPluginObject());
    EXPECT_NE(a->processor->getPluginObject(), b->processor->getPluginObject());
    EXPECT_EQ(a->processor->getController(), a->controller);
    EXPECT_EQ(b->processor->getController(), b->controller);
    EXPECT_NE(a->processor->getTimerId(), b->processor->getTimerId());

    // Terminating the first instance keeps the second one whole.
    TestPlugin* second = b->plugin();
    a.reset();
    EXPECT_EQ(TestInit::liveCount(), 1);
    EXPECT_EQ(b->controller->getPluginObject(), second);
    // After the first instance is gone, the second is tried along both paths: an edit from the
    // controller must arrive in its DSP, and one timer tick must give exactly one idle call each
    // for the plug-in and its editor.
    EXPECT_EQ(b->controller->setParamNormalized(0, 0.75), kResultOk);
    EXPECT_FLOAT_EQ(second->dsp->getParameter(0), 0.75f);
    EXPECT_TRUE(plat::tickTimer(b->processor->getTimerId()));
    EXPECT_EQ(second->idles, 1);
    EXPECT_EQ(second->editorIdles, 1);

    b.reset();
    EXPECT_EQ(TestInit::liveCount(), 0);
}

TEST_F(ProcessorLifecycle, InterleavedCreationIsSettledByTheHostsConnection)
{
    // A host that initializes both processors before their controllers: initialize cannot
    // tell the two apart; the connection the host makes pairs them.
    auto* pa = new ZelVstProcess;
    auto* pb = new ZelVstProcess;
    ASSERT_EQ(pa->initialize(host), kResultOk);
    ASSERT_EQ(pb->initialize(host), kResultOk);
    auto* ca = new ZelVstController;
    auto* cb = new ZelVstController;
    ASSERT_EQ(ca->initialize(host), kResultOk);
    ASSERT_EQ(cb->initialize(host), kResultOk);

    // The connection is made in both directions, as a host does it. The casts go through the SDK
    // base class that carries IConnectionPoint, so that the other side receives the pointer of
    // that interface.
    auto connect = [](ZelVstProcess* p, ZelVstController* c) {
        p->connect(static_cast<IConnectionPoint*>(static_cast<EditController*>(c)));
        c->connect(static_cast<IConnectionPoint*>(static_cast<AudioEffect*>(p)));
    };
    connect(pa, ca);
    connect(pb, cb);
    EXPECT_EQ(ca->getPluginObject(), pa->getPluginObject());
    EXPECT_EQ(cb->getPluginObject(), pb->getPluginObject());
    EXPECT_EQ(pa->getController(), ca);
    EXPECT_EQ(pb->getController(), cb);

    // The controllers are taken down while their processors are still alive, so a controller can
    // still reach its plug-in object during terminate.
    for (auto* c : {ca, cb}) {
        c->terminate();
        c->release();
    }
    for (auto* p : {pa, pb}) {
        p->terminate();
        p->release();
    }
}

TEST_F(ProcessorLifecycle, TwoInstancesNeverCross)
{
    // Two instances made in the orders hosts use, under one host context or one each,
    // connected or not: a controller reaches its own processor, or none when nothing tells
    // it which one is its own; it never reaches the other instance.
    enum Order { PairByPair, ProcessorsFirst, ControllersReversed };
    struct Case {
        Order order;
        bool twoContexts;
        bool connected;
        bool ownKnown; // without a connection the creation order or the context tells
    };
    // Three orders, one or two contexts, connected or not: twelve cases. Just two have ownKnown
    // false, those with one shared context, no connection and both processors initialized before
    // the controllers. Then neither context nor order says which processor belongs to which
    // controller.
    const Case cases[] = {
        {PairByPair, false, false, true},           {PairByPair, false, true, true},
        {PairByPair, true, false, true},            {PairByPair, true, true, true},
        {ProcessorsFirst, false, false, false},     {ProcessorsFirst, false, true, true},
        {ProcessorsFirst, true, false, true},       {ProcessorsFirst, true, true, true},
        {ControllersReversed, false, false, false}, {ControllersReversed, false, true, true},
        {ControllersReversed, true, false, true},   {ControllersReversed, true, true, true},
    };
    // A paired controller publishes the DSP parameters plus the MIDI proxy parameters, so this
    // count also shows that the controller has filled its parameter list.
    const int32 published = TestDsp::kParams + ZelVstMidiProxy::kCount;
    for (const Case& c : cases) {
        const std::string what = "order " + std::to_string(c.order) + (c.twoContexts ? ", two contexts" : ", one context") +
                                 (c.connected ? ", connected" : "");
        IPtr<TestHost> second = owned(new TestHost);
        FUnknown* contexts[2] = {host, c.twoContexts ? static_cast<FUnknown*>(second) : host};
        // All four objects are constructed before any is initialized, so the three orders differ
        // in the initialize calls alone.
        ZelVstProcess* p[2] = {new ZelVstProcess, new ZelVstProcess};
        ZelVstController* k[2] = {new ZelVstController, new ZelVstController};
        auto initProcessor = [&](int i) { EXPECT_EQ(p[i]->initialize(contexts[i]), kResultOk) << what; };
        auto initController = [&](int i) { EXPECT_EQ(k[i]->initialize(contexts[i]), kResultOk) << what; };
        switch (c.order) {
        case PairByPair:
            initProcessor(0), initController(0), initProcessor(1), initController(1);
            break;
        case ProcessorsFirst:
            initProcessor(0), initProcessor(1), initController(0), initController(1);
            break;
        case ControllersReversed:
            initProcessor(0), initProcessor(1), initController(1), initController(0);
            break;
        }
        if (c.connected) {
            for (int i = 0; i < 2; ++i) {
                p[i]->connect(static_cast<IConnectionPoint*>(static_cast<EditController*>(k[i])));
                k[i]->connect(static_cast<IConnectionPoint*>(static_cast<AudioEffect*>(p[i])));
            }
        }

        for (int i = 0; i < 2; ++i) {
            const int other = 1 - i;
            zelPlugin::CPlugin* own = p[i]->getPluginObject();
            zelPlugin::CPlugin* reached = k[i]->getPluginObject();
            // These two checks hold in all cases, paired or not. A null pointer passes them as
            // long as the other side does have a plug-in object; reaching the sibling is what must
            // not happen.
            EXPECT_NE(reached, p[other]->getPluginObject()) << what << ", controller " << i;
            EXPECT_NE(p[i]->getController(), k[other]) << what << ", processor " << i;
            if (c.connected || c.ownKnown) {
                EXPECT_EQ(reached, own) << what << ", controller " << i;
                EXPECT_EQ(p[i]->getController(), k[i]) << what << ", processor " << i;
                EXPECT_EQ(k[i]->getParameterCount(), published) << what << ", controller " << i;
            } else {
                // Without a way to tell, a controller may stay unpaired. Should it be paired after
                // all, then it must be with its own processor.
                EXPECT_TRUE(reached == nullptr || reached == own) << what << ", controller " << i;
            }
        }
        // An edit through a controller moves its own instance only.
        const std::array<TestDsp*, 2> dsps = {static_cast<TestPlugin*>(p[0]->getPluginObject())->dsp,
                                              static_cast<TestPlugin*>(p[1]->getPluginObject())->dsp};
        for (int i = 0; i < 2; ++i) {
            // The sibling's value is read again before each edit, because by the second pass it
            // already holds the 0.125 of the first. The two edits use different values, so an edit
            // that lands in the wrong DSP cannot be hidden by an equal value.
            const float before = dsps[1 - i]->getParameter(0);
            k[i]->setParamNormalized(0, i == 0 ? 0.125 : 0.875);
            EXPECT_FLOAT_EQ(dsps[1 - i]->getParameter(0), before) << what << ", edit through controller " << i;
            if (k[i]->getPluginObject()) {
                EXPECT_FLOAT_EQ(dsps[i]->getParameter(0), i == 0 ? 0.125f : 0.875f) << what;
            }
        }

        for (auto* controller : k) {
            controller->terminate();
            controller->release();
        }
        for (auto* processor : p) {
            processor->terminate();
            processor->release();
        }
        // Checked per case, because a processor left in the registry would be carried over into
        // the next case and could change what its controllers find.
        EXPECT_EQ(ZelVstRegistry::processorCount(), 0) << what;
    }
}

// The controller stays initialized while its processor goes through terminate and initialize. It
// has to drop its pointers at the first step and pick up the new objects at the second, without
// being initialized again itself.
TEST_F(ProcessorLifecycle, ProcessorReinitializedUnderALivingController)
{
    Instance inst(host);
    TestPlugin* first = inst.plugin();
    ASSERT_NE(first, nullptr);
    const int32 published = inst.controller->getParameterCount();

    inst.processor->terminate();
    EXPECT_EQ(inst.controller->getDsp(), nullptr); // nothing dangling while it is gone
    ASSERT_EQ(inst.processor->initialize(host), kResultOk);

    TestPlugin* second = inst.plugin();
    // A new object can end up at the address of the freed one, so the controller is compared with
    // the current plug-in; a check that first and second differ would not be reliable.
    EXPECT_EQ(inst.controller->getPluginObject(), second);
    EXPECT_EQ(inst.controller->getDsp(), static_cast<zelPlugin::IDSPInterface*>(second->dsp));
    EXPECT_EQ(inst.controller->getMidiInput(), static_cast<zelPlugin::IMIDIInterface*>(second->midi));
    // The count must be the same as before: meeting the processor again must not add the
    // parameters a second time.
    EXPECT_EQ(inst.controller->getParameterCount(), published);
}

TEST_F(ProcessorLifecycle, BusesOfAPlainAndAnAuxiliaryConfiguration)
{
    {
        Instance inst(host, false);
        ZelVstProcess* p = inst.processor;
        EXPECT_EQ(p->getBusCount(kAudio, kInput), 2);
        EXPECT_EQ(busName(p, kAudio, kInput, 0), "In1");
        EXPECT_EQ(busName(p, kAudio, kInput, 1), "In2");
        EXPECT_EQ(p->getBusCount(kAudio, kOutput), 1);
        EXPECT_EQ(busName(p, kAudio, kOutput, 0), "MainOut1");
        EXPECT_EQ(busName(p, kEvent, kInput, 0), "Event Input");
        BusInfo info{};
        p->getBusInfo(kEvent, kInput, 0, info);
        EXPECT_EQ(info.channelCount, 16);
        // One of these log entries is expected per output channel: one stereo bus gives 2 here,
        // and three stereo buses give 6 in the second half of the test.
        EXPECT_EQ(inst.plugin()->log.count("data auxo 8"), 2);
        EXPECT_EQ(p->getStreamInfo()->getNumOutputs(), 2);

        SpeakerArrangement in[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
        SpeakerArrangement out[1] = {SpeakerArr::kStereo};
        // Two inputs and one output match the buses above and are accepted. Offering one input is
        // refused, and the refusal prints the counts. The capture starts after the accepted call,
        // so the text compared, trailing spaces included, comes from the refused call alone.
        EXPECT_EQ(p->setBusArrangements(in, 2, out, 1), kResultTrue);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(p->setBusArrangements(in, 1, out, 1), kResultFalse);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "numIns 1 1 \nnumOuts 1 1 \n");
    }
    {
        // Backslashes separate the bus names, so this string names three stereo pairs, which makes
        // six output channels. It has to be set before the Instance is made.
        options().auxNames = "Main\\Drums\\A very long bus name";
        Instance inst(host, false);
        ZelVstProcess* p = inst.processor;
        EXPECT_EQ(p->getOutputPairs(), 3);
        EXPECT_EQ(p->getBusCount(kAudio, kOutput), 3);
        EXPECT_EQ(busName(p, kAudio, kOutput, 1), "Drums");
        EXPECT_EQ(busName(p, kAudio, kOutput, 2), "A very long bus"); // 15 characters
        EXPECT_EQ(inst.plugin()->log.count("data auxo 8"), 6);
        EXPECT_EQ(p->getStreamInfo()->getNumOutputs(), 6);

        // Auxiliary channels the host leaves out go to the scratch output.
        Block b(100);
        EXPECT_EQ(p->process(b.prepare()), kResultOk);
        EXPECT_FLOAT_EQ(b.out[1][99], 0.25f);
    }
}

TEST_F(ProcessorLifecycle, DspEditsFromTheAudioThreadReachTheHostOnTheTimer)
{
    Instance inst(host);
    TestHandler handler;
    inst.controller->setComponentHandler(&handler);
    ZelVstProcess* p = inst.processor;
    // The test's own thread plays the UI thread. Its id is kept to show later which thread the
    // handler was called on.
    const std::uint32_t ui = plat::currentThreadId();

    std::thread audio([p] {
        p->parameterChanged(nullptr, 0, 0.3f);
        p->parameterChanged(nullptr, 0, 0.4f); // the newer value wins
        p->parameterChanged(nullptr, 3, 0.9f); // not automatable: DSP only
        p->performEdit(1, 0.5f);               // a gesture off the UI thread: parked too
        p->beginEdit(1);                       // gestures off the UI thread are dropped
    });
    // Joining first means that all five calls are finished before the handler and the DSP are
    // looked at, so the empty list below is a result and not a matter of timing.
    audio.join();
    EXPECT_TRUE(handler.calls.empty());
    // Only the message to the host waits for the timer; the DSP has the new value already, before
    // any tick.
    EXPECT_FLOAT_EQ(inst.plugin()->dsp->getParameter(3), 0.9f);

    ASSERT_TRUE(plat::tickTimer(p->getTimerId()));
    // Five calls leave two edits: 0.3 and 0.4 for parameter 0 merge into 0.4, parameter 3 is not
    // sent to the host, parameter 1 is sent with 0.5, and its beginEdit is dropped.
    ASSERT_EQ(handler.calls.size(), 2u);
    EXPECT_EQ(handler.calls[0].what, "perform");
    EXPECT_EQ(handler.calls[0].id, 0u);
    EXPECT_FLOAT_EQ(static_cast<float>(handler.calls[0].value), 0.4f);
    EXPECT_EQ(handler.calls[1].id, 1u);
    for (const auto& c : handler.calls)
        EXPECT_EQ(c.thread, ui);

    // On the UI thread the edit goes straight out, and editor gestures pass through.
    handler.calls.clear();
    p->beginEdit(2);
    p->performEdit(2, 0.6f);
    p->endEdit(2);
    p->parameterChanged(nullptr, -1, 0.f); // the compare-light notice sends nothing
    ASSERT_EQ(handler.calls.size(), 3u);
    EXPECT_EQ(handler.calls[0].what, "begin");
    EXPECT_EQ(handler.calls[1].what, "perform");
    EXPECT_FLOAT_EQ(static_cast<float>(handler.calls[1].value), 0.6f);
    EXPECT_EQ(handler.calls[2].what, "end");
    // performEdit does both jobs: it tells the host and sets the value in the DSP.
    EXPECT_FLOAT_EQ(inst.plugin()->dsp->getParameter(2), 0.6f);
    EXPECT_FALSE(p->supportsAutomationRequest());
    // The handler is a local declared after the instance and is therefore destroyed first, so the
    // controller must let go of it before the scope ends.
    inst.controller->setComponentHandler(nullptr);
}

TEST_F(ProcessorLifecycle, DspEditsInsideABlockOnTheUiThreadWaitForTheTimerToo)
{
    // Some hosts render on their UI thread (offline export, the first blocks): what the
    // DSP reports while it processes still reaches the component handler only from the
    // timer, never from inside process().
    Instance inst(host);
    TestHandler handler;
    inst.controller->setComponentHandler(&handler);
    TestDsp* dsp = inst.plugin()->dsp;
    // From here on the DSP reports a parameter change to the processor from within its own
    // processing, on the thread that calls process, which is the UI thread in this test.
    dsp->reportTo = inst.processor;
    Block b(64);
    inst.processor->process(b.prepare());
    // A second block reports a different value before any tick, so two parked reports for
    // parameter 0 must leave as one edit carrying the later 0.2.
    dsp->reportedValue = 0.2f;
    inst.processor->process(b.prepare());
    // Reporting is switched off before the checks, so that the direct call further down is the one
    // remaining source of edits.
    dsp->reportTo = nullptr;
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.2f);

    plat::tickTimer(inst.processor->getTimerId());
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0].what, "perform");
    EXPECT_EQ(handler.calls[0].id, 0u);
    EXPECT_FLOAT_EQ(static_cast<float>(handler.calls[0].value), 0.2f);
    EXPECT_EQ(handler.calls[0].thread, plat::currentThreadId());

    // Outside process() the same report goes to the host at once.
    inst.processor->parameterChanged(nullptr, 0, 0.6f);
    ASSERT_EQ(handler.calls.size(), 2u);
    EXPECT_FLOAT_EQ(static_cast<float>(handler.calls[1].value), 0.6f);
    // An edit that went out directly must not have been parked as well, or this tick would send it
    // a second time.
    plat::tickTimer(inst.processor->getTimerId());
    EXPECT_EQ(handler.calls.size(), 2u); // nothing left parked
    inst.controller->setComponentHandler(nullptr);
}

TEST_F(ProcessorLifecycle, EditorResizesOnePerTickAndSiblingHostsResizeThemselves)
{
    struct View : EditorView, ZelVstResizableView {
        explicit View(EditController* c) : EditorView(c) {}
        // Stores the new size followed by the old one, in the order the arguments arrive.
        void resize(int32 w, int32 h, int32 ow, int32 oh) override { sizes.push_back({w, h, ow, oh}); }
        std::vector<std::array<int32, 4>> sizes;
    };
    options().withEditor = true;
    {
        Instance inst(host);
        auto* view = new View(inst.controller);
        inst.controller->editorAttached(view);
        TestEditor* editor = inst.plugin()->editor;
        const std::int32_t wh[2] = {1000, 700};
        // Each request is only counted and answered with false; the resizing itself is left to the
        // timer. The 1000 x 700 sent here does not appear in the sizes checked below, which come
        // from the editor as it is at the tick.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(inst.processor->setData('resz', wh, 8));
        EXPECT_EQ(inst.processor->getPendingResizes(), 3);
        for (int i = 0; i < 3; ++i) {
            // The width changes before every tick: 900, 910, 920. The first resize goes from 800
            // to 900 and the third from 910 to 920, so the old size is the one the previous tick
            // left.
            editor->width = 900 + 10 * i;
            plat::tickTimer(inst.processor->getTimerId());
        }
        // A fourth tick with no request left must add no entry, so the list still holds three.
        plat::tickTimer(inst.processor->getTimerId());
        ASSERT_EQ(view->sizes.size(), 3u);
        EXPECT_EQ(view->sizes[0], (std::array<int32, 4>{900, 600, 800, 600}));
        EXPECT_EQ(view->sizes[2], (std::array<int32, 4>{920, 600, 910, 600}));
        inst.controller->editorRemoved(view);
        // The test created the view and gives its reference back itself, after the controller has
        // been told that the view is gone.
        view->release();
    }
    {
        // The callback is a plain function pointer, so its lambda cannot capture anything and
        // needs a static list. Being static, the list would survive a repeated run of the test,
        // hence the clear.
        static std::vector<std::array<std::intptr_t, 3>> calls;
        calls.clear();
        IPtr<TestHost> sibling = owned(new TestHost(0));
        Instance inst(sibling);
        EXPECT_EQ(inst.plugin()->editor->hostValue, 1);
        // Stands in for the effect object. Its address is all that counts: the callback must get
        // exactly this pointer back.
        int effect = 0;
        inst.processor->setVst2Effect(&effect);
        inst.processor->setVst2HostCallback(
            [](void* e, int32 opcode, int32 index, std::intptr_t value, void*, float) -> std::intptr_t {
                // Index and value are packed into one number: 640 and 480 become 6400480. This
                // stays unambiguous as long as the value is below 10000.
                calls.push_back({reinterpret_cast<std::intptr_t>(e), opcode, index * 10000 + value});
                return 1;
            });
        const std::int32_t wh[3] = {640, 480, 7};
        inst.processor->setData('resz', wh, 12);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0][0], reinterpret_cast<std::intptr_t>(&effect));
        EXPECT_EQ(calls[0][1], 15);
        EXPECT_EQ(calls[0][2], 640 * 10000 + 480);
        // With a sibling host the request went out during setData, without a tick, so nothing may
        // be left for the timer to do.
        EXPECT_EQ(inst.processor->getPendingResizes(), 0);
    }
}

TEST_F(ProcessorLifecycle, SetupLatencyAndVst2Questions)
{
    Instance inst(host, false);
    ZelVstProcess* p = inst.processor;
    ProcessSetup setup{kOffline, kSample32, 4096, 48000.0};
    EXPECT_EQ(p->setupProcessing(setup), kResultOk);
    EXPECT_FLOAT_EQ(p->getStreamInfo()->getSampleRate(), 48000.f);
    EXPECT_TRUE(p->getStreamInfo()->isOffline());
    // The host announces 4096 frames, but the size told to the plug-in stays at 1536.
    EXPECT_EQ(p->getStreamInfo()->getMaxBlockSize(), 1536);
    ProcessSetup doubles{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(p->setupProcessing(doubles), kResultFalse);
    // Although the 64-bit setup is refused, its realtime mode has replaced the offline mode set
    // before.
    EXPECT_FALSE(p->getStreamInfo()->isOffline());
    ProcessSetup broken{kRealtime, kSample32, 512, 0.0};
    EXPECT_EQ(p->setupProcessing(broken), kResultFalse);
    // A sample rate of 0 is refused and the last valid rate stays in force.
    EXPECT_FLOAT_EQ(p->getStreamInfo()->getSampleRate(), 48000.f);

    options().latency = {0x40, 0x01, 0, 0};
    // The four bytes are read with the lowest first: 0x40 + 0x01 * 256 = 64 + 256 = 320. With only
    // two bytes, as in the next step, the answer is too short for a number and the latency is 0.
    EXPECT_EQ(p->getLatencySamples(), 320u);
    options().latency = {0x40, 0x01};
    EXPECT_EQ(p->getLatencySamples(), 0u);

    // The question is matched without regard to case; the mixed-case spelling at the end of this
    // test gets the same answer.
    EXPECT_EQ(p->canDo("HASKROEXTENSIONS"), kZelVstSiblingHandshake);
    EXPECT_EQ(p->canDo("receiveVstEvents"), 0);
    EXPECT_EQ(p->vendorSpecific('Kro!', 0, nullptr, 1.0f), kZelVstSiblingHandshake);
    // The same call with 0.5 instead of 1.0 gets 0, so the float argument is part of the handshake
    // and not ignored.
    EXPECT_EQ(p->vendorSpecific('Kro!', 0, nullptr, 0.5f), 0);
    EXPECT_EQ(p->getTailSamples(), 0u);
    // The whole mask is compared, so a requirement that is added fails this check just as one that
    // is lost.
    EXPECT_EQ(p->getProcessContextRequirements(),
              static_cast<uint32>(IProcessContextRequirements::kNeedProjectTimeMusic |
                                  IProcessContextRequirements::kNeedBarPositionMusic |
                                  IProcessContextRequirements::kNeedTempo |
                                  IProcessContextRequirements::kNeedTimeSignature |
                                  IProcessContextRequirements::kNeedTransportState));
    EXPECT_EQ(p->setProcessing(true), kNotImplemented);
    EXPECT_EQ(p->canProcessSampleSize(kSample64), kResultFalse);

    ZelVST2Interface* vst2 = nullptr;
    ASSERT_EQ(p->queryInterface(ZelVST2Interface::iid, reinterpret_cast<void**>(&vst2)), kResultOk);
    EXPECT_EQ(vst2->canDo("hasKroExtensions"), kZelVstSiblingHandshake);
    // Gives back the reference queryInterface added. Both interfaces belong to one object with one
    // count, so releasing through p is enough, and the instance keeps its own reference.
    p->release();
}
