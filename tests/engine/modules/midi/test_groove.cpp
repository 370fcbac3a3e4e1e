// The master groove part: depth, presets, patterns in either byte order, step edits
// with the neighbour limit, names, template records and the notices to the patch owner.
#include "engine/modules/midi/BrakkaMasterGroove.h"

#include "midi_rig.h"

#include "engine/sequencers/SliceSequencer.h"
#include "tools/n4render/N4Render.h"

#include <array>
#include <cmath>

using namespace midirig;

namespace {

using G = BrakkaMasterGroove;
using Zel::N4::SliceSequencer;

struct GrooveRig : MidiRig {
    GrooveRig() : MidiRig("<N4Part Type=\"BrakkaMasterGroove\"/>") {}
    G& groove() { return *as<G>(0); }
    std::vector<float> floats(std::int32_t code)
    {
        std::int32_t size = 0;
        const float* p = static_cast<const float*>(part(0)->getData(code, &size));
        EXPECT_EQ(size, 64);
        return p ? std::vector<float>(p, p + 16) : std::vector<float>();
    }
    void edit(int mode, int step, int flags, float value)
    {
        G::StepEdit e{mode, step, flags, value, 0};
        EXPECT_TRUE(part(0)->setData(14, &e, sizeof(e)));
    }
    std::string name() { return text(0, 7); }
};

TEST(BrakkaMasterGroove, StartsOnASixteenthSwingAndDepthScalesIt)
{
    GrooveRig rig;
    auto base = rig.floats(9);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(base[static_cast<std::size_t>(i)], (i & 1) ? 0.08333333f : 0.0f);
    EXPECT_EQ(rig.name(), "1/16 Swing");
    struct Case { float depth; float factor; } cases[] = {{0.5f, 0.0f}, {1.0f, 1.0f}, {0.0f, -1.0f}, {0.75f, 0.5f}};
    for (const Case& c : cases) {
        rig.owner.codes.clear();
        rig.part(0)->setParameter(G::kGrooveDepth, c.depth);
        auto eff = rig.floats(10);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(eff[static_cast<std::size_t>(i)], base[static_cast<std::size_t>(i)] * c.factor);
        EXPECT_EQ(rig.owner.codes, (std::vector<std::int32_t>{'nwgr'})); // the players hear of it
    }
}

TEST(BrakkaMasterGroove, Presets)
{
    struct Case { int index; const char* name; int step; float value; } cases[] = {
        {0, "1/16 Swing", 1, 0.08325f}, {0, "1/16 Swing", 2, 0.0f}, {1, "1/8 Swing", 2, 0.333f * 0.55f},
        {2, "1/4 Swing", 4, 0.333f},    {3, "Laid Back", 0, 0.1f},   {4, "Ahead", 8, -0.1f},
    };
    for (const Case& c : cases) {
        GrooveRig rig;
        const std::int32_t index = c.index;
        EXPECT_TRUE(rig.part(0)->setData(12, &index, 4));
        EXPECT_EQ(rig.name(), c.name);
        EXPECT_NEAR(rig.floats(9)[static_cast<std::size_t>(c.step)], c.value, 1e-6f) << c.name;
        EXPECT_FALSE(rig.groove().modified());
    }
    GrooveRig rig;
    const std::int32_t five = 5;
    rig.part(0)->setData(12, &five, 4); // no such preset
    EXPECT_EQ(rig.name(), "1/16 Swing");
}

TEST(BrakkaMasterGroove, PatternsInEitherByteOrder)
{
    GrooveRig rig;
    float pattern[16];
    for (int i = 0; i < 16; ++i)
        pattern[i] = 0.01f * static_cast<float>(i);
    float swapped[16];
    for (int i = 0; i < 16; ++i) {
        unsigned char b[4];
        std::memcpy(b, &pattern[i], 4);
        const unsigned char r[4] = {b[3], b[2], b[1], b[0]};
        std::memcpy(&swapped[i], r, 4);
    }
    EXPECT_TRUE(rig.part(0)->setData(5, swapped, 64));
    auto base = rig.floats(5);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(base[static_cast<std::size_t>(i)], pattern[i]);
    // A pattern of another length changes nothing.
    EXPECT_TRUE(rig.part(0)->setData(5, pattern, 60));
    EXPECT_FLOAT_EQ(rig.floats(9)[3], 0.03f);
}

TEST(BrakkaMasterGroove, StepEditsKeepTheStepsInOrder)
{
    GrooveRig rig;
    const std::int32_t laidBack = 3;
    rig.part(0)->setData(12, &laidBack, 4);
    rig.edit(0, 3, 0, 0.3f);
    auto base = rig.floats(9);
    EXPECT_FLOAT_EQ(base[3], 0.3f);
    EXPECT_GE(base[4], 0.05f - 1e-7f); // pushed along by the neighbour limit
    EXPECT_EQ(rig.name(), "Laid Back*");
    rig.edit(0, 3, 4, 0.0f); // reset; the name is marked once
    EXPECT_EQ(rig.name(), "Laid Back*");
    EXPECT_FLOAT_EQ(rig.floats(9)[3], 0.0f);

    GrooveRig drag;
    drag.edit(0, 5, 0, 0.3f);             // the edit origin of step 5 is 0.3
    drag.edit(1, 5, 0, 1.0f);             // dragged far: limited
    EXPECT_FLOAT_EQ(drag.floats(9)[5], 0.33333334f);
    drag.edit(1, 5, 2, -1.0f);            // fine: 0.3 - 0.2
    EXPECT_FLOAT_EQ(drag.floats(9)[5], 0.1f);
    drag.edit(1, 0, 1 | 4, 0.0f);         // every step reset
    for (float v : drag.floats(9))
        EXPECT_FLOAT_EQ(v, 0.0f);
    drag.edit(0, 16, 0, 0.1f);            // no such step: ignored
    drag.edit(0, -1, 0, 0.1f);
    for (float v : drag.floats(9))
        EXPECT_FLOAT_EQ(v, 0.0f);
}

TEST(BrakkaMasterGroove, NamesAndTheModifiedMark)
{
    GrooveRig rig;
    rig.part(0)->setData(7, "Mine*", 6);
    EXPECT_TRUE(rig.groove().modified());
    rig.part(0)->setData(7, "Mine", 5);
    EXPECT_FALSE(rig.groove().modified());
    rig.part(0)->setData(6, "Accents", 8);
    EXPECT_EQ(rig.text(0, 6), "Accents");
    rig.part(0)->setData(6, "x", 1); // below two bytes: cleared
    std::int32_t size = -1;
    EXPECT_EQ(rig.part(0)->getData(6, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// A template record in the short (little-endian) layout with the given windows
// (start, end, target in beats) over a cycle of length beats.
std::vector<unsigned char> shortTemplate(double length, const std::vector<std::array<double, 3>>& windows, int extra = 0)
{
    std::vector<unsigned char> r(static_cast<std::size_t>(86 + extra + 43 * static_cast<int>(windows.size())), 0);
    auto put = [&](std::size_t at, double beats) {
        const auto v = static_cast<std::uint32_t>(std::lround(beats * 960000.0));
        for (int i = 0; i < 4; ++i)
            r[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(53, length);
    r[61] = static_cast<unsigned char>(windows.size());
    r[72] = static_cast<unsigned char>(extra);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const std::size_t e = static_cast<std::size_t>(86 + extra) + 43 * i;
        put(e + 0, windows[i][0]);
        put(e + 8, windows[i][1]);
        put(e + 16, windows[i][2]);
        r[e + 32] = 100;
    }
    return r;
}

TEST(BrakkaMasterGroove, TemplateRecords)
{
    // Eight windows per 4 beats (two per beat): the even steps are read, the odd ones
    // are the mean of their neighbours.
    std::vector<std::array<double, 3>> windows;
    for (int i = 0; i < 8; ++i)
        windows.push_back({0.5 * i - 0.1, 0.5 * i + 0.1, 0.5 * i + (i % 2 ? 0.1 : 0.0)});
    windows[0][0] = 0.0;
    GrooveRig rig;
    auto rec = shortTemplate(4.0, windows, 3);
    EXPECT_TRUE(rig.part(0)->setData(11, rec.data(), static_cast<int>(rec.size())));
    auto base = rig.floats(9);
    EXPECT_NEAR(base[0], 0.0f, 1e-5f);
    EXPECT_NEAR(base[2], 0.1f, 1e-5f);  // step 2 at 0.5 beats moves to 0.6
    EXPECT_NEAR(base[1], 0.05f, 1e-5f); // between 0 and 0.1
    EXPECT_NEAR(base[15], 0.05f, 1e-5f); // the mean of step 14 and step 0

    // A one-beat cycle repeats over the bar.
    GrooveRig beat;
    auto one = shortTemplate(1.0, {{0.4, 0.6, 0.6}, {0.9, 1.0, 1.0}, {0.0, 0.1, 0.0}, {0.2, 0.3, 0.25}});
    beat.part(0)->setData(11, one.data(), static_cast<int>(one.size()));
    auto b = beat.floats(9);
    EXPECT_NEAR(b[2], 0.1f, 1e-5f);
    EXPECT_NEAR(b[6], 0.1f, 1e-5f);
    EXPECT_NEAR(b[14], 0.1f, 1e-5f);

    // Records too short for what they announce change nothing.
    GrooveRig cut;
    const auto before = cut.floats(9);
    for (std::size_t n : {std::size_t(0), std::size_t(50), std::size_t(86), rec.size() - 1})
        cut.part(0)->setData(11, rec.data(), static_cast<int>(n));
    EXPECT_EQ(cut.floats(9), before);
}

TEST(BrakkaMasterGroove, CurrentSixteenthOnlyWhileTheOwnerPlays)
{
    GrooveRig rig;
    std::int32_t size = -1;
    EXPECT_EQ(rig.part(0)->getData(13, &size), nullptr);
    rig.owner.playing = 1;
    rig.info.position = 2.6;
    rig.info.barOffset = 0.0;
    EXPECT_EQ(rig.data<std::int32_t>(0, 13), 10);
    rig.owner.playing = 0;
    EXPECT_EQ(rig.part(0)->getData(13, &size), nullptr);
}

} // namespace

namespace {

// The groove part takes the parts after it as its children (kind 1, as stored patches
// have it): they run under it and the patch's notes reach them.
TEST(BrakkaMasterGroove, ThePartsUnderItRunAndGetTheirNotes)
{
    MidiRig rig("<N4Part Type=\"BrakkaMasterGroove\"/>" + rec());
    ASSERT_NE(rig.recorder(1), nullptr);
    const N4Event on = N4Event::message(0x90, 60, 100);
    rig.patch->midiEvent(&on);
    rig.block();
    EXPECT_EQ(rig.recorder(1)->noteOns(), (std::vector<int>{60}));
    EXPECT_EQ(rig.recorder(1)->processed, rig.frames); // it ran the whole block
}

// The patch answers 'mgrv' with its groove part's effective offsets, and a change of the
// groove is told to every part of the patch ('nwgr') and to the patch's owner.
TEST(BrakkaMasterGroove, ThePatchAnswersTheMasterGrooveAndPassesItsChangesOn)
{
    MidiRig rig("<N4Part Type=\"BrakkaMasterGroove\"/>" + rec());
    std::int32_t size = 0;
    for (float depth : {1.0f, 0.75f, 0.0f}) {
        rig.part(0)->setParameter(G::kGrooveDepth, depth);
        const auto* answer = static_cast<const std::uint8_t*>(rig.patch->getData('mgrv', &size));
        ASSERT_EQ(size, 64);
        ASSERT_NE(answer, nullptr);
        const float* effective = rig.as<G>(0)->effective();
        for (int i = 0; i < 16; ++i) {
            std::uint32_t bits = 0; // little-endian float32
            for (int b = 3; b >= 0; --b)
                bits = (bits << 8) | answer[4 * i + b];
            float v = 0.0f;
            std::memcpy(&v, &bits, 4);
            EXPECT_FLOAT_EQ(v, effective[i]) << i;
        }
    }
    EXPECT_FLOAT_EQ(rig.as<G>(0)->effective()[1], -0.08333333f);

    // Without a groove part there is no answer.
    MidiRig none(rec());
    EXPECT_EQ(none.patch->getData('mgrv', &size), nullptr);
    EXPECT_EQ(size, 0);
}

} // namespace

namespace {

// Through the engine instance, a change of the groove reaches the sequencers of the
// patch: the slice sequencer's groove curve ('grve', Groove Mode "Master") follows it.
TEST(BrakkaMasterGroove, ChangesReachTheSequencersOfThePatch)
{
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"BrakkaMasterGroove\"/><N4Part Type=\"SliceSequencer\"/>"
                               "<N4Part Type=\"TorvixTubeSynth\"/></N4Patch>",
                               error))
        << error;
    n4render::RenderResult out;
    ASSERT_TRUE(r.render(0.05, {}, nullptr, out)); // the part list is in use from the first block
    zqDSP* groove = r.patch()->getPartObject(0);
    zqDSP* seq = r.patch()->getPartObject(1);
    seq->setParameter(SliceSequencer::kGrooveMode, 0.0f); // "Master"
    seq->setParameter(SliceSequencer::kGrooveDepth, 1.0f);
    auto curve = [&]() {
        std::int32_t size = 0;
        const auto* p = static_cast<const float*>(seq->getData('grve', &size));
        EXPECT_EQ(size, 64);
        return p ? std::vector<float>(p, p + 16) : std::vector<float>(16, -1.0f);
    };
    struct Case { float depth, second; } cases[] = {{1.0f, 0.08333333f}, {0.5f, 0.0f}, {0.0f, -0.08333333f}};
    for (const Case& c : cases) {
        groove->setParameter(G::kGrooveDepth, c.depth);
        const auto v = curve();
        EXPECT_FLOAT_EQ(v[0], 0.0f) << c.depth;
        EXPECT_NEAR(v[1], c.second, 1e-6f) << c.depth;
    }
}

} // namespace
