// Voice users bound to their patch: the patch polyphony cap, mute-group caps, priority
// and the voice report of the patch.
#include <gtest/gtest.h>

#include "engine/core/N4Voice.h"
#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

// An instrument that takes one voice per note-on (mute group = the velocity's tens).
class VoiceSynth : public zqDSP, public N4VoiceUser {
public:
    VoiceSynth(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info)
    {
        std::int32_t size = 0;
        const void* p = parent ? parent->getData('N4pp', &size) : nullptr;
        if (p && size == 8)
            init(static_cast<N4Patch*>(const_cast<void*>(p)));
    }
    bool midiEvent(const N4Event* e) override
    {
        if (e->kind() != 0x10)
            return false;
        if (N4Voice* v = allocateVoice(e->data2 / 10, nullptr)) {
            v->note = e->data1;
            v->priority = static_cast<float>(e->data1) / 128.0f; // "loudness": the key
        }
        return true;
    }
};

struct VoiceRig : PatchRig {
    VoiceRig()
    {
        N4ModuleRegistry::registerModule("TestVoiceSynth", &make<VoiceSynth>, Instrument);
        delete patch;
        patch = new N4Patch(nullptr, &info, nullptr, &voices, &streams);
        EXPECT_TRUE(load("<N4Patch><N4Part Type=\"TestVoiceSynth\"/></N4Patch>"));
        block();
    }
    ~VoiceRig()
    {
        delete patch; // parts free their voices while the manager still exists
        patch = nullptr;
    }
    std::vector<int> notes()
    {
        std::vector<int> out;
        for (N4Voice* v = patch->voiceList; v; v = v->nextOfPatch)
            out.push_back(v->note);
        return out;
    }
    N4VoiceManager voices;
};

} // namespace

TEST(PatchVoices, UsersAreBoundToTheirPatchAndItsManager)
{
    VoiceRig rig;
    auto* synth = dynamic_cast<VoiceSynth*>(rig.patch->getPartObject(0));
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->getVoicePatch(), rig.patch);
    EXPECT_EQ(synth->getVoiceManager(), &rig.voices);
}

TEST(PatchVoices, PatchCapReleasesTheWeakestOlderVoice)
{
    VoiceRig rig;
    N4Patch& p = *rig.patch;
    EXPECT_EQ(p.maxPolyphony, 32); // default 0.125 of 256
    p.setParameter(N4Patch::kMaxPoly, 3.0f / 256.0f);
    ASSERT_EQ(p.maxPolyphony, 3);
    for (int key : {40, 50, 60, 70})
        rig.midi(0x90, static_cast<std::uint8_t>(key), 5);
    EXPECT_EQ(p.voiceCount, 3);
    rig.block(); // the report shows the voices as the last block left them
    std::int32_t size = 0;
    const auto* report = static_cast<const std::int32_t*>(p.getData(N4Patch::kDataVoices, &size));
    ASSERT_EQ(size, 8);
    EXPECT_EQ(report[0], 3);
    EXPECT_EQ(report[1], 3);
    // Scores: newest older voice (60) its priority alone, then + 1.0 and + 0.9: 60 goes.
    EXPECT_EQ(rig.notes(), (std::vector<int>{70, 50, 40}));
    // "Any" (0) lifts the cap.
    p.setParameter(N4Patch::kMaxPoly, 0.0f);
    rig.midi(0x90, 80, 5);
    EXPECT_EQ(p.voiceCount, 4);
}

TEST(PatchVoices, MuteGroupCapsAndPriorityFollowTheParameters)
{
    VoiceRig rig;
    N4Patch& p = *rig.patch;
    EXPECT_EQ(p.muteGroupPoly[1], 1);
    p.setParameter(N4Patch::kMuteGroup1Poly, 1.0f / 31.0f); // 2 voices
    ASSERT_EQ(p.muteGroupPoly[1], 2);
    p.setParameter(N4Patch::kPriority, 1.0f);
    ASSERT_EQ(p.voicePriority, 2);
    for (int key : {40, 50, 60})
        rig.midi(0x90, static_cast<std::uint8_t>(key), 15); // mute group 1
    EXPECT_EQ(rig.notes(), (std::vector<int>{60, 50}));
    EXPECT_FLOAT_EQ(p.voiceList->priorityClass, 2.0f);
}
