// The step sequencer's parameter table, pattern store and data codes: round trips,
// names, output selections and menus, the outputs configuration, MIDI files and every
// malformed blob refused with nothing changed.
#include "seq_rig.h"

#include "engine/content/MidiFileWriter.h"
#include "framework/N4ObserverChain.h"
#include "framework/zqObserver.h"

#include <cstdio>
#include <fstream>

using namespace seqrig;
using S = MonoStepSequencer;

namespace {

std::string item(const zqParameterInfo* info, int step)
{
    char text[kParameterTextSize] = {};
    info->type->toString(text, info->type->fromStep(step));
    return text;
}

Pattern sample()
{
    Pattern p;
    for (int l = 0; l < 8; ++l) {
        auto& lane = p.lane(l);
        lane.active = l % 2;
        lane.speed = l % 6;
        lane.pingPong = l % 3 == 0;
        lane.loopStart = l;
        lane.loopEnd = 20 + l;
        for (int s = 0; s < 64; ++s) {
            auto& st = lane.steps[s];
            st.flags = (s % 3 == 0) | (s == 5 ? 0x100 : 0); // a bit this part does not use is kept
            st.transpose = (s % 49) - 24;
            st.velocity = 1 + (s * 2) % 127;
            st.chord = s % 27;
            st.gate = s % 25;
            st.value = (s - 32) / 32.0f;
        }
    }
    return p;
}

} // namespace

TEST(MonoStepData, ParameterTable)
{
    SeqRig rig;
    zqDSP* d = rig.part(0);
    EXPECT_EQ(d->getParameterCount(false), 26);
    EXPECT_EQ(d->getParameterCount(true), 55);
    struct Row { int index; const char* key; const char* name; float def; bool typed; } rows[] = {
        {0, "Active", "Modul Active", 1.0f, true},          {1, "Latch", "Latch", 1.0f, true},
        {2, "MasterGrooveDepth", "Master Groove", 1.0f, true}, {3, "GrooveMode", "Groove Mode", 0.0f, true},
        {4, "GrooveDepth", "Groove", 0.0f, true},            {5, "HumanizeDepth", "Humanize Depth", 0.0f, true},
        {6, "Pitch", "Root Note", 0.0f, true},               {7, "ScaleRoot", "Scale Root", 0.0f, true},
        {8, "ScaleType", "Scale Type", 0.0f, true},          {9, "LaneActive1", "Lane 1 Active", 1.0f, true},
        {16, "LaneActive8", "Lane 8 Active", 1.0f, true},    {17, "LaneType1", "Lane 1 Type", 0.0f, true},
        {18, "LaneType2", "Lane 2 Type", 1.0f, true},        {24, "LaneType8", "Lane 8 Type", 1.0f, true},
        {25, "Speed", "Speed", 0.5f, true},                  {26, "Patt1", "Patt 1", 0.0f, false},
        {37, "Patt12", "Patt 12", 0.0f, false},              {38, "PattName1", "PattName 1", 0.0f, false},
        {49, "PattName12", "PattName 12", 0.0f, false},      {50, "ViewStep", "Edit Steps Select", 0.0f, true},
        {51, "ViewLane", "View Lane", 0.0f, true},           {52, "ViewPattern", "Edit Pattern Select", 0.0f, true},
        {53, "CurOutputs", "Current Outputs", 0.0f, false},  {54, "RESET_NONSAVEABLE_PARAMS", "", 0.0f, false},
    };
    for (const Row& r : rows) {
        const zqParameterInfo* info = d->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        EXPECT_EQ(info->type != nullptr, r.typed) << r.key;
        EXPECT_EQ(info->kind, r.index >= 38 && r.index <= 49 ? kParameterKindText : 0) << r.key;
    }
    struct Items { int index; std::vector<const char*> texts; } lists[] = {
        {3, {"1/32 Swing", "1/16 Swing", "1/8 Swing", "1/4 Swing", "Laid Back", "Ahead"}},
        {6, {"From Input", "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"}},
        {7, {"From Master", "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"}},
        {8, {"From Master", "Chromatic", "Major", "Minor", "Major b7", "Blues"}},
        {17, {"Notes", "Automation"}},
        {25, {"Half", "Normal", "Double"}},
        {50, {"1-16", "17-32", "33-48", "49-64"}},
    };
    for (const Items& l : lists)
        for (std::size_t i = 0; i < l.texts.size(); ++i)
            EXPECT_EQ(item(d->getParameterInfo(l.index), static_cast<int>(i)), l.texts[i]);
    EXPECT_EQ(item(d->getParameterInfo(2), 0), "0");
    EXPECT_EQ(d->getParameterInfo(51)->type->getSteps(), 4);
    EXPECT_EQ(d->getParameterInfo(52)->type->getSteps(), 12);
}

TEST(MonoStepData, ConstructionPatternsNamesAndTables)
{
    SeqRig rig;
    const S& s = seq(rig);
    for (int p = 0; p < 12; ++p)
        EXPECT_EQ(rig.text(0, 38 + p), "Pattern " + std::to_string(p + 1));
    const auto& first = s.pattern(0).lanes[0];
    EXPECT_EQ(first.active, 1);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(first.steps[i].flags, (i < 16 && i % 2 == 0) ? 1 : 0) << i;
    for (int l = 0; l < 8; ++l) {
        const auto& lane = s.pattern(3).lanes[l];
        EXPECT_EQ(lane.active, 0);
        EXPECT_EQ(lane.type, l == 0 ? 0 : 1);
        EXPECT_EQ(lane.speed, 2);
        EXPECT_EQ(lane.loopStart, 0);
        EXPECT_EQ(lane.loopEnd, 16);
        EXPECT_EQ(lane.steps[7].velocity, 100);
        EXPECT_EQ(lane.steps[7].gate, 6);
    }
    struct Gate { int index; const char* item; double beats; } gates[] = {
        {0, "1/64", 0.0625}, {1, "1/64P", 0.09375}, {2, "1/64T", 1.0 / 12}, {6, "1/16", 0.25}, {11, "1/8T", 2.0 / 3},
        {14, "1/4T", 4.0 / 3}, {17, "1/2T", 8.0 / 3}, {18, "4/4", 4}, {23, "12/4", 12}, {24, "16/4", 16}};
    for (const Gate& g : gates) {
        EXPECT_STREQ(S::gateItem(g.index), g.item);
        EXPECT_DOUBLE_EQ(S::gateBeats(g.index), g.beats);
    }
    struct Speed { int index; const char* item; double beats; } speeds[] = {
        {0, "1/32", 0.125}, {1, "1/32T", 1.0 / 6}, {2, "1/16", 0.25}, {3, "1/16T", 1.0 / 3}, {4, "1/8", 0.5}, {5, "1/8T", 2.0 / 3}};
    for (const Speed& sp : speeds) {
        EXPECT_STREQ(S::laneSpeedItem(sp.index), sp.item);
        EXPECT_DOUBLE_EQ(S::laneStepBeats(sp.index), sp.beats);
    }
    EXPECT_STREQ(S::chordItem(1), "Major");
    EXPECT_STREQ(S::chordItem(13), "Major 7b5");
    EXPECT_STREQ(S::chordItem(26), "Major 7b9");
    const std::int32_t cadi[5] = {0, 0, 1, 1, 2};
    auto answer = rig.blob(0, 'CADi');
    ASSERT_EQ(answer.size(), 20u);
    EXPECT_EQ(std::memcmp(answer.data(), cadi, 20), 0);
    EXPECT_EQ(rig.blob(0, 54), std::vector<std::uint8_t>{1});
}

TEST(MonoStepData, PatternBlocksRoundTripAsCopies)
{
    SeqRig rig;
    const auto bytes = sample().bytes();
    ASSERT_TRUE(rig.setBlob(0, 27, bytes.data(), 12480));
    auto back = rig.blob(0, 27);
    ASSERT_EQ(back.size(), 12480u);
    EXPECT_EQ(back, bytes);
    // Little-endian, field by field: lane 2's loop end at byte 1560 + 20.
    EXPECT_EQ(back[1560 + 20], 21);
    EXPECT_EQ(back[1560 + 21], 0);
    // The answer is a copy: changing it does not change the pattern.
    std::int32_t size = 0;
    auto* p = static_cast<std::uint8_t*>(const_cast<void*>(rig.part(0)->getData(27, &size)));
    p[0] = 0x55;
    EXPECT_EQ(rig.blob(0, 27), bytes);
    // Stored values out of their ranges come back inside them.
    Pattern wild = sample();
    wild.lane(0).loopStart = 70;
    wild.lane(0).loopEnd = -5;
    wild.lane(0).speed = 9;
    wild.lane(0).steps[0].gate = 99;
    wild.lane(0).steps[0].chord = -3;
    wild.lane(0).steps[0].velocity = 0;
    wild.lane(0).steps[0].value = 7.0f;
    ASSERT_TRUE(wild.send(rig, 2));
    const auto& lane = seq(rig).pattern(2).lanes[0];
    EXPECT_EQ(lane.loopStart, 63);
    EXPECT_EQ(lane.loopEnd, 64);
    EXPECT_EQ(lane.speed, 5);
    EXPECT_EQ(lane.steps[0].gate, 24);
    EXPECT_EQ(lane.steps[0].chord, 0);
    EXPECT_EQ(lane.steps[0].velocity, 1);
    EXPECT_FLOAT_EQ(lane.steps[0].value, 1.0f);
}

TEST(MonoStepData, MalformedBlobsAreRefusedWithNothingChanged)
{
    SeqRig rig;
    const auto before = rig.blob(0, 26);
    const auto outputsBefore = rig.blob(0, 53);
    std::vector<std::uint8_t> big(20000, 0x11);
    struct Case { std::int32_t code; const void* data; std::int32_t size; } cases[] = {
        {26, big.data(), 12479}, {26, big.data(), 12481}, {26, big.data(), 0}, {26, nullptr, 12480},
        {26, big.data(), 1560},  {26, big.data(), -4},    {53, big.data(), 63}, {53, big.data(), 65},
        {53, nullptr, 64},       {59, big.data(), 63},    {59, nullptr, 64},   {61, big.data(), 20000},
        {61, nullptr, 528900},   {58, big.data(), 4},     {'slA1', big.data(), 3}, {'zzzz', big.data(), 4},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(rig.setBlob(0, c.code, c.data, c.size)) << c.code << " " << c.size;
    EXPECT_EQ(rig.blob(0, 26), before);
    EXPECT_EQ(rig.blob(0, 53), outputsBefore);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(seq(rig).masterGroove(i), 0.0f);
    EXPECT_EQ(seq(rig).outputsConfig().deviceCount, 3);
    // Unknown and unanswered codes.
    std::int32_t size = 77;
    EXPECT_EQ(rig.part(0)->getData(58, &size), nullptr);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(rig.part(0)->getData('menu', &size), nullptr);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(rig.part(0)->getData('zzzz', &size), nullptr);
    EXPECT_EQ(size, 0);
    // Editor commands that are null or short are ignored, answered true.
    EXPECT_TRUE(rig.setBlob(0, 60, nullptr, 12));
    EXPECT_TRUE(rig.setBlob(0, 'edit', big.data(), 8));
    EXPECT_EQ(rig.blob(0, 26), before);
}

TEST(MonoStepData, NamesAndTheMasterGroove)
{
    SeqRig rig;
    struct Case { int chars; bool withTerminator; bool taken; } cases[] = {
        {0, true, true}, {61, true, true}, {61, false, true}, {62, true, false}, {62, false, false}, {80, true, false}};
    for (const Case& c : cases) {
        const std::string name(static_cast<std::size_t>(c.chars), 'n');
        const std::string old = rig.text(0, 40);
        EXPECT_TRUE(rig.setBlob(0, 40, name.c_str(), c.chars + (c.withTerminator ? 1 : 0)));
        EXPECT_EQ(rig.text(0, 40), c.taken ? name : old) << c.chars;
        rig.setBlob(0, 40, "Verse", 6);
    }
    float table[17];
    for (int i = 0; i < 17; ++i)
        table[i] = 0.01f * i;
    EXPECT_FALSE(rig.setBlob(0, 59, table, 63));
    EXPECT_EQ(seq(rig).masterGroove(3), 0.0f);
    EXPECT_TRUE(rig.setBlob(0, 59, table, 68)); // longer: the first 64 bytes
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(seq(rig).masterGroove(i), 0.01f * i);
}

TEST(MonoStepData, OutputSelectionsAndMenus)
{
    SeqRig rig;
    auto menu = [&](std::int32_t code) {
        std::int32_t size = 0;
        const auto* m = static_cast<const S::MenuRecord*>(rig.part(0)->getData(code, &size));
        EXPECT_EQ(size, 4104);
        std::vector<std::string> items;
        for (int i = 0; m && i < 128 && m->items[i][0]; ++i)
            items.emplace_back(m->items[i]);
        items.push_back(m ? std::to_string(m->selected) : "-");
        return items;
    };
    EXPECT_EQ(menu('slA1'), (std::vector<std::string>{"Electric Piano", "Bass Synth", "Drum Module", "0"}));
    EXPECT_EQ(menu('slB1'), (std::vector<std::string>{"C0", "C1", "C2", "C3", "C4", "C5", "0"}));
    // Lane 2 is an automation lane: its B menu lists the parameters of device A.
    EXPECT_EQ(menu('slB2'), (std::vector<std::string>{"Param 1", "Param 2", "Param 3", "Param 4", "Param 5", "0"}));
    const std::int32_t bass = 1, third = 2, octave = 4, outside = 3, negative = -1;
    ASSERT_TRUE(rig.setBlob(0, 'slA2', &bass, 4));
    EXPECT_EQ(menu('slB2'), (std::vector<std::string>{"Prm 1", "Prm 2", "Prm 3", "0"}));
    EXPECT_TRUE(rig.setBlob(0, 'slB2', &third, 4));
    EXPECT_FALSE(rig.setBlob(0, 'slB2', &outside, 4)); // "Prm 4" does not exist
    EXPECT_FALSE(rig.setBlob(0, 'slA3', &outside, 4));
    EXPECT_FALSE(rig.setBlob(0, 'slB1', &negative, 4));
    EXPECT_TRUE(rig.setBlob(0, 'slB1', &octave, 4));
    auto out = rig.blob(0, 53);
    ASSERT_EQ(out.size(), 64u);
    std::int32_t pairs[16];
    std::memcpy(pairs, out.data(), 64);
    EXPECT_EQ(std::vector<std::int32_t>(pairs, pairs + 6), (std::vector<std::int32_t>{0, 4, 1, 2, 0, 0}));
    // The selection block round trip.
    std::int32_t block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = i;
    ASSERT_TRUE(rig.setBlob(0, 53, block, 64));
    EXPECT_EQ(rig.blob(0, 53), std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(block),
                                                         reinterpret_cast<std::uint8_t*>(block) + 64));
}

TEST(MonoStepData, OutputsConfigurationIsCopiedAndClamped)
{
    SeqRig rig;
    auto* c = new S::OutputsConfig();
    c->deviceCount = 500;
    std::memset(c->deviceName[0], 'x', 32); // no terminator
    std::snprintf(c->deviceName[1], 32, "Organ");
    c->paramCount[1] = 1000;
    std::snprintf(c->paramName[1][0], 32, "Drawbar");
    ASSERT_TRUE(rig.setBlob(0, 61, c, S::OutputsConfig::kBytes));
    std::snprintf(c->deviceName[1], 32, "Changed"); // the part kept its own copy
    delete c;
    const auto& kept = seq(rig).outputsConfig();
    EXPECT_EQ(kept.deviceCount, 128);
    EXPECT_EQ(kept.paramCount[1], 128);
    EXPECT_STREQ(kept.deviceName[1], "Organ");
    EXPECT_EQ(std::strlen(kept.deviceName[0]), 31u);
    std::int32_t size = 0;
    const auto* m = static_cast<const S::MenuRecord*>(rig.part(0)->getData('slA1', &size));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->items[1], "Organ");
    EXPECT_EQ(m->items[127][0], 0); // the list always ends inside the record
}

TEST(MonoStepData, MidiFilesAreReadAndDiscarded)
{
    SeqRig rig;
    const auto before = rig.blob(0, 26);
    Zel::N4::MidiFileWriter w(65536);
    w.begin("Take", "made by the test");
    w.writeEvent(0x90, 60, 100);
    w.accumulator += 480;
    w.writeEvent(0x80, 60, 0);
    std::int32_t size = 0;
    const std::uint8_t* file = w.finish(&size);
    ASSERT_NE(file, nullptr);
    const std::int32_t redraw = seq(rig).redrawCounter();
    EXPECT_TRUE(rig.setBlob(0, 56, file, size));
    EXPECT_EQ(rig.blob(0, 26), before);
    const std::string path = ::testing::TempDir() + "step_seq_take.mid";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file), size);
    }
    EXPECT_TRUE(rig.setBlob(0, 57, path.c_str(), static_cast<std::int32_t>(path.size() + 1)));
    EXPECT_TRUE(rig.setBlob(0, 57, "/no/such/file.mid", 18));
    EXPECT_TRUE(rig.setBlob(0, 57, "unterminated", 5));
    EXPECT_TRUE(rig.setBlob(0, 56, "MThd garbage", 12));
    EXPECT_EQ(rig.blob(0, 26), before);
    rig.part(0)->idle();
    EXPECT_GT(seq(rig).redrawCounter(), redraw); // the display list was rebuilt
    std::remove(path.c_str());
}

TEST(MonoStepData, PatchStateKeepsPatternsNamesAndOutputs)
{
    SeqRig rig;
    const auto bytes = sample().bytes();
    ASSERT_TRUE(rig.setBlob(0, 30, bytes.data(), 12480));
    ASSERT_TRUE(rig.setBlob(0, 45, "Chorus", 7));
    const std::int32_t octave = 3;
    ASSERT_TRUE(rig.setBlob(0, 'slB1', &octave, 4));
    rig.setStep(0, S::kGrooveMode, 4);
    std::int32_t size = 0;
    const char* state = static_cast<const char*>(rig.patch->getData('chnk', &size));
    ASSERT_NE(state, nullptr);
    const std::string xml(state, static_cast<std::size_t>(size));
    EXPECT_NE(xml.find("RESET_NONSAVEABLE_PARAMS"), std::string::npos);
    EXPECT_NE(xml.find("Chorus"), std::string::npos);

    // A new patch built from the saved state.
    const std::size_t open = xml.find('>', xml.find("<N4Patch"));
    const std::size_t close = xml.rfind("</N4Patch>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    SeqRig copy(xml.substr(open + 1, close - open - 1), true);
    EXPECT_EQ(copy.blob(0, 30), bytes);
    EXPECT_EQ(copy.text(0, 45), "Chorus");
    EXPECT_EQ(copy.blob(0, 53), rig.blob(0, 53));
    EXPECT_EQ(copy.part(0)->getParameterInfo(3)->type->toStep(copy.part(0)->getParameter(3)), 4);
    EXPECT_TRUE(seq(copy).resetPending()); // the reset row came back: handled at idle
    copy.part(0)->idle();
    EXPECT_FALSE(seq(copy).resetPending());
}

TEST(MonoStepData, LaneTypesAndViewFollowTheirParameters)
{
    SeqRig rig;
    rig.setStep(0, S::kLaneType1 + 2, 0);
    EXPECT_EQ(seq(rig).pattern(0).lanes[2].type, 0);
    rig.setStep(0, S::kViewStep, 2);
    rig.setStep(0, S::kViewLane, 3);
    EXPECT_EQ(seq(rig).firstVisibleStep(), 32);
    EXPECT_EQ(seq(rig).topVisibleLane(), 3);
    rig.setStep(0, S::kPitch, 5); // kept only
    rig.press(0, 36);
    rig.run(1000);
    EXPECT_EQ(rig.ons()[0].second, 24);
}

TEST(MonoStepData, ThePatchReleasesThePart)
{
    // Releasing the part destroys it (the editor's pointer release is a command of its
    // own, not the part's release).
    struct Watch : zqObserver {
        int destroyed = 0;
        void notify(zqDSP*, int type, int, float, void*, int) override { destroyed += type == 0; }
        void idle() override {}
    } watch;
    {
        SeqRig rig;
        rig.part(0)->ensureObserverChain()->add(&watch);
        const std::int32_t release[3] = {0, 0, 0};
        rig.part(0)->setData(60, release, 12);
        EXPECT_EQ(watch.destroyed, 0);
    }
    EXPECT_EQ(watch.destroyed, 1);
}
