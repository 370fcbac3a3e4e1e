// The whole slice trigger as the slice instrument receives it (the note extension after
// the event record), from the slice sequencer and from the drum sequencer, and the slice
// sequencer's view following the play position.
#include "seq_rig.h"
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/SliceTrigger.h"

using namespace seqrig;
using Zel::N4::SimpleDrumSequencer;
using Zel::N4::SliceSequencer;
using Zel::N4::SliceTriggerEvent;
using S = SliceSequencer;

namespace {

// Keeps every 0x60 trigger whole, with the sample at which it arrived.
class TriggerRecorder : public zqDSP {
public:
    TriggerRecorder(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    void process(float**, float**, std::int32_t frames, std::uint32_t*, std::int32_t) override { processed += frames; }
    bool midiEvent(const N4Event* e) override
    {
        if (e->type == 0x60) {
            triggers.push_back(*reinterpret_cast<const SliceTriggerEvent*>(e));
            samples.push_back(processed);
        }
        return true;
    }
    long long processed = 0;
    std::vector<SliceTriggerEvent> triggers;
    std::vector<long long> samples;
};

zqDSP* makeTriggerRecorder(zqDSP* parent, zqStreamInfo* info) { return new TriggerRecorder(parent, info); }

struct TriggerRig : SeqRig {
    explicit TriggerRig(const std::string& type)
        : SeqRig((N4ModuleRegistry::registerModule("SliceTriggerRecorder", &makeTriggerRecorder, Instrument, 0,
                                                   kTraitReadsNoteExtension),
                  "<N4Part Type=\"" + type + "\"/><N4Part Type=\"SliceTriggerRecorder\"/>"),
                 true)
    {
        rec().triggers.clear();
        rec().samples.clear();
        rec().processed = 0;
    }
    TriggerRecorder& rec() { return *as<TriggerRecorder>(1); }
};

} // namespace

TEST(SliceTriggers, SliceSequencerSendsPropertiesAndReverseLengths)
{
    TriggerRig rig("SliceSequencer");
    rig.setStep(0, S::kSync, 3);
    S::SlicePattern p;
    p.loopEnd = 4.0f;
    S::SliceEvent a;
    a.time = 0.0f;
    a.slice = 1;
    a.level = 1.0f;
    a.pan = -1.0f;
    a.filter = 0.25f;
    a.decay = 0.5f;
    a.flags = S::kReversed;
    S::SliceEvent b = a;
    b.time = 2.0f;
    b.slice = 2;
    b.pan = 0.5f;
    p.events[0] = a;
    p.events[1] = b;
    p.count = 2;
    std::vector<std::uint8_t> blob(S::kPatternBytes);
    blob.resize(static_cast<std::size_t>(S::writeVariation(p, blob.data())));
    ASSERT_TRUE(rig.part(0)->setData(S::kVariation1, blob.data(), static_cast<std::int32_t>(blob.size())));
    rig.press(0, 36);
    rig.run(4 * kBeat);
    auto& t = rig.rec().triggers;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(rig.rec().samples[1], 2 * kBeat);
    EXPECT_FLOAT_EQ(t[0].pan, 0.0f);
    EXPECT_FLOAT_EQ(t[1].pan, 0.75f);
    EXPECT_FLOAT_EQ(t[0].filter, 0.25f);
    EXPECT_FLOAT_EQ(t[0].decay, 0.5f);
    EXPECT_FLOAT_EQ(t[0].spare, 1.0f);
    EXPECT_EQ(t[0].explicitSlice(), 0);
    // The first measures to the next event from the block it plays in (at 0); the last
    // to the first event of the next pass, from the start of the block it plays in.
    EXPECT_NEAR(t[0].reverseLength, 2.0f, 1e-5f);
    const double blockStart = (2 * kBeat / kBlock) * kBlock / 24000.0;
    EXPECT_NEAR(t[1].reverseLength, 4.0 - blockStart, 1e-5);
}

TEST(SliceTriggers, DrumHitsCarryTheNeutralExtension)
{
    TriggerRig rig("SimpleDrumSequencer");
    rig.press(0, 60);
    rig.run(kBlock);
    ASSERT_FALSE(rig.rec().triggers.empty());
    for (const SliceTriggerEvent& t : rig.rec().triggers) {
        EXPECT_FLOAT_EQ(t.pan, 0.5f);
        EXPECT_FLOAT_EQ(t.filter, 1.0f);
        EXPECT_FLOAT_EQ(t.decay, 1.0f);
        EXPECT_FLOAT_EQ(t.reverseLength, 0.0f);
        EXPECT_FLOAT_EQ(t.spare, 0.0f);
        EXPECT_EQ(t.explicitSlice(), 0);
    }
}

TEST(SliceTriggers, TheViewFollowsThePlayPosition)
{
    for (bool follow : {true, false}) {
        SeqRig rig("SliceSequencer");
        rig.setStep(0, S::kSync, 3);
        rig.part(0)->setParameter(S::kPosFollow, follow ? 1.0f : 0.0f);
        rig.part(0)->setParameter(S::kViewZoom, 1.0f); // about 0.81 beat visible
        S::SlicePattern p;
        p.loopEnd = 4.0f;
        p.events[0].time = 0.0f;
        p.count = 1;
        std::vector<std::uint8_t> blob(S::kPatternBytes);
        blob.resize(static_cast<std::size_t>(S::writeVariation(p, blob.data())));
        ASSERT_TRUE(rig.part(0)->setData(S::kVariation1, blob.data(), static_cast<std::int32_t>(blob.size())));
        rig.press(0, 36);
        rig.run(kBeat);
        const float shift = rig.part(0)->getParameter(S::kViewShift);
        if (follow)
            EXPECT_NEAR(shift, 0.80666670f / 16.0f, 1e-4f);
        else
            EXPECT_FLOAT_EQ(shift, 0.0f);
    }
}

namespace {

// The part's state as the patch writes it, and a new patch read from it.
std::string partState(SeqRig& rig)
{
    int length = 0;
    char* xml = rig.patch->getPartState(0, &length, false);
    std::string s = xml ? std::string(xml, static_cast<std::size_t>(length)) : std::string();
    std::free(xml);
    return s;
}

} // namespace

TEST(SequencerPatchState, DrumAndSlicePatternsSurviveThePatch)
{
    {
        SeqRig rig("SimpleDrumSequencer");
        auto& d = *rig.as<SimpleDrumSequencer>(0);
        d.pattern(3).lanes[2].steps[5] = {1, 0};
        d.pattern(3).lanes[2].hasActiveSteps = 1;
        const std::string xml = partState(rig);
        EXPECT_NE(xml.find("RESET_NONSAVEABLE_PARAMS"), std::string::npos);
        SeqRig back(xml + rec(), true);
        for (int p = 0; p < 16; ++p)
            EXPECT_EQ(back.blob(0, SimpleDrumSequencer::kPatt1 + p), rig.blob(0, SimpleDrumSequencer::kPatt1 + p)) << p;
    }
    {
        SeqRig rig("SliceSequencer");
        S::SlicePattern p;
        p.loopEnd = 8.0f;
        p.loopStart = 2.0f;
        p.count = 2;
        p.events[0].time = 2.0f;
        p.events[1].time = 3.5f;
        p.events[1].slice = 4;
        p.events[1].flags = S::kReversed;
        std::vector<std::uint8_t> blob(S::kPatternBytes);
        blob.resize(static_cast<std::size_t>(S::writeVariation(p, blob.data())));
        ASSERT_TRUE(rig.setBlob(0, S::kVariation1 + 2, blob.data(), static_cast<std::int32_t>(blob.size())));
        std::uint8_t tags[208] = {};
        tags[4] = 9;
        ASSERT_TRUE(rig.setBlob(0, S::kSliceTags, tags, 208));
        ASSERT_TRUE(rig.setBlob(0, S::kVariationName1 + 2, "Fill", 5));
        const std::string xml = partState(rig);
        EXPECT_EQ(xml.find("IMPORT_REXFILE"), std::string::npos); // nothing to save
        SeqRig back(xml + rec(), true);
        EXPECT_EQ(back.blob(0, S::kVariation1 + 2), blob);
        EXPECT_FLOAT_EQ(back.as<S>(0)->variation(2).loopStart, 2.0f);
        EXPECT_EQ(back.as<S>(0)->sliceTag(4), 9);
        EXPECT_EQ(back.text(0, S::kVariationName1 + 2), "Fill");
    }
}
