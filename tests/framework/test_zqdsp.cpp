#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/N4ObserverChain.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace {

const zqParameterTypePercent kPercent;

// Row 1 reuses row 0's key; row 3 is unpublished.
const zqParameterInfo kTable[] = {
    {0, "Gain", 0, 0.5f, "Gain", &kPercent, nullptr, 0, nullptr},
    {1, "Gain", 0, 0.25f, "Gain 2", &kPercent, nullptr, 0, nullptr},
    {2, nullptr, 0, 0.75f, nullptr, nullptr, nullptr, 0, nullptr},
    {3, "Hidden", 0, 1.0f, "Hidden", &kPercent, nullptr, kParameterNotAutomatable, "Hid"},
    {4, "Mix", 0, 0.1f, "Mix", &kPercent, nullptr, 0, nullptr},
    {5, "Tail", 0, 0.0f, "Tail", &kPercent, nullptr, 0, nullptr},
    {6, "Late", 0, 0.0f, "Late", &kPercent, nullptr, 0, nullptr},
};

struct TestDSP : zqDSP {
    TestDSP(zqDSP_Parent* owner, zqStreamInfo* info) : zqDSP(owner, info) { setParameterTable(kTable, 3, 7); }
    bool midiEvent(const Zel::N4::N4Event* e) override
    {
        std::memcpy(lastEvent, e, sizeof(lastEvent));
        return true;
    }
    unsigned char lastEvent[32] = {};
};

struct Recorder : zqObserver {
    struct Call {
        zqDSP* source;
        int type;
        int index;
        float value;
    };
    void notify(zqDSP* s, int type, int index, float value, void*, int) override { calls.push_back({s, type, index, value}); }
    std::vector<Call> calls;
};

} // namespace

TEST(zqDSP, TableDefaultsCountsAndAttributes)
{
    TestDSP dsp(nullptr, nullptr);
    EXPECT_EQ(dsp.getParameterCount(false), 3);
    EXPECT_EQ(dsp.getParameterCount(true), 7);
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(dsp.getParameter(2), 0.75f);
    EXPECT_EQ(dsp.getParameterInfo(3), &kTable[3]);
    EXPECT_EQ(dsp.getParameterInfo(7), nullptr);
    EXPECT_EQ(dsp.getParameterInfo(-1), nullptr);

    auto* gain = dynamic_cast<zqDSP::zqParameter*>(dsp.getAttribute("Gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->index, 1); // the second row with the key wins
    EXPECT_EQ(gain->dsp, dsp.asDSPInterface());
    EXPECT_TRUE(dsp.hasAttribute("Hidden"));
    EXPECT_FALSE(dsp.hasAttribute("gain"));
    EXPECT_EQ(dsp.getAttribute(""), nullptr);
    EXPECT_EQ(dsp.getParameterMap().size(), 5u);
}

TEST(zqDSP, SetParameterBoundsAndNotifies)
{
    TestDSP dsp(nullptr, nullptr);
    Recorder rec;
    dsp.ensureObserverChain()->add(&rec);
    dsp.setParameter(7, 0.3f);
    dsp.setParameter(-1, 0.3f);
    EXPECT_TRUE(rec.calls.empty());
    dsp.setParameter(6, 0.9f); // unpublished but existing row
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].type, 1);
    EXPECT_EQ(rec.calls[0].index, 6);
    EXPECT_FLOAT_EQ(rec.calls[0].value, 0.9f);
    EXPECT_FLOAT_EQ(dsp.getParameter(6), 0.9f);
    dsp.setParameter(0, 1.5f); // stored as given
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 1.5f);
    EXPECT_FLOAT_EQ(dsp.getParameter(99), 0.0f);
    dsp.resetToDefaults();
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(dsp.getParameter(6), 0.0f);
}

TEST(zqDSP, IndexOfParameterWrapsFromTheHint)
{
    TestDSP dsp(nullptr, nullptr);
    EXPECT_EQ(dsp.indexOfParameter("Gain", 5), 0);  // scans 5, 6, then 0
    EXPECT_EQ(dsp.indexOfParameter("Gain", 1), 1);
    EXPECT_EQ(dsp.indexOfParameter("Mix", 7), 4);   // hint == total: from 0
    EXPECT_EQ(dsp.indexOfParameter("Mix", -3), 4);
    EXPECT_EQ(dsp.indexOfParameter("Nope", 0), -1);
    EXPECT_EQ(dsp.indexOfParameter(nullptr, 0), -1);
}

TEST(zqDSP, TreeLinkAndStreamInfo)
{
    zqDSP_Parent parent;
    zqStreamInfo info;
    auto* dsp = new TestDSP(&parent, nullptr);
    EXPECT_EQ(dsp->getParent(), &parent);
    EXPECT_EQ(dsp->getOwner(), &parent);
    EXPECT_EQ(parent.getChildren("").size(), 1u);
    EXPECT_TRUE(dsp->setStreamInfo(&info));
    EXPECT_EQ(dsp->getStreamInfo(), &info);

    struct NotStream : zelPlugin::IStreamInfoInterface {
        bool setTempo(const double&) override { return false; }
        double advance(const std::int32_t&) override { return 0; }
        float getSampleRate() override { return 0; }
        bool setSampleRate(const float&) override { return false; }
        std::int32_t getMaxBlockSize() override { return 0; }
        std::int32_t setMaxBlockSize(const std::int32_t& v) override { return v; }
        std::int32_t getNumInputs() override { return 0; }
        std::int32_t setNumInputs(const std::int32_t& v) override { return v; }
        std::int32_t getNumOutputs() override { return 0; }
        std::int32_t setNumOutputs(const std::int32_t& v) override { return v; }
        double getPosition() override { return 0; }
        double setPosition(const double& v) override { return v; }
        double getBarOffset() override { return 0; }
        double setBarOffset(const double& v) override { return v; }
        double getBarLength() override { return 0; }
        double setBarLength(const double& v) override { return v; }
        double getTempo() override { return 0; }
        double setTempoValue(const double& v) override { return v; }
        double getBeatsPerSample() override { return 0; }
        double setBeatsPerSample(const double& v) override { return v; }
        double getSamplesPerBeat() override { return 0; }
        double setSamplesPerBeat(const double& v) override { return v; }
        bool isPlaying() override { return false; }
        bool setPlaying(const bool& v) override { return v; }
        void* getBufferA() override { return nullptr; }
        void* getBufferB() override { return nullptr; }
        bool isOffline() override { return false; }
        bool setOffline(const bool& v) override { return v; }
    } other;
    EXPECT_TRUE(dsp->setStreamInfo(&other));
    EXPECT_EQ(dsp->getStreamInfo(), &info); // prepare(null) keeps the previous one
    EXPECT_TRUE(dsp->setStreamInfo(nullptr));
    EXPECT_EQ(dsp->getStreamInfo(), &info);
    delete dsp;
    EXPECT_TRUE(parent.getChildren("").empty());
}

TEST(zqDSP, DefaultProcessClearsAtMostSixOutputs)
{
    zqStreamInfo info;
    info.numOutputs = 8;
    TestDSP dsp(nullptr, &info);
    std::vector<std::vector<float>> buffers(8, std::vector<float>(16, 1.0f));
    float* outs[8];
    for (int i = 0; i < 8; ++i)
        outs[i] = buffers[i].data();
    std::uint32_t flags = 0;
    dsp.process(nullptr, outs, 8, &flags, 4);
    EXPECT_FLOAT_EQ(buffers[0][4], 1.0f); // flags 0: nothing happens
    flags = zelPlugin::kProcessClearOutputs;
    dsp.process(nullptr, outs, 8, &flags, 4);
    EXPECT_EQ(flags, 0u);
    for (int c = 0; c < 8; ++c) {
        EXPECT_FLOAT_EQ(buffers[c][3], 1.0f);
        EXPECT_FLOAT_EQ(buffers[c][4], c < 6 ? 0.0f : 1.0f) << c;
        EXPECT_FLOAT_EQ(buffers[c][11], c < 6 ? 0.0f : 1.0f) << c;
        EXPECT_FLOAT_EQ(buffers[c][12], 1.0f);
    }
    // Without stream info or outputs the flag is still cleared and nothing is touched.
    TestDSP bare(nullptr, nullptr);
    flags = zelPlugin::kProcessClearOutputs | zelPlugin::kProcessInputSilent;
    bare.process(nullptr, outs, 8, &flags, 0);
    EXPECT_EQ(flags, static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent));
    bare.process(nullptr, nullptr, 8, nullptr, 0);
}

TEST(zqDSP, ReleaseNotifiesBeforeDeleting)
{
    auto* dsp = new TestDSP(nullptr, nullptr);
    Recorder rec;
    dsp->ensureObserverChain()->add(&rec);
    zqDSP* raw = dsp;
    static_cast<zelPlugin::IDSPInterface*>(dsp)->release();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].source, raw);
    EXPECT_EQ(rec.calls[0].type, 0);
    EXPECT_EQ(rec.calls[0].index, -1);
}

TEST(zqDSP, InterfaceDefaults)
{
    TestDSP dsp(nullptr, nullptr);
    std::int32_t size = 77;
    EXPECT_FALSE(dsp.setData('zzzz', "x", 1));
    EXPECT_EQ(dsp.getData('zzzz', &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(dsp.getDataCode(0), 0);
    size = 5;
    std::int32_t offset = 0;
    EXPECT_EQ(dsp.getMidiOutput(0, 64, &size, &offset), nullptr);
    EXPECT_EQ(size, 0);
    std::int32_t present = 3;
    EXPECT_FLOAT_EQ(dsp.getParameterModulation(0, &present), 0.0f);
    EXPECT_EQ(present, 0);
    EXPECT_TRUE(dsp.isParameterAutomatable(0));
    EXPECT_EQ(dsp.childToFlatIndex(nullptr, 0), -1);
    EXPECT_EQ(dsp.canDo("receiveVstMidiEvent"), 0);
    EXPECT_EQ(dsp.vendorSpecific(0, 0, nullptr, 0.0f), 0);
    EXPECT_TRUE(dsp.reservedQuery());
    dsp.idle(); // no chain: nothing happens
}

TEST(zqDSP, MidiInHandsOverAZeroPaddedRecord)
{
    TestDSP dsp(nullptr, nullptr);
    const std::uint8_t noteOn[3] = {0x90, 60, 100};
    EXPECT_TRUE(dsp.midiIn(noteOn, 0, true));
    EXPECT_EQ(dsp.lastEvent[0], 0x90);
    EXPECT_EQ(dsp.lastEvent[1], 60);
    EXPECT_EQ(dsp.lastEvent[2], 100);
    EXPECT_EQ(dsp.lastEvent[3], 0);
    const std::uint8_t program[2] = {0xC0, 5};
    EXPECT_TRUE(dsp.midiIn(program, 0, true));
    EXPECT_EQ(dsp.lastEvent[1], 5);
    EXPECT_EQ(dsp.lastEvent[2], 0);
    EXPECT_FALSE(dsp.midiIn(nullptr, 0, true));
}

TEST(zqDSP, ChildChangesReachTheParentDSP)
{
    struct Parent : zqDSP {
        Parent() : zqDSP(nullptr, nullptr) {}
        void childParameterChanged(zqDSP* c, std::int32_t i, float v) override
        {
            child = c;
            index = i;
            value = v;
        }
        zqDSP* child = nullptr;
        int index = -1;
        float value = 0;
    } parent;
    TestDSP child(&parent, nullptr);
    static_cast<zelPlugin::IDSPInterface&>(parent).parameterChanged(child.asDSPInterface(), 2, 0.5f);
    EXPECT_EQ(parent.child, &child);
    EXPECT_EQ(parent.index, 2);
    static_cast<zelPlugin::IDSPInterface&>(parent).parameterChanged(nullptr, 3, 0.5f);
    EXPECT_EQ(parent.index, 2);
}

TEST(zqDSP, KindCodesMatchTheirLiterals)
{
    EXPECT_EQ(kParameterKindText, 'text');
    EXPECT_EQ(kParameterKindButton, 'butn');
    EXPECT_EQ(kParameterKindOffset, 'offs');
    EXPECT_EQ(sizeof(zqParameterInfo), 56u);
}
