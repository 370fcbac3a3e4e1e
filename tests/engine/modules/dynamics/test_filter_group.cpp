// The filter group in a real patch, with a recording instrument as its only child: the
// notes and controllers that meet its conditions pass, release and condition triggers
// build their one-shot notes, the import of a patch's settings is checked, and its
// children's audio reaches the patch through its own output stage.
#include "engine/modules/dynamics/FilterGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EffectRender.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/modules/N4Modules.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "tools/n4render/N4Render.h"

using namespace Zel::N4;
using fxtest::textOf;

namespace {

// An instrument that records every event it receives and, while any note it got is
// held, writes a constant level (0.5 unless a test sets it) on both channels.
class GroupRecorder : public zqDSP {
public:
    GroupRecorder(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    void process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        if (sounding > 0) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    outputs[c][offset + i] += level;
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
        }
    }
    bool midiEvent(const N4Event* e) override
    {
        events.push_back(*e);
        if (e->kind() == kN4NoteOnGain)
            ++sounding;
        else if (e->kind() == kN4NoteOff && sounding > 0)
            --sounding;
        return true;
    }
    std::vector<N4Event> events;
    int sounding = 0;
    float level = 0.5f;
};

zqDSP* makeRecorder(zqDSP* parent, zqStreamInfo* info)
{
    return new GroupRecorder(parent, info);
}

struct GroupRig {
    explicit GroupRig(const std::string& groupParams = "")
    {
        N4ModuleRegistry::registerModule("GroupTestRecorder", &makeRecorder, Instrument);
        provideEngineModules();
        info.setMaxBlockSize(256);
        streams.prepare(256, 2, 2);
        patch = new N4Patch(nullptr, &info, nullptr, nullptr, &streams);
        const std::string xml = "<N4Patch><N4Part Type=\"FilterGroup\" Children=\"1\">" + groupParams +
                                "</N4Part><N4Part Type=\"GroupTestRecorder\"/></N4Patch>";
        EXPECT_TRUE(patch->setData('chnk', xml.c_str(), static_cast<int>(xml.size())));
        patch->prepare(&info);
        group = dynamic_cast<FilterGroup*>(patch->getPartObject(0));
        rec = dynamic_cast<GroupRecorder*>(patch->getPartObject(1));
        for (int c = 0; c < 2; ++c) {
            host[c].assign(256, 0.0f);
            hostPtrs[c] = host[c].data();
        }
        block();
        rec->events.clear();
    }
    ~GroupRig() { delete patch; }

    // One block; answers the host output's left sample at the block's end.
    float block(int n = 256)
    {
        streams.beginBlock(hostPtrs, hostPtrs, n, 0);
        for (int c = 0; c < 2; ++c)
            std::fill(streams.patchBus.channels[c], streams.patchBus.channels[c] + n, 0.0f);
        std::uint32_t flags = 0;
        patch->process(streams.patchBus.channels, streams.patchBus.channels, n, &flags, 0);
        streams.endBlock(n, 0);
        info.advance(n);
        return host[0][static_cast<std::size_t>(n - 1)];
    }
    void seconds(double s)
    {
        for (long long n = static_cast<long long>(s * 44100.0); n > 0; n -= 256)
            block(static_cast<int>(std::min<long long>(n, 256)));
    }
    bool send(std::uint8_t status, int d1, int d2)
    {
        const N4Event e = N4Event::message(status, static_cast<std::uint8_t>(d1), static_cast<std::uint8_t>(d2));
        return group->midiEvent(&e);
    }
    void set(int row, float v) { group->setParameter(row, v); }
    std::vector<N4Event> ofKind(std::uint8_t kind) const
    {
        std::vector<N4Event> out;
        for (const N4Event& e : rec->events)
            if (e.kind() == kind)
                out.push_back(e);
        return out;
    }

    zqStreamInfo info;
    N4StreamManager streams;
    N4Patch* patch = nullptr;
    FilterGroup* group = nullptr;
    GroupRecorder* rec = nullptr;
    std::vector<float> host[2];
    float* hostPtrs[2] = {};
};

} // namespace

TEST(FilterGroup, TableAndDisplayTypes)
{
    GroupRig rig;
    FilterGroup& g = *rig.group;
    ASSERT_EQ(g.getParameterCount(true), 47);
    ASSERT_EQ(g.getParameterCount(false), 47);
    const struct { int row; const char* key; const char* name; float def; const char* text; } rows[] = {
        {0, "Filtering", "Filtering Active", 0.0f, "Off"},
        {1, "Condition1", "Condition A", 0.0f, "Key"},
        {7, "CustomCC1", "Range A MIDI CC", 0.127f, "16"},
        {8, "Condition2", "Condition B", 0.07f, "Velocity"},
        {14, "CustomCC2", "Range B MIDI CC", 0.15f, "19"},
        {20, "Active3", "Range C Active", 0.0f, "Off"},
        {21, "CustomCC3", "Range C MIDI CC", 0.537f, "68"},
        {22, "SendNoteOn", "Trigger On", 0.0f, "Note On"},
        {23, "NoteOnVelocity", "Velocity Source", 0.0f, "Note-on"},
        {24, "HoldTimeToLevel", "Level Decay", 1.0f, "100.00"},
        {27, "Octave", "Octave", 0.5f, "0"},
        {28, "Transpose", "Semi", 0.5f, "0"},
        {29, "FineTune", "Fine Tune", 0.5f, "0.0"},
        {30, "BendRangeUp", "Pitch Bend Up", 0.0f, "-"},
        {32, "Level", "Level", 0.5f, "0.0"},
        {33, "Pan", "Pan", 0.5f, "<C>"},
        {34, "OutputBus", "Output", 0.0f, "Patch"},
        {35, "Send1On", "Send 1", 0.0f, "Off"},
        {45, "Send4Pre", "Send 4 Pre", 0.0f, "Off"},
        {46, "Send4Level", "Send 4 Level", 0.0f, "-Inf"},
    };
    for (const auto& r : rows) {
        const zqParameterInfo* info = g.getParameterInfo(r.row);
        ASSERT_NE(info, nullptr) << r.row;
        EXPECT_EQ(info->index, r.row);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        EXPECT_EQ(info->flags, 0);
        EXPECT_EQ(textOf(g, r.row, r.def), r.text) << r.key;
    }
    EXPECT_EQ(textOf(g, 37, 0.5f), "-6.0"); // send levels are linear gains shown in dB
    // Range rows follow their condition's type.
    EXPECT_EQ(textOf(g, 2, 60.0f / 127.0f), "C3");
    EXPECT_EQ(textOf(g, 9, 100.0f / 127.0f), "100");
    rig.set(FilterGroup::kCondition1, 6.0f / 15.0f); // Legato Interval
    EXPECT_EQ(textOf(g, 3, 0.75f), "+12");
    rig.set(FilterGroup::kCondition1, 15.0f / 15.0f); // Keyswitch
    EXPECT_EQ(textOf(g, 2, 0.0f), "1");
    rig.set(FilterGroup::kCondition1, 8.0f / 15.0f); // Random Value
    EXPECT_EQ(textOf(g, 3, 0.5f), "50");
    int count = 0;
    g.getParameterInfo(1)->type->getItems(&count);
    EXPECT_EQ(count, 16);
    // The send level's gain is the value itself; Level is 4 x^2.
    EXPECT_FLOAT_EQ(g.sendStage().level, 1.0f);
}

TEST(FilterGroup, FilteringOffPassesEverythingTransposedAndRetuned)
{
    GroupRig rig;
    rig.set(FilterGroup::kSemi, 14.0f / 24.0f);     // +2
    rig.set(FilterGroup::kBendUp, 3.0f / 25.0f);    // "2"
    rig.set(FilterGroup::kFineTune, 0.75f);         // +50 cents
    const N4Event note = N4Event::noteOn(60, 90, 0.7f, 1);
    EXPECT_TRUE(rig.group->midiEvent(&note));
    const N4Event pitch = N4Event::pitchState(12, 12, 0.25f, 0.1f);
    rig.group->midiEvent(&pitch);
    rig.send(0xB0, 7, 99);
    rig.send(0x80, 60, 0);
    ASSERT_EQ(rig.rec->events.size(), 4u);
    EXPECT_EQ(rig.rec->events[0].type, 0x10);
    EXPECT_EQ(rig.rec->events[0].transpose, 3);
    EXPECT_FLOAT_EQ(rig.rec->events[0].gain, 0.7f);
    EXPECT_EQ(rig.rec->events[1].data1, 2);  // bend up "2" is item 3, sent as 2
    EXPECT_EQ(rig.rec->events[1].data2, 12); // bend down "-": unchanged
    EXPECT_NEAR(rig.rec->events[1].pitchOffset, 0.6f, 1e-6f);
    EXPECT_EQ(rig.rec->events[2].data2, 99);
    EXPECT_EQ(rig.rec->events[3].type, 0x80);
}

TEST(FilterGroup, DefaultConditionsPassNotesAtFullGain)
{
    GroupRig rig("<Filtering>1</Filtering>");
    EXPECT_TRUE(rig.send(0x90, 64, 77));
    EXPECT_TRUE(rig.send(0x90, 64, 0));
    const auto ons = rig.ofKind(0x10);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].data1, 64);
    EXPECT_EQ(ons[0].data2, 77);
    EXPECT_FLOAT_EQ(ons[0].gain, 1.0f);
    EXPECT_EQ(ons[0].voiceFlag, 0);
    const auto offs = rig.ofKind(0x80);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].data1, 64);
    // The last values of the conditions: key and velocity of the note-on, scaled to 0..1.
    std::int32_t size = 0;
    const float* last = static_cast<const float*>(rig.group->getData(FilterGroup::kDataLastValues, &size));
    ASSERT_EQ(size, 12);
    EXPECT_FLOAT_EQ(last[0], 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(last[1], 77.0f / 127.0f);
    EXPECT_FLOAT_EQ(last[2], -1.0f);
    EXPECT_EQ(rig.group->getData('xxxx', &size), nullptr);
    EXPECT_EQ(size, 0);
    // Right after prepare all three read -1.
    rig.group->prepare(&rig.info);
    last = static_cast<const float*>(rig.group->getData(FilterGroup::kDataLastValues, &size));
    EXPECT_FLOAT_EQ(last[0], -1.0f);
    EXPECT_FLOAT_EQ(last[1], -1.0f);
}

// Which notes pass, with what gain, for ranges with fades and controller conditions.
TEST(FilterGroup, ConditionsDecideWhichNotesPassAndTheirGain)
{
    // Velocity 0.5..1 with fade low 0.1: 64..76 ramps in, so velocity 70 passes at 0.5.
    {
        GroupRig rig("<Filtering>1</Filtering>");
        rig.set(FilterGroup::kRangeLow1 + FilterGroup::kConditionStride, 0.5f);
        rig.set(FilterGroup::kFadeLow1 + FilterGroup::kConditionStride, 0.1f);
        const struct { int velocity; float gain; } cases[] = {{70, 0.5f}, {100, 1.0f}, {40, 0.0f}, {76, 1.0f}};
        for (const auto& c : cases) {
            rig.rec->events.clear();
            rig.send(0x90, 60, c.velocity);
            rig.send(0x80, 60, 0);
            const auto ons = rig.ofKind(0x10);
            if (c.gain == 0.0f) {
                EXPECT_TRUE(ons.empty()) << c.velocity;
            } else {
                ASSERT_EQ(ons.size(), 1u) << c.velocity;
                EXPECT_NEAR(ons[0].gain, c.gain, 1e-6f) << c.velocity;
            }
        }
    }
    // A mod wheel range 64..127: nothing before a controller 1 message (the re-send of
    // the last value, 0, sets the weight 0), notes after 100, none after 10.
    {
        GroupRig rig("<Filtering>1</Filtering><Condition2>ModWheel</Condition2><RangeLow2>64</RangeLow2>");
        rig.block();
        rig.send(0x90, 60, 100);
        EXPECT_TRUE(rig.ofKind(0x10).empty());
        rig.send(0xB0, 1, 100);
        rig.send(0x90, 62, 100);
        EXPECT_EQ(rig.ofKind(0x10).size(), 1u);
        EXPECT_EQ(rig.ofKind(0xB0).size(), 1u); // controllers pass on
        rig.send(0xB0, 1, 10);
        rig.send(0x90, 64, 100);
        EXPECT_EQ(rig.ofKind(0x10).size(), 1u);
    }
    // Legato interval: the first note after the table emptied leaves the event's weight
    // unchanged and sets the condition's weight to 0, so it does not trigger.
    {
        GroupRig rig("<Filtering>1</Filtering><Condition2>Legato Interval</Condition2>");
        rig.send(0x90, 60, 100);
        EXPECT_TRUE(rig.ofKind(0x10).empty());
        EXPECT_FLOAT_EQ(rig.group->condition(1).weight, 0.0f);
        rig.send(0x90, 67, 100); // +7 lies inside -24..+24
        EXPECT_EQ(rig.ofKind(0x10).size(), 1u);
    }
}

TEST(FilterGroup, KeyUpTriggersWithLevelDecayAndSwallowsUnheldKeys)
{
    // "Key Up", Level Decay 1 s (x = 0.5), keytrack 0, key range 60..127.
    GroupRig rig("<Filtering>1</Filtering><RangeLow1>60</RangeLow1><SendNoteOn>Key Up</SendNoteOn>"
                 "<HoldTimeToLevel>0.5</HoldTimeToLevel>");
    EXPECT_NEAR(rig.group->levelDecay(), 1.0f, 1e-4f);
    rig.send(0x90, 40, 100); // filtered out
    EXPECT_FALSE(rig.send(0x80, 40, 0));
    EXPECT_TRUE(rig.rec->events.empty());
    rig.send(0x90, 72, 100);
    EXPECT_TRUE(rig.ofKind(0x10).empty()); // nothing on the note-on in this mode
    rig.seconds(1.0);
    EXPECT_TRUE(rig.send(0x80, 72, 0));
    const auto ons = rig.ofKind(0x10);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].data1, 72);
    EXPECT_NEAR(ons[0].gain, 0.2f, 0.005f); // exp(-ln 5 * 1 s / 1 s)
    EXPECT_EQ(ons[0].voiceFlag, 1);         // one-shot: no note-off follows
    EXPECT_TRUE(rig.ofKind(0x80).empty());
}

TEST(FilterGroup, NoteOffModeWaitsForTheSustainPedal)
{
    GroupRig rig("<Filtering>1</Filtering><SendNoteOn>Note Off</SendNoteOn>");
    for (int k : {60, 64, 67})
        rig.send(0x90, k, 100);
    rig.send(0xB0, 64, 127);
    for (int k : {60, 64, 67})
        EXPECT_TRUE(rig.send(0x80, k, 0));
    EXPECT_TRUE(rig.ofKind(0x10).empty());
    rig.send(0xB0, 64, 0);
    const auto ons = rig.ofKind(0x10);
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0].data1, 67); // the most recently deferred first
    EXPECT_EQ(ons[1].data1, 64);
    EXPECT_EQ(ons[2].data1, 60);
}

TEST(FilterGroup, ConditionATrueTriggersOncePerHeldNoteWhenTheWheelEnters)
{
    GroupRig rig("<Filtering>1</Filtering><SendNoteOn>Condition A True</SendNoteOn><Condition1>ModWheel</Condition1>"
                 "<RangeLow1>64</RangeLow1>");
    rig.send(0xB0, 1, 0);
    for (int k : {48, 52, 55})
        rig.send(0x90, k, 100);
    EXPECT_TRUE(rig.ofKind(0x10).empty());
    rig.send(0xB0, 1, 100); // into the range
    const auto ons = rig.ofKind(0x10);
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0].data1, 48);
    EXPECT_EQ(ons[2].data1, 55);
    rig.send(0xB0, 1, 110); // within the range: nothing more
    EXPECT_EQ(rig.ofKind(0x10).size(), 3u);
}

// The zero-width ramps of crossed fades never divide by zero.
TEST(FilterGroup, ZeroWidthRampsAtTheirEdgeGiveFiniteWeights)
{
    // Key range 64..64 with both fades 0: a = c = d = b = 64, and high < low never holds.
    GroupRig rig("<Filtering>1</Filtering><RangeLow1>64</RangeLow1><RangeHigh1>64</RangeHigh1>"
                 "<FadeLow1>0</FadeLow1><FadeHigh1>0.2</FadeHigh1>");
    for (int key : {63, 64, 65}) {
        rig.send(0x90, key, 100);
        EXPECT_TRUE(std::isfinite(rig.group->condition(0).weight)) << key;
        rig.send(0x80, key, 0);
    }
}

TEST(FilterGroup, ImportTakesOnlyAKnownPatchAndWritesAtTheNextSlot)
{
    GroupRig rig;
    FilterGroup& g = *rig.group;
    // Anything but a pointer to one of the engine's patches is refused unread.
    int junk = 7;
    const void* junkPtr = &junk;
    EXPECT_FALSE(g.setData(FilterGroup::kDataImportCode, &junkPtr, sizeof junkPtr));
    EXPECT_FALSE(g.setData(FilterGroup::kDataImport, &junk, sizeof junk));
    EXPECT_FALSE(g.setData(FilterGroup::kDataImport, nullptr, 0));
    EXPECT_FALSE(g.importPending());
    // The owning patch with a key range 0.4..0.8 and an octave of +1.
    rig.patch->setParameter(N4Patch::kKeyLow, 0.4f);
    rig.patch->setParameter(N4Patch::kKeyHigh, 0.8f);
    rig.patch->setParameter(N4Patch::kOctave, 0.625f);
    N4Patch* source = rig.patch;
    EXPECT_TRUE(g.setData(FilterGroup::kDataImport, &source, sizeof source));
    EXPECT_TRUE(g.importPending());
    EXPECT_FALSE(g.filtering());
    rig.block(); // the patch hands out the part slot again
    g.setData('N4pc', g.getOwnElement(), 0);
    EXPECT_FALSE(g.importPending());
    EXPECT_TRUE(g.filtering());
    EXPECT_FLOAT_EQ(g.getParameter(FilterGroup::kRangeLow1), 0.4f);
    EXPECT_FLOAT_EQ(g.getParameter(FilterGroup::kRangeHigh1), 0.8f);
    EXPECT_EQ(g.condition(0).active, 1);
    EXPECT_EQ(g.condition(1).active, 0); // the velocity range is whole
    EXPECT_EQ(g.transposition(), 12);
    EXPECT_FALSE(g.setData('zzzz', nullptr, 0));
}

// A block past the group's buffers renders only what fits and never writes beyond them.
TEST(FilterGroup, BlockBeyondThePreparedSizeStaysInsideTheBuffers)
{
    GroupRig rig("<Filtering>1</Filtering>");
    rig.send(0x90, 60, 100);
    std::vector<float> big(4096, 0.0f);
    float* ch[8] = {big.data(), big.data(), big.data(), big.data(), big.data(), big.data(), big.data(), big.data()};
    std::uint32_t flags = 0;
    rig.group->process(ch, ch, 1024, &flags, 0);
    rig.group->process(ch, ch, 100, &flags, 300); // starts beyond the 256 prepared frames
    SUCCEED();
}

// The group above an instrument in a rendered patch: only the notes in its key range
// sound, and its output stage brings them to the patch.
TEST(FilterGroup, RenderedAboveAnInstrumentOnlyPassingNotesSound)
{
    fxtest::registerTestModules();
    const std::string xml =
        "<N4Patch><N4Part Type=\"FilterGroup\" Children=\"1\"><Filtering>1</Filtering>"
        "<RangeLow1>60</RangeLow1></N4Part>"
        "<N4Part Type=\"TorvixTubeSynth\"/></N4Patch>";
    double peaks[2];
    const int keys[2] = {72, 40}; // 72 lies in 60..127, 40 does not
    for (int k = 0; k < 2; ++k) {
        n4render::PatchRenderer r;
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(xml, error)) << error;
        n4render::RenderResult out;
        ASSERT_TRUE(r.render(0.5, n4render::chordEvents({keys[k]}, 100, 0.4), nullptr, out));
        EXPECT_EQ(out.nonFiniteSamples, 0);
        peaks[k] = out.peak;
    }
    EXPECT_GT(peaks[0], 0.01);
    EXPECT_LT(peaks[1], 1e-4);
}

TEST(FilterGroup, ChildAudioReachesThePatchThroughTheGroupLevelAndPan)
{
    GroupRig rig("<Filtering>1</Filtering>");
    rig.send(0x90, 60, 100);
    rig.block();
    const float unity = rig.block();
    EXPECT_NEAR(unity, 0.5f, 0.01f);
    EXPECT_NEAR(rig.host[1][255], 0.5f, 0.01f);
    rig.set(FilterGroup::kPan, 0.0f); // hard left
    for (int i = 0; i < 80; ++i)
        rig.block();
    EXPECT_NEAR(rig.block(), 0.5f * 1.4142f, 0.01f);
    EXPECT_NEAR(rig.host[1][255], 0.0f, 1e-4f);
    rig.set(FilterGroup::kLevel, 0.0f);
    for (int i = 0; i < 80; ++i)
        rig.block();
    EXPECT_NEAR(rig.block(), 0.0f, 1e-4f);
}

TEST(FilterGroup, LevelAndPanOnLoudChildrenStayBelowPlus24dBFS)
{
    // Children that stack to +18 dBFS, lifted by the group's level (+12 dB) and a hard
    // pan (+3 dB), reached +33 dBFS; a child the lift keeps at or below +18 dBFS passes
    // untouched.
    const float kCeiling = std::pow(10.0f, 24.0f / 20.0f);
    for (const float child : {8.0f, 1.0f}) {
        GroupRig rig("<Filtering>1</Filtering>");
        rig.rec->level = child;
        rig.set(FilterGroup::kLevel, 1.0f);
        rig.set(FilterGroup::kPan, 0.0f);
        rig.send(0x90, 60, 100);
        float peak = 0.0f;
        for (int i = 0; i < 80; ++i) {
            rig.block();
            for (float x : rig.host[0])
                peak = std::max(peak, std::fabs(x));
        }
        EXPECT_LT(peak, kCeiling) << child;
        if (child == 1.0f)
            EXPECT_NEAR(rig.host[0][255], 4.0f * 1.4142f, 0.01f);
        else
            EXPECT_GT(peak, 8.0f);
    }
}

// Playing speed: a key passes when it was played again within the range's time; the
// time of its previous note-on counts.
TEST(FilterGroup, PlayingSpeedPassesOnlyQuicklyRepeatedKeys)
{
    // Condition B on playing speed 0.01..0.2 s (0.01 exp(9.21 x) = 0.2 at x = 0.3253).
    GroupRig rig("<Filtering>1</Filtering><Condition2>Playing Speed</Condition2><RangeHigh2>0.3253</RangeHigh2>");
    const auto ons = [&]() { return rig.ofKind(0x10).size(); };
    rig.send(0x90, 60, 100); // first note: its timer stood at 50 s
    rig.send(0x80, 60, 0);
    EXPECT_EQ(ons(), 0u);
    rig.seconds(0.1);
    rig.send(0x90, 60, 100);
    rig.send(0x80, 60, 0);
    EXPECT_EQ(ons(), 1u);
    rig.seconds(0.5);
    rig.send(0x90, 60, 100);
    EXPECT_EQ(ons(), 1u);
    // The last value reads log10(100 t) / 4 of the time it measured.
    std::int32_t size = 0;
    const float* last = static_cast<const float*>(rig.group->getData(FilterGroup::kDataLastValues, &size));
    EXPECT_GT(last[1], std::log10(100.0f * 0.5f) / 4.0f - 0.02f);
}

// A smart-knob condition follows the patch's knob: the group notices the knob counter
// at its next block.
TEST(FilterGroup, SmartKnobConditionFollowsThePatchKnob)
{
    GroupRig rig("<Filtering>1</Filtering><Condition2>Smart Knob 1</Condition2><RangeLow2>0.5</RangeLow2>");
    rig.patch->setParameter(N4Patch::kEdit1, 0.8f);
    rig.block();
    rig.send(0x90, 60, 100);
    EXPECT_EQ(rig.ofKind(0x10).size(), 1u);
    EXPECT_NEAR(rig.group->condition(1).lastValue, 0.8f, 1e-6f);
    rig.patch->setParameter(N4Patch::kEdit1, 0.2f);
    rig.block();
    rig.send(0x90, 62, 100);
    EXPECT_EQ(rig.ofKind(0x10).size(), 1u);
}
