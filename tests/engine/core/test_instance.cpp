// The engine instance: patches from patch XML, block order, master parameters, MIDI and
// program changes, instance XML, patch removal and the output guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/N4Instance.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/core/N4Voice.h"
#include "framework/N4ObserverChain.h"
#include "patch_test_parts.h"
#include "platform/debug_output.h"

using namespace Zel::N4;
using patchtest::partXml;

namespace {

// Records the derived-DSP hooks.
class HookedInstance : public N4Instance {
public:
    using N4Instance::N4Instance;
    struct Program {
        int channel, bank, program;
        bool repeat;
    };
    void programChange(int channel, int bank, int program, bool repeat) override
    {
        programs.push_back({channel, bank, program, repeat});
    }
    void setGmMode(int mode) override { gmModes.push_back(mode); }
    std::vector<Program> programs;
    std::vector<int> gmModes;
};

// An instrument that takes a pool voice per note and writes NaN while "Poison" is set.
class PoisonSynth : public patchtest::TestSynth, public N4VoiceUser {
public:
    PoisonSynth(zqDSP_Parent* parent, zqStreamInfo* info) : patchtest::TestSynth(parent, info)
    {
        std::int32_t size = 0;
        const void* p = parent ? static_cast<zqDSP*>(parent)->getData('N4pp', &size) : nullptr;
        if (p && size == 8)
            init(static_cast<N4Patch*>(const_cast<void*>(p)));
    }
    bool midiEvent(const N4Event* e) override
    {
        if (e->isNoteOn())
            allocateVoice(0, nullptr);
        return patchtest::TestSynth::midiEvent(e);
    }
    void process(float** in, float** out, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        patchtest::TestSynth::process(in, out, frames, flags, offset);
        if (poison && held > 0) {
            const std::int32_t at = poisonFrame < 0 ? frames / 2 : std::min(poisonFrame, frames - 1);
            out[poisonChannel][offset + at] = poisonValue;
        }
    }
    static bool poison;
    static std::int32_t poisonFrame; // -1: the middle frame
    static int poisonChannel;
    static float poisonValue;
};
bool PoisonSynth::poison = false;
std::int32_t PoisonSynth::poisonFrame = -1;
int PoisonSynth::poisonChannel = 0;
float PoisonSynth::poisonValue = std::numeric_limits<float>::quiet_NaN();

class DestroyWatch : public zqObserver {
public:
    void notify(zqDSP*, int type, int, float, void*, int) override
    {
        if (type == kSourceDestroyed)
            ++destroyed;
    }
    int destroyed = 0;
};

const std::string kSynthPatch = "<N4Patch>" + partXml("TestSynth") + partXml("TestEffect") + "</N4Patch>";

class Instance : public ::testing::Test {
protected:
    Instance()
    {
        patchtest::registerTestParts();
        N4ModuleRegistry::registerModule("PoisonSynth", &patchtest::make<PoisonSynth>, Instrument);
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(kBlock);
        engine = new HookedInstance(nullptr, &info);
        engine->prepare(&info);
        for (int c = 0; c < 2; ++c) {
            buffers[c].assign(kBlock, 0.0f);
            out[c] = buffers[c].data();
        }
    }
    ~Instance() override
    {
        delete engine;
        PoisonSynth::poison = false;
        PoisonSynth::poisonFrame = -1;
        PoisonSynth::poisonChannel = 0;
        PoisonSynth::poisonValue = std::numeric_limits<float>::quiet_NaN();
    }
    N4Patch* install(const std::string& xml)
    {
        N4Patch* p = engine->createPatch(xml.c_str(), static_cast<std::int32_t>(xml.size()));
        if (p)
            engine->replacePatch(p);
        return p;
    }
    void block()
    {
        std::uint32_t flags = zelPlugin::kProcessClearOutputs;
        engine->processBlock(out, out, kBlock, &flags, 0);
    }
    bool midi(std::uint8_t a, std::uint8_t b, std::uint8_t c = 0)
    {
        const std::uint8_t m[3] = {a, b, c};
        return engine->midiIn(m, 0, true);
    }
    float peak() const
    {
        float p = 0.0f;
        for (const auto& ch : buffers)
            for (float v : ch)
                p = std::max(p, std::fabs(v));
        return p;
    }

    static constexpr int kBlock = 64;
    zqStreamInfo info;
    HookedInstance* engine = nullptr;
    std::vector<float> buffers[2];
    float* out[2] = {};
};

TEST_F(Instance, PatchFromXmlRunsFromTheNextBlockAndPlaysNotes)
{
    N4Patch* p = engine->createPatch(kSynthPatch.c_str(), static_cast<std::int32_t>(kSynthPatch.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(engine->lastCreatedPatch(), p);
    EXPECT_EQ(p->getPartCount(), 2);
    EXPECT_EQ(engine->patchCount(), 0); // created, not running

    engine->replacePatch(p);
    EXPECT_EQ(engine->installedPatch(), p);
    EXPECT_EQ(engine->lastCreatedPatch(), nullptr);
    EXPECT_TRUE(midi(0x90, 60, 100));
    block();
    EXPECT_GT(peak(), 0.5f);
    EXPECT_TRUE(midi(0x80, 60, 0));
    block();
    block();
    EXPECT_EQ(peak(), 0.0f);
}

TEST_F(Instance, MalformedPatchXmlIsRefusedCleanly)
{
    const std::string cases[] = {
        "", "not xml at all", "</N4Patch>", "<Other><N4Part Type=\"TestSynth\"/></Other>", "\x01\x02\xff<",
    };
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(engine->createPatch(xml.c_str(), static_cast<std::int32_t>(xml.size())), nullptr);
        EXPECT_EQ(engine->lastCreatedPatch(), nullptr);
    }
    EXPECT_EQ(engine->createPatch(nullptr, 10), nullptr);
    EXPECT_EQ(engine->createPatchFromFile("/nonexistent/patch.xml"), nullptr);
    EXPECT_EQ(engine->createPatchFromFile(nullptr), nullptr);
    EXPECT_EQ(engine->patchCount(), 0);
    block(); // nothing installed: silence, no crash
    EXPECT_EQ(peak(), 0.0f);

    // Unknown module types leave their elements empty; the patch itself is accepted.
    const std::string unknown = "<N4Patch>" + partXml("NoSuchModule") + "</N4Patch>";
    N4Patch* p = install(unknown);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getPartCount(), 0);
    block();
    EXPECT_EQ(peak(), 0.0f);
}

TEST_F(Instance, MasterParametersReachEveryPatch)
{
    EXPECT_EQ(engine->getMasterParameterCount(false), 15);
    EXPECT_EQ(engine->getMasterParameterCount(true), 23);
    EXPECT_EQ(engine->getParameterCount(true), 0); // the DSP face publishes nothing
    ASSERT_NE(engine->getMasterParameterInfo(22), nullptr);
    EXPECT_STREQ(engine->getMasterParameterInfo(22)->key, "ViewGroupName8");
    EXPECT_EQ(engine->getMasterParameterInfo(23), nullptr);
    EXPECT_FLOAT_EQ(engine->getMasterParameter(3), 1.0f);
    EXPECT_EQ(engine->knobDefaultCC(0), 91);
    EXPECT_EQ(engine->keyswitchStartNote(), 24);

    N4Patch* p = install(kSynthPatch);
    engine->setMasterParameter(N4Instance::kMasterVolume, 0.25f);
    engine->setMasterParameter(N4Instance::kMasterTranspose, 0.75f);
    EXPECT_FLOAT_EQ(p->getParameter(N4Patch::kMasterVolume), 0.25f);
    EXPECT_FLOAT_EQ(p->getParameter(N4Patch::kMasterTranspose), 0.75f);
    // a patch created later starts with the master values
    N4Patch* q = engine->createPatch(kSynthPatch.c_str(), static_cast<std::int32_t>(kSynthPatch.size()));
    EXPECT_FLOAT_EQ(q->getParameter(N4Patch::kMasterVolume), 0.25f);
    engine->addPatch(q);

    engine->setMasterParameter(N4Instance::kMaxPolyphony, 0.0f); // 32 voices
    EXPECT_EQ(engine->getVoiceManager()->polyphonyCap, 32);
    EXPECT_FLOAT_EQ(engine->getMasterParameter(3), 0.0f);
    engine->setMasterParameter(N4Instance::kKnob1DefaultCC + 2, 10.0f / 119.0f);
    EXPECT_EQ(engine->knobDefaultCC(2), 10);
    engine->setMasterParameter(N4Instance::kOctaveDisplay, 0.0f);
    EXPECT_EQ(zqParameterTypeNote::getOctaveSetting(), 0);
    engine->setMasterParameter(N4Instance::kOctaveDisplay, 0.5f);
    EXPECT_EQ(zqParameterTypeNote::getOctaveSetting(), 3);
    engine->setMasterParameter(40, 1.0f); // ignored
    EXPECT_EQ(engine->getMasterParameter(40), 0.0f);
}

TEST_F(Instance, InstanceXmlRoundTrip)
{
    engine->setMasterParameter(N4Instance::kMasterVolume, 0.3f);
    engine->setMasterParameter(N4Instance::kMasterFineTune, 0.625f);
    engine->setMasterParameter(N4Instance::kMaxPolyphony, 0.5f);
    engine->setMasterParameter(N4Instance::kMaxCPUUsage, 0.25f);
    const char group[] = "Strings & <Pads>";
    engine->setData(17, group, sizeof group);

    std::int32_t size = 0;
    const char* text = static_cast<const char*>(engine->getData(N4Instance::kDataInstanceXml, &size));
    ASSERT_NE(text, nullptr);
    const std::string xml(text, static_cast<std::size_t>(size));
    EXPECT_NE(xml.find("<MasterVolume>0.3000</MasterVolume>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<ViewGroupName3>Strings &amp; &lt;Pads&gt;</ViewGroupName3>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("ViewGroupName1"), std::string::npos);

    HookedInstance other(nullptr, &info);
    EXPECT_TRUE(other.setData(N4Instance::kDataInstanceXml, xml.data(), static_cast<std::int32_t>(xml.size())));
    for (int row : {0, 1, 2, 3, 14})
        EXPECT_NEAR(other.getMasterParameter(row), engine->getMasterParameter(row), 1e-4) << row;
    std::int32_t len = 0;
    const char* name = static_cast<const char*>(other.getData(17, &len));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, group);
    EXPECT_EQ(len, static_cast<std::int32_t>(sizeof group));

    // names in any case; an element without text takes the row's default; other roots
    // and other elements change nothing
    const std::string lower = "<n4instance><mastervolume/><VIEWGROUPNAME3/><Bogus>1</Bogus></n4instance>";
    EXPECT_TRUE(other.setData(N4Instance::kDataInstanceXml, lower.data(), static_cast<std::int32_t>(lower.size())));
    EXPECT_FLOAT_EQ(other.getMasterParameter(0), 0.5f);
    EXPECT_EQ(other.getData(17, &len), nullptr);
    EXPECT_EQ(len, 0);
    const std::string wrong = "<N4Patch><MasterVolume>0.9</MasterVolume></N4Patch>";
    EXPECT_TRUE(other.setData(N4Instance::kDataInstanceXml, wrong.data(), static_cast<std::int32_t>(wrong.size())));
    EXPECT_FLOAT_EQ(other.getMasterParameter(0), 0.5f);
}

TEST_F(Instance, ProgramChangesWaitForIdle)
{
    install(kSynthPatch);
    EXPECT_TRUE(midi(0xB2, 0, 1));  // bank MSB 1
    EXPECT_TRUE(midi(0xB2, 32, 5)); // bank LSB 5
    EXPECT_TRUE(midi(0xC2, 7));
    EXPECT_TRUE(midi(0xC2, 9)); // the later one wins
    EXPECT_TRUE(engine->programs.empty());
    engine->idle();
    ASSERT_EQ(engine->programs.size(), 1u);
    EXPECT_EQ(engine->programs[0].channel, 2);
    EXPECT_EQ(engine->programs[0].bank, 133);
    EXPECT_EQ(engine->programs[0].program, 9);
    EXPECT_FALSE(engine->programs[0].repeat);
    engine->idle(); // nothing new
    EXPECT_EQ(engine->programs.size(), 1u);
    midi(0xC2, 9);
    engine->idle();
    ASSERT_EQ(engine->programs.size(), 2u);
    EXPECT_TRUE(engine->programs[1].repeat);
}

TEST_F(Instance, UniversalSysExSetsMasterValues)
{
    N4Patch* p = install(kSynthPatch);
    struct Case {
        std::vector<std::uint8_t> msg;
        int row;
        float expected;
    };
    const Case cases[] = {
        {{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 64, 0xF7}, 2, 0.5f},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 30, 0xF7}, 2, 0.0f},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 100, 0xF7}, 2, 1.0f},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, 0, 1.0f},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7}, 1, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(engine->midiIn(c.msg.data(), 0, true));
        EXPECT_FLOAT_EQ(engine->getMasterParameter(c.row), c.expected);
    }
    EXPECT_FLOAT_EQ(p->getParameter(N4Patch::kMasterTranspose), 1.0f);
    const std::uint8_t gm2[] = {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7};
    const std::uint8_t gmOff[] = {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7};
    const std::uint8_t shortMsg[] = {0xF0, 0x7F, 0xF7}; // ends early: goes to the patches
    engine->midiIn(gm2, 0, true);
    engine->midiIn(gmOff, 0, true);
    engine->midiIn(shortMsg, 0, true);
    EXPECT_EQ(engine->gmModes, (std::vector<int>{2, 0}));
    EXPECT_FALSE(engine->midiIn(nullptr, 0, true));
}

TEST_F(Instance, RemovedPatchLeavesAtTheNextBlockAndIdleDestroysIt)
{
    N4Patch* a = install(kSynthPatch);
    block();
    DestroyWatch watch;
    a->ensureObserverChain()->add(&watch);
    a->setParameter(N4Patch::kSolo, 1.0f);
    engine->setData('N4so', nullptr, 0);
    EXPECT_TRUE(engine->anyPatchSoloed());

    N4Patch* b = engine->createPatch(kSynthPatch.c_str(), static_cast<std::int32_t>(kSynthPatch.size()));
    engine->replacePatch(b); // a leaves with its MIDI input disabled
    EXPECT_FLOAT_EQ(a->getParameter(N4Patch::kDisabled), 1.0f);
    EXPECT_FLOAT_EQ(b->getParameter(N4Patch::kSolo), 1.0f); // carried over
    EXPECT_EQ(engine->patchCount(), 2);
    EXPECT_FALSE(engine->removePatch(a, 1)); // already leaving
    block();
    EXPECT_EQ(engine->patchCount(), 1);
    EXPECT_EQ(engine->patchAt(0), b);
    EXPECT_EQ(watch.destroyed, 0); // the audio thread only unlinks
    engine->idle();
    EXPECT_EQ(watch.destroyed, 1);

    // removing the soloed patch recomputes solo without it
    EXPECT_TRUE(engine->removePatch(b, 1));
    EXPECT_EQ(engine->installedPatch(), nullptr);
    block();
    EXPECT_FALSE(engine->anyPatchSoloed());
    EXPECT_EQ(engine->patchCount(), 0);
}

TEST_F(Instance, NonFiniteOutputIsSilencedAndReportedOnce)
{
    std::vector<std::string> lines;
    plat::setDebugOutputHook([](const char* text, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); },
                             &lines);
    install("<N4Patch>" + partXml("PoisonSynth") + "</N4Patch>");
    midi(0x90, 60, 100);
    block();
    EXPECT_GT(peak(), 0.5f);
    EXPECT_EQ(engine->getVoiceManager()->activeCount(), 1);

    PoisonSynth::poison = true;
    block();
    EXPECT_EQ(peak(), 0.0f); // nothing of the block reaches the host
    EXPECT_EQ(engine->nonFiniteBlocks(), 1);
    EXPECT_EQ(engine->getVoiceManager()->activeCount(), 0); // the voices were stopped
    block();
    EXPECT_EQ(engine->nonFiniteBlocks(), 2);
    engine->idle();
    engine->idle();
    plat::setDebugOutputHook(nullptr, nullptr);
    int notices = 0;
    for (const std::string& l : lines)
        if (l.find("non-finite") != std::string::npos)
            ++notices;
    EXPECT_EQ(notices, 1);
}

TEST_F(Instance, OneBadSampleAnywhereSilencesTheBlock)
{
    // Any frame of either channel, in blocks whose length is or is not a multiple of the
    // check's lanes, with NaN or an infinity of either sign.
    install("<N4Patch>" + partXml("PoisonSynth") + "</N4Patch>");
    midi(0x90, 60, 100);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { std::int32_t frames, at; int channel; float value; };
    const Case cases[] = {{kBlock, 0, 0, inf},       {kBlock, kBlock - 1, 1, -inf}, {kBlock, 9, 1, std::nanf("")},
                          {kBlock - 3, kBlock - 4, 0, inf}, {kBlock - 3, 56, 1, -inf}, {5, 4, 0, std::nanf("")},
                          {1, 0, 1, inf}};
    int expected = 0;
    for (const Case& c : cases) {
        PoisonSynth::poison = false;
        block();
        midi(0x90, 60, 100); // a stopped voice starts again
        block();
        ASSERT_GT(peak(), 0.5f);
        PoisonSynth::poison = true;
        PoisonSynth::poisonFrame = c.at;
        PoisonSynth::poisonChannel = c.channel;
        PoisonSynth::poisonValue = c.value;
        for (auto& ch : buffers)
            std::fill(ch.begin(), ch.end(), 0.0f);
        std::uint32_t flags = zelPlugin::kProcessClearOutputs;
        engine->processBlock(out, out, c.frames, &flags, 0);
        EXPECT_EQ(peak(), 0.0f) << c.frames << " " << c.at;
        EXPECT_EQ(engine->nonFiniteBlocks(), ++expected) << c.frames << " " << c.at;
    }
}

TEST_F(Instance, DataCodes)
{
    N4Patch* p = install(kSynthPatch);
    // auxiliary output pair 1 sits after the two main channels
    const std::int32_t aux[2] = {2, 1};
    EXPECT_TRUE(engine->setData('auxo', aux, sizeof aux));
    EXPECT_EQ(engine->getStreamManager()->pairs[1].enabled, 1);
    // Answered true whatever the length; a shorter block (or none) changes nothing and
    // is never read past its end.
    const std::int32_t off[2] = {2, 0};
    for (std::int32_t size : {0, 4, 7, -1}) {
        auto* shortBlock = new std::uint8_t[static_cast<std::size_t>(std::max(size, 0)) + 1];
        std::memcpy(shortBlock, off, static_cast<std::size_t>(std::max(size, 0)));
        EXPECT_TRUE(engine->setData('auxo', shortBlock, size)) << size;
        EXPECT_EQ(engine->getStreamManager()->pairs[1].enabled, 1) << size;
        delete[] shortBlock;
    }
    EXPECT_TRUE(engine->setData('auxo', nullptr, 8));
    EXPECT_EQ(engine->getStreamManager()->pairs[1].enabled, 1);
    const std::int32_t longer[3] = {2, 0, 99};
    EXPECT_TRUE(engine->setData('auxo', longer, sizeof longer));
    EXPECT_EQ(engine->getStreamManager()->pairs[1].enabled, 0);
    const std::uint8_t on = 1;
    EXPECT_TRUE(engine->setData('auxM', &on, 1));
    EXPECT_EQ(engine->getStreamManager()->auxToMain, 1);
    std::int32_t size = -1;
    EXPECT_NE(engine->getData('N4ls', &size), nullptr);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(engine->getData('zzzz', &size), nullptr);
    EXPECT_EQ(size, 0);
    // view-group names: length 1 or less clears
    EXPECT_TRUE(engine->setData(15, "A", 2));
    EXPECT_TRUE(engine->setData(15, "", 1));
    EXPECT_EQ(engine->getData(15, &size), nullptr);
    // other codes go to the installed patch
    EXPECT_TRUE(engine->setData(105, "comment", 8));
    EXPECT_STREQ(static_cast<const char*>(p->getData(105, &size)), "comment");
    EXPECT_FALSE(engine->setData('zzzz', nullptr, 0));
    EXPECT_GT(engine->memoryFootprint(), N4VoiceManager::kVoiceCount * N4VoiceManager::voiceSize());
}

} // namespace

// A child's value set through the instance (the editor's path) is limited to the row's
// range; a non-finite one is refused.
TEST_F(Instance, ChildValuesAreLimitedAndNonFiniteOnesRefused)
{
    N4Patch* p = install("<N4Patch><N4Part Type=\"TestEffect\"/></N4Patch>");
    ASSERT_NE(p, nullptr);
    zqDSP* part = p->getPartObject(0);
    ASSERT_NE(part, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value, expected;
    } cases[] = {{0.4f, 0.4f}, {std::numeric_limits<float>::quiet_NaN(), 0.4f}, {inf, 0.4f},
                 {-inf, 0.4f}, {3.0f, 1.0f}, {-2.0f, 0.0f}};
    for (const auto& c : cases) {
        engine->setChildParameter(part, 0, c.value);
        EXPECT_FLOAT_EQ(part->getParameter(0), c.expected) << c.value;
    }
}
