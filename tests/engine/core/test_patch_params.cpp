// The patch's own parameters: their effects, the settings block, the display rows that
// follow other parameters (held per patch) and the reports to the parent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/N4Instance.h"
#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

std::string textOf(N4Patch& p, int row, float value)
{
    const zqParameterInfo* info = p.getParameterInfo(row);
    char buffer[kParameterTextSize] = {};
    if (info && info->type)
        info->type->toString(buffer, value);
    return buffer;
}

// A parent that records what its patch tells it and applies reported changes.
class RecordingParent : public zqDSP_Parent {
public:
    bool setData(std::int32_t code, const void*, std::int32_t) override
    {
        codes.push_back(code);
        return true;
    }
    void parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value) override
    {
        reports.emplace_back(index, value);
        if (apply && index >= 0)
            sender->setParameter(index, value);
    }
    std::vector<std::int32_t> codes;
    std::vector<std::pair<int, float>> reports;
    bool apply = false;
};

} // namespace

TEST(PatchParams, LevelPitchGlideAndLfoEffects)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    p.prepare(&rig.info);
    EXPECT_NEAR(p.settings().levelGain, 8.0f * 0.3536f * 0.3536f, 1e-3f);
    p.setParameter(N4Patch::kMute, 1.0f);
    EXPECT_FLOAT_EQ(p.settings().levelGain, 0.0f);
    p.setParameter(N4Patch::kAuxEffectPatch, 0.2f); // "Master": muted keeps the trimmed level
    EXPECT_NEAR(p.settings().levelGain, 8.0f * 0.3536f * 0.3536f, 1e-3f);
    p.setParameter(N4Patch::kAuxEffectPatch, 0.0f);
    p.setParameter(N4Patch::kMute, 0.0f);

    p.setParameter(N4Patch::kFineTune, 0.75f);
    EXPECT_NEAR(p.pitchOffset(), 0.5f, 1e-6f);
    p.setParameter(N4Patch::kLiveTranspose, 1.0f);
    EXPECT_NEAR(p.pitchOffset(), 12.5f, 1e-6f);
    p.setParameter(N4Patch::kOctave, 0.75f);           // +2 octaves
    p.setParameter(N4Patch::kMasterTranspose, 0.25f);  // -12
    EXPECT_EQ(p.transposeSemitones(), 12);

    p.setParameter(N4Patch::kGlideTime, 0.5f);
    EXPECT_FLOAT_EQ(p.settings().glideTime, 1.0f);
    p.setParameter(N4Patch::kGlideTime, 0.02f);
    EXPECT_NEAR(p.settings().glideTime, std::exp(-0.48 * 6.1) * 0.5, 1e-6);

    p.setParameter(N4Patch::kMod2Dest, 0.4f); // Cutoff
    p.setParameter(N4Patch::kMod2Depth, 1.0f);
    EXPECT_NEAR(p.settings().lfo2Depth, 2.0f * 3.80045f, 1e-5f);
    p.setParameter(N4Patch::kMod2Depth, 0.0f);
    EXPECT_NEAR(p.settings().lfo2Depth, -2.0f * 3.80045f, 1e-5f);
    p.setParameter(N4Patch::kMod2Dest, 0.6f); // Reso
    EXPECT_NEAR(p.settings().lfo2Depth, -1.0f, 1e-6f);

    p.setParameter(N4Patch::kMasterVolume, 1.0f);
    EXPECT_FLOAT_EQ(p.settings().masterVolumeGain, 4.0f);
    EXPECT_FLOAT_EQ(p.output().gainB, 4.0f);
}

TEST(PatchParams, StaticPanOffsetIsSentWithTheBlock)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch>" + partXml("TestSynth") + "</N4Patch>"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kMod1Dest, 1.0f); // Pan
    p.setParameter(N4Patch::kMod1Source, 0.75f);
    p.setParameter(N4Patch::kMod1Depth, 0.25f);
    rig.block();
    EXPECT_NEAR(logOf(p, 0).lastSettings.staticPan, 0.125f, 1e-6f);
    EXPECT_EQ(logOf(p, 0).lastSettings.lfo1Sources[0], 10);
}

TEST(PatchParams, DisplayRowsFollowSyncDestinationAndKnobMode)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    EXPECT_EQ(textOf(p, N4Patch::kMod1Source, 0.3f), "70:30");
    EXPECT_EQ(textOf(p, N4Patch::kMod1Rate, 0.5f), "1.00");
    p.setParameter(N4Patch::kMod1Sync, 1.0f);
    EXPECT_EQ(textOf(p, N4Patch::kMod1Rate, 1.0f), "16");
    p.setParameter(N4Patch::kMod1Dest, 0.2f); // Pitch
    EXPECT_EQ(textOf(p, N4Patch::kMod1Depth, 1.0f), "+12.00");
    p.setParameter(N4Patch::kMod1Dest, 0.0f);
    EXPECT_EQ(textOf(p, N4Patch::kMod1Depth, 1.0f), "+100");
    EXPECT_EQ(textOf(p, N4Patch::kEdit1, 0.5f), "50");
    p.setParameter(N4Patch::kEdit1Display, 1.0f); // Bipolar
    EXPECT_EQ(textOf(p, N4Patch::kEdit1, 0.5f), "0");
}

TEST(PatchParams, KnobDisplaysArePerPatchAndOutliveTheirTargets)
{
    PatchRig a;
    PatchRig b;
    const std::string knobA = partXml("TestSynth", "", "<Mode>Hard</Mode><N4Assign Source=\"Edit1\" Dest=\"Mode\"/>");
    const std::string knobB = partXml("TestSynth", "", "<N4Assign Source=\"Edit1\" Dest=\"Mute\"/>");
    ASSERT_TRUE(a.load("<N4Patch>" + knobA + "</N4Patch>"));
    ASSERT_TRUE(b.load("<N4Patch>" + knobB + "</N4Patch>"));
    a.patch->setParameter(N4Patch::kEdit1Display, 0.0f); // "Value"
    b.patch->setParameter(N4Patch::kEdit1Display, 0.0f);

    const zqParameterInfo* rowA = a.patch->getParameterInfo(N4Patch::kEdit1);
    const zqParameterType* typeA = rowA->type;
    EXPECT_EQ(textOf(*a.patch, N4Patch::kEdit1, 0.5f), "Hard");
    const zqParameterInfo* rowB = b.patch->getParameterInfo(N4Patch::kEdit1);
    const zqParameterType* typeB = rowB->type;
    EXPECT_NE(rowA, rowB);
    EXPECT_NE(typeA, typeB);
    EXPECT_EQ(textOf(*b.patch, N4Patch::kEdit1, 0.5f), "On");
    char buffer[kParameterTextSize];
    typeA->toString(buffer, 0.5f);
    EXPECT_STREQ(buffer, "Hard"); // patch B's request did not rewrite patch A's display

    // The display keeps its text after the target part is gone.
    ASSERT_TRUE(a.patch->removePart(0));
    a.block();
    a.patch->idle();
    a.block();
    a.patch->idle();
    EXPECT_EQ(a.patch->getPartCount(), 0);
    typeA->toString(buffer, 0.5f);
    EXPECT_STREQ(buffer, "Hard");
    EXPECT_EQ(textOf(*a.patch, N4Patch::kEdit1, 0.5f), "50"); // no assignment any more
}

TEST(PatchParams, SmartKnobDrivesItsChainExceptDuringPrepare)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch>" +
                         partXml("TestSynth", "", "<N4Assign Source=\"Edit2\" Dest=\"Gain\" Min=\"0.2\" Max=\"0.4\"/>") +
                         "</N4Patch>"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kEdit1 + 1, 1.0f);
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(0), 0.4f);
    EXPECT_FLOAT_EQ(p.settings().knobs[1], 1.0f);
    const int counter = p.settings().knobCounter;
    p.setPartParameterAt(0, 0, 0.9f);
    p.prepare(&rig.info); // re-applies the knob value without driving the chain
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(0), 0.9f);
    EXPECT_EQ(p.settings().knobCounter, counter);
}

TEST(PatchParams, LeavingAKeyswitchResetsItsCurrentModeAssignments)
{
    PatchRig rig;
    ASSERT_TRUE(rig.load("<N4Patch>" +
                         partXml("TestSynth", "",
                                 "<N4Assign Source=\"Keyswitch1\" Dest=\"Gain\" Mode=\"Current\" Min=\"0.1\" Max=\"0.9\"/>"
                                 "<N4Assign Source=\"Keyswitch2\" Dest=\"Count\" Mode=\"Current\" Min=\"-1\"/>") +
                         "</N4Patch>"));
    N4Patch& p = *rig.patch;
    rig.block();
    rig.midi(0x90, 24, 100);
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(0), 0.9f);
    EXPECT_EQ(p.settings().currentKeyswitch, 0);
    rig.midi(0x90, 25, 100); // switching away sets the destination to Min
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(0), 0.1f);
    EXPECT_FLOAT_EQ(p.getSourceChain(kSourceGroupBase[2])->sourceValue, 0.0f);
    const float count = p.getPartObject(0)->getParameter(2);
    rig.midi(0x90, 24, 100); // Min -1: the destination is left alone
    EXPECT_FLOAT_EQ(p.getPartObject(0)->getParameter(2), count);
}

TEST(PatchParams, ReportsToTheParent)
{
    RecordingParent parent;
    zqStreamInfo info;
    N4Patch* p = new N4Patch(&parent, &info, nullptr, nullptr, nullptr);
    p->setParameter(N4Patch::kSolo, 1.0f);
    ASSERT_FALSE(parent.codes.empty());
    EXPECT_EQ(parent.codes.back(), 'N4so');
    // A change from MIDI is reported, not applied, unless the parent applies it.
    const std::uint8_t rpn[][3] = {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}};
    for (const auto& m : rpn)
        p->midiIn(m, 0, true);
    EXPECT_FLOAT_EQ(p->getParameter(N4Patch::kBendRangeUp), 0.1f);
    ASSERT_GE(parent.reports.size(), 2u);
    EXPECT_EQ(parent.reports[0].first, N4Patch::kBendRangeUp);
    EXPECT_FLOAT_EQ(parent.reports[0].second, 0.5f);
    parent.apply = true;
    p->midiIn(rpn[2], 0, true);
    EXPECT_FLOAT_EQ(p->getParameter(N4Patch::kBendRangeUp), 0.5f);
    // Assignments end with a report of index -1.
    parent.reports.clear();
    const std::uint8_t cc7[3] = {0xB0, 7, 100};
    p->midiIn(cc7, 0, true);
    ASSERT_FALSE(parent.reports.empty());
    EXPECT_EQ(parent.reports.back().first, -1);
    delete p;
}

TEST(PatchParams, TextAndDataCodes)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    std::int32_t size = 0;
    EXPECT_TRUE(p.setData(108, "Lead", 0));
    EXPECT_STREQ(static_cast<const char*>(p.getData(108, &size)), "Lead");
    EXPECT_EQ(size, 5);
    const std::uint8_t logo[3] = {1, 2, 3};
    EXPECT_TRUE(p.setData(110, logo, 3));
    EXPECT_EQ(std::memcmp(p.getData(110, &size), logo, 3), 0);
    EXPECT_EQ(size, 3);
    EXPECT_TRUE(p.setData(128, nullptr, 0));
    EXPECT_EQ(p.getData(128, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(p.setData('none', nullptr, 0));
    EXPECT_EQ(p.getData('none', &size), nullptr);
    EXPECT_EQ(p.getData('N4pp', &size), static_cast<const void*>(&p));
    EXPECT_EQ(size, 8);
    const void* lfo = p.getData(102, &size);
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(size, 8 * 4 + 8);
    // The held-note list as the audio thread published it (asked on other threads).
    const auto* held = static_cast<const HeldNotes*>(p.getData(133, &size));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(size, 144);
    EXPECT_EQ(held->count, p.heldNotes().count);
    EXPECT_EQ(held->changeCounter, p.heldNotes().changeCounter);
    // The logo survives a save and load as hexadecimal text.
    const std::string saved = rig.save();
    EXPECT_NE(saved.find("<LogoBitmap>010203</LogoBitmap>"), std::string::npos);
    EXPECT_NE(saved.find("<Name>Lead</Name>"), std::string::npos);
    PatchRig again;
    ASSERT_TRUE(again.load(saved));
    EXPECT_EQ(again.save(), saved);
}

TEST(PatchParams, EngineInstanceSuppliesKnobControllersKeyswitchNotesAndAppliesMidiChanges)
{
    registerTestParts();
    zqStreamInfo info;
    N4Instance engine(nullptr, &info);
    engine.setMasterParameter(N4Instance::kKnob1DefaultCC, 20.0f / 119.0f);   // Knob1DefaultCC = 20
    engine.setMasterParameter(N4Instance::kKeyswitchDrums, 36.0f / 127.0f);  // KeyswitchDrums = 36
    const std::string xml =
        "<N4Patch><N4System><FactoryPatch>2</FactoryPatch></N4System>" + partXml("TestSynth") + "</N4Patch>";
    N4Patch* p = engine.createPatch(xml.c_str(), static_cast<std::int32_t>(xml.size()));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->getSourceChain(20), nullptr);
    EXPECT_EQ(p->getSourceChain(20)->destination, static_cast<std::uint32_t>(N4Patch::kEdit1));
    EXPECT_TRUE(p->getSourceChain(20)->isDefault);
    EXPECT_NEAR(p->getParameter(N4Patch::kKeyswitchStartNote), 36.0f / 127.0f, 1e-6f);
    engine.addPatch(p);
    // RPN through the instance: the patch reports the change and the instance applies it.
    const std::uint8_t rpn[][3] = {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 6}};
    for (const auto& m : rpn)
        p->midiIn(m, 0, true);
    EXPECT_FLOAT_EQ(p->getParameter(N4Patch::kBendRangeUp), 0.25f);
}

TEST(PatchParams, SendLevelsShowTheDecibelsOfTheLinearGainTheyApply)
{
    PatchRig rig;
    N4Patch& p = *rig.patch;
    p.prepare(&rig.info);
    const int row = N4Patch::kSend1On + 2; // "Send1Level"
    p.setParameter(N4Patch::kSend1On, 1.0f);
    p.setParameter(N4Patch::kSend1On + 1, 1.0f); // pre-fader: the target is the level itself
    p.setParameter(row, 0.5f);
    EXPECT_FLOAT_EQ(p.output().target[N4SendAndOutput::kSend1], 0.5f);
    const struct {
        float value;
        const char* text;
    } cases[] = {{1.0f, "0.0"}, {0.5f, "-6.0"}, {0.1f, "-20.0"}, {0.0f, "-Inf"}};
    for (const auto& c : cases)
        EXPECT_EQ(textOf(p, row, c.value), c.text) << c.value;
    const zqParameterType* type = p.getParameterInfo(row)->type;
    EXPECT_NEAR(type->fromString("-20", 1.0f), 0.1f, 1e-6f);
    EXPECT_FLOAT_EQ(type->fromString("-120", 1.0f), 0.0f);
}
