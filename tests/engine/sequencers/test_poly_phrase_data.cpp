// The poly phrase sequencer's parameter table, phrase store and data codes: defaults,
// derived values, phrase blobs and names (with every malformed blob), the patch state and
// the answers that each instance keeps for itself.
#include "poly_rig.h"

#include <cstdio>
#include <string>
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace seqrig;
using P = PolyPhraseSeq;

namespace {

std::string item(const zqParameterInfo* info, int step)
{
    char text[kParameterTextSize] = {};
    info->type->toString(text, info->type->fromStep(step));
    return text;
}

// A phrase blob: header then events, little-endian; the declared count may differ from the
// events written (malformed blobs), extraBytes pad the end.
std::vector<std::uint8_t> blobOf(std::int32_t count, float loopEnd, float loopStart,
                                 const std::vector<PhraseEvent>& events, std::int32_t extraBytes = 0)
{
    static PhraseRecord r;
    r.eventCount = static_cast<std::int32_t>(events.size());
    r.loopEnd = loopEnd;
    r.loopStart = loopStart;
    std::copy(events.begin(), events.end(), r.events);
    std::vector<std::uint8_t> b(static_cast<std::size_t>(r.blobBytes() + extraBytes));
    r.write(b.data());
    Zel::N4::LeWriter(b.data()).i32(count);
    return b;
}

PhraseEvent note(float time, int key, float level = 0.8f)
{
    PhraseEvent e;
    e.time = time;
    e.length = 0.5f;
    e.key = key;
    e.level = level;
    return e;
}

std::int32_t intAnswer(PolyRig& rig, std::int32_t code)
{
    const auto b = rig.blob(0, code);
    return b.size() == 4 ? Zel::N4::LeReader(b.data()).i32() : -999;
}

} // namespace

TEST(PolyPhraseData, ParameterTable)
{
    PolyRig rig;
    zqDSP* d = rig.part(0);
    EXPECT_EQ(d->getParameterCount(false), 9);
    EXPECT_EQ(d->getParameterCount(true), 63);
    struct Row { int index; const char* key; const char* name; float def; int flags; int items; } rows[] = {
        {0, "Active", "Modul Active", 1.0f, 3, 0},          {1, "Latch", "Latch On/Off", 0.0f, 2, 0},
        {2, "Speed", "Speed", 0.5f, 2, 5},                  {3, "Sync", "Sync Mode", 0.0f, 2, 4},
        {4, "GrooveDepth", "Groove", 1.0f, 0, 0},           {5, "GrooveMode", "Groove Mode", 0.0f, 2, 8},
        {6, "HumanizeVelo", "Humanize Velocity", 0.0f, 0, 0}, {7, "HumanizeTime", "Humanize Timing", 0.0f, 0, 0},
        {8, "Scale", "Scale", 0.0f, 2, 25},                 {9, "DUMMY1", " ", 0.0f, 0, 0},
        {10, "DUMMY2", " ", 0.0f, 0, 0},                    {11, "Grid", "Edit Grid", 0.67f, 3, 13},
        {12, "NoteRange", "Note Range", 0.5f, 2, 3},        {13, "RandDepth", "T.O.R.A.N.Depth", 0.5f, 3, 0},
        {14, "RandParamReorder", "T.O.R.A.N Phrase", 1.0f, 3, 0}, {15, "RandParamLev", "T.O.R.A.N Level", 0.0f, 3, 0},
        {16, "RandParamFilter", "T.O.R.A.N Cutoff", 0.0f, 3, 0}, {17, "RandParamDecay", "T.O.R.A.N Decay", 0.0f, 3, 0},
        {18, "RandParamPan", "T.O.R.A.N Pan", 0.0f, 3, 0},  {19, "Phrase1", "Phrase 1", 0.0f, 0, 0},
        {30, "Phrase12", "Phrase 12", 0.0f, 0, 0},          {31, "PhraseName1", "PhraseName 1", 0.0f, 0, 0},
        {42, "PhraseName12", "PhraseName 12", 0.0f, 0, 0},  {43, "FillMode1", "Pattern 1 Mode", 0.0f, 3, 3},
        {54, "FillMode12", "Pattern 12 Mode", 0.0f, 3, 3},  {55, "MaxNoteLength", "Max Note Length", 1.0f, 0, 9},
        {56, "NoteRepeat", "Note Repeat", 1.0f, 0, 9},      {57, "NoteRepeatMode", "Note Repeat Mode", 0.2f, 0, 5},
        {58, "NoteRepeatModeDepth", "Note Repeat Depth", 0.0f, 0, 0}, {59, "VeloOffset", "Velocity", 0.5f, 0, 0},
        {60, "Dynamics", "Dynamics", 0.5f, 0, 0},           {61, "Accentuate", "Note Repeat", 0.0f, 0, 0},
        {62, "AccentuateMode", "Note Repeat", 0.0f, 0, 6},
    };
    for (const auto& r : rows) {
        const zqParameterInfo* info = d->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key) << r.index;
        EXPECT_STREQ(info->displayName, r.name) << r.index;
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.index;
        EXPECT_EQ(info->flags, r.flags) << r.index;
        if (r.items > 0) {
            int n = 0;
            ASSERT_NE(info->type->getItems(&n), nullptr) << r.index;
            EXPECT_EQ(n, r.items) << r.index;
        }
    }
    EXPECT_EQ(rowType(d->getParameterInfo(19)), nullptr);
    EXPECT_EQ(rowType(d->getParameterInfo(31)), nullptr);
    struct Item { int index; int step; const char* text; } items[] = {
        {2, 2, "1/4 Note"}, {3, 3, "Off"},  {5, 7, "Random"}, {5, 5, "Laid Back"}, {8, 2, "cm"}, {8, 24, "bm"},
        {11, 8, "1/16"},    {11, 0, "Off"}, {12, 1, "Transpose Phrase"}, {43, 1, "Auto Fill"}, {55, 8, "Off"},
        {56, 7, "2/4"},     {57, 0, "Al Equal"}, {57, 1, "Decrease"}, {62, 4, "2+4"}, {62, 5, "OffBeat"},
    };
    for (const auto& i : items)
        EXPECT_EQ(item(d->getParameterInfo(i.index), i.step), i.text) << i.index << " " << i.step;
}

TEST(PolyPhraseData, ParametersGiveTheirValues)
{
    PolyRig rig;
    P& p = rig.poly();
    EXPECT_DOUBLE_EQ(p.grid(), 0.25);       // default 0.67: "1/16"
    EXPECT_DOUBLE_EQ(p.speedFactor(), 1.0); // default 0.5
    EXPECT_DOUBLE_EQ(p.dynamicsFactor(), 1.0);
    EXPECT_EQ(p.noteRange(), 1);
    EXPECT_EQ(p.noteRepeatMode(), 1);
    EXPECT_DOUBLE_EQ(p.maxNoteLength(), 10000.0);

    struct Case { int index; float value; double (*get)(P&); double expected; } cases[] = {
        {P::kDynamics, 0.51f, [](P& s) { return s.dynamicsFactor(); }, 2.02},
        {P::kDynamics, 0.25f, [](P& s) { return s.dynamicsFactor(); }, 0.5},
        {P::kVeloOffset, 0.0f, [](P& s) { return s.velocityOffset(); }, -1.0},
        {P::kSpeed, 0.0f, [](P& s) { return s.speedFactor(); }, 4.0},
        {P::kSpeed, 1.0f, [](P& s) { return s.speedFactor(); }, 0.25},
        {P::kGrid, 0.0f, [](P& s) { return s.grid(); }, 0.015625},
        {P::kGrid, 9.0f / 12.0f, [](P& s) { return s.grid(); }, 1.0 / 3.0},
        {P::kGrid, 1.0f, [](P& s) { return s.grid(); }, 1.0},
        {P::kMaxNoteLength, 0.0f, [](P& s) { return s.maxNoteLength(); }, 1.0 / 12.0},
        {P::kMaxNoteLength, 6.0f / 8.0f, [](P& s) { return s.maxNoteLength(); }, 1.0},
        {P::kNoteRepeat, 5.0f / 8.0f, [](P& s) { return s.noteRepeatPeriod(); }, 0.5},
        {P::kAccentuateMode, 0.6f, [](P& s) { return s.accentPeriod(); }, 0.5},
        {P::kAccentuateMode, 0.8f, [](P& s) { return s.accentPeriod(); }, 1.0},
        {P::kGrooveMode, 2.0f / 7.0f, [](P& s) { return s.swingPeriod(); }, 0.25},
        {P::kGrooveMode, 5.0f / 7.0f, [](P& s) { return s.swingPeriod(); }, 0.0},
        {P::kRandDepth, 0.2f, [](P& s) { return static_cast<double>(s.randomDepthClass()); }, 0.1},
        {P::kRandDepth, 0.5f, [](P& s) { return static_cast<double>(s.randomDepthClass()); }, 0.5},
        {P::kRandDepth, 0.9f, [](P& s) { return static_cast<double>(s.randomDepthClass()); }, 1.0},
    };
    for (const auto& c : cases) {
        rig.part(0)->setParameter(c.index, c.value);
        EXPECT_NEAR(c.get(p), c.expected, 1e-6) << c.index << " " << c.value;
    }
    rig.part(0)->setParameter(P::kAccentuateMode, 0.8f);
    EXPECT_TRUE(p.offBeatAccent());

    struct Scale { int step; int mode; int root; } scales[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 1, 1}, {24, 2, 11}};
    for (const auto& s : scales) {
        rig.part(0)->setParameter(P::kScale, s.step / 24.0f);
        EXPECT_EQ(p.scaleMode(), s.mode) << s.step;
        EXPECT_EQ(p.scaleRoot(), s.root) << s.step;
    }
    // Any fill item leaves the pattern's fill off; the categories follow their switches.
    rig.part(0)->setParameter(P::kFillMode1 + 3, 0.5f);
    EXPECT_EQ(p.fillMode(3), 0);
    EXPECT_TRUE(p.randomCategory(0));
    rig.part(0)->setParameter(P::kRandParamPan, 1.0f);
    EXPECT_TRUE(p.randomCategory(4));
    // A transposition reset names "C".
    rig.part(0)->setParameter(P::kNoteRange, 0.0f);
    EXPECT_EQ(p.transpose(), 0);
    EXPECT_EQ(rig.cstr(P::kTransposeNameCode), "C");
}

TEST(PolyPhraseData, FreshStoreAnswers)
{
    PolyRig rig;
    const auto b19 = rig.blob(0, 19);
    ASSERT_EQ(b19.size(), 268u);
    Zel::N4::LeReader r(b19.data());
    EXPECT_EQ(r.i32(), 8);
    EXPECT_FLOAT_EQ(r.f32(), 8.0f);
    EXPECT_FLOAT_EQ(r.f32(), 0.0f);
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(r.f32(), static_cast<float>(k));
        EXPECT_FLOAT_EQ(r.f32(), 2.0f);
        EXPECT_EQ(r.i32(), 3 * k);
        EXPECT_FLOAT_EQ(r.f32(), 0.7f);
        EXPECT_FLOAT_EQ(r.f32(), 0.5f);
        EXPECT_FLOAT_EQ(r.f32(), 1.0f);
        EXPECT_FLOAT_EQ(r.f32(), 1.0f);
        EXPECT_EQ(r.i32(), 0);
    }
    EXPECT_EQ(rig.blob(0, 20), blobOf(0, 8.0f, 0.0f, {}));
    EXPECT_EQ(intAnswer(rig, 86), 400);
    EXPECT_EQ(rig.blob(0, 31).size(), 128u);
    EXPECT_EQ(rig.cstr(31), "");
    EXPECT_EQ(rig.cstr(P::kCurrentNameCode), "Pattern 1");
    EXPECT_EQ(rig.blob(0, P::kCurrentNameCode).size(), 16u);
    EXPECT_EQ(rig.cstr(P::kTransposeNameCode), "C");
    EXPECT_EQ(intAnswer(rig, 'patt'), 0);
    // Stopped: positions answer -1, the running-only codes nothing.
    const auto pos = rig.blob(0, 69);
    ASSERT_EQ(pos.size(), 4u);
    EXPECT_FLOAT_EQ(Zel::N4::LeReader(pos.data()).f32(), -1.0f);
    EXPECT_TRUE(rig.blob(0, 'curp').empty());
    EXPECT_TRUE(rig.blob(0, 'lpfr').empty());
    EXPECT_EQ(intAnswer(rig, 'beat'), -1);
    const auto sounding = rig.blob(0, 78);
    ASSERT_EQ(sounding.size(), 8u);
    EXPECT_EQ(Zel::N4::LeReader(sounding.data()).i32(), -1);
    const auto cadi = rig.blob(0, 'CADi');
    ASSERT_EQ(cadi.size(), 20u);
    Zel::N4::LeReader c(cadi.data());
    for (int v : {4, 0, 1, 52, 5})
        EXPECT_EQ(c.i32(), v);
    EXPECT_EQ(rig.blob(0, 'CADs'), std::vector<std::uint8_t>(208, 0));
    // The key zones: key 48 + j, pitch class, octave, no scale.
    const auto zones = rig.blob(0, P::kKeyZonesCode);
    ASSERT_EQ(zones.size(), 1280u);
    Zel::N4::LeReader z(zones.data() + 16 * 37);
    EXPECT_EQ(z.i32(), 85);
    EXPECT_EQ(z.i32(), 1);
    EXPECT_EQ(z.i32(), 4);
    EXPECT_EQ(z.i32(), 0);
    EXPECT_EQ(rig.blob(0, 0x12345).size(), 0u);
    EXPECT_FALSE(rig.setBlob(0, 0x12345, "x", 1));
}

TEST(PolyPhraseData, PhraseBlobsLoadAndMalformedOnesAreHandled)
{
    PolyRig rig;
    P& p = rig.poly();
    // A phrase round trip: the as-loaded copy follows, controllers are dropped.
    std::vector<PhraseEvent> ev = {note(0.0f, 5), note(0.5f, PhraseEvent::kModWheel), note(1.0f, 7),
                                   note(1.5f, PhraseEvent::kPitchBend), note(2.0f, PhraseEvent::kSustain)};
    auto b = blobOf(5, 4.0f, 1.0f, ev);
    ASSERT_TRUE(rig.setBlob(0, 21, b.data(), static_cast<std::int32_t>(b.size())));
    EXPECT_EQ(p.phrase(2).eventCount, 2);
    EXPECT_EQ(p.phrase(2).events[1].key, 7);
    EXPECT_EQ(p.loadedPhrase(2).eventCount, 2);
    EXPECT_EQ(rig.blob(0, 21), blobOf(2, 4.0f, 1.0f, {note(0.0f, 5), note(1.0f, 7)}));
    EXPECT_EQ(p.loopStartIndex(2), 1); // the first event inside the loop

    struct Case { const char* what; std::vector<std::uint8_t> blob; bool ok; int count; float loopEnd; float loopStart; } cases[] = {
        {"40 bytes", std::vector<std::uint8_t>(40, 0), true, 0, 4.0f, 0.0f},
        {"41 bytes, no events", blobOf(0, 6.0f, 2.0f, {}, 29), true, 0, 6.0f, 2.0f},
        {"an empty phrase as saved keeps its loop", blobOf(0, 6.0f, 2.0f, {}), true, 0, 6.0f, 2.0f},
        {"more than 1024 events", blobOf(1025, 6.0f, 2.0f, {note(0, 1), note(1, 2)}), true, 0, 4.0f, 0.0f},
        {"a negative count", blobOf(-1, 6.0f, 2.0f, {note(0, 1), note(1, 2)}), true, 0, 4.0f, 0.0f},
        {"fewer events than declared", blobOf(3, 6.0f, 2.0f, {note(0, 1), note(1, 2)}), false, 2, 4.0f, 1.0f},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(rig.setBlob(0, 21, b.data(), static_cast<std::int32_t>(b.size())));
        EXPECT_EQ(rig.setBlob(0, 21, c.blob.data(), static_cast<std::int32_t>(c.blob.size())), c.ok) << c.what;
        EXPECT_EQ(p.phrase(2).eventCount, c.count) << c.what;
        EXPECT_FLOAT_EQ(p.phrase(2).loopEnd, c.loopEnd) << c.what;
        EXPECT_FLOAT_EQ(p.phrase(2).loopStart, c.loopStart) << c.what;
    }
    // Stored keys outside the note range are brought into 0..79.
    auto wide = blobOf(2, 4.0f, 0.0f, {note(0.0f, 200), note(1.0f, -3)});
    ASSERT_TRUE(rig.setBlob(0, 19, wide.data(), static_cast<std::int32_t>(wide.size())));
    EXPECT_EQ(p.phrase(0).events[0].key, 79);
    EXPECT_EQ(p.phrase(0).events[1].key, 0);
    // A full phrase of 1024 events.
    std::vector<PhraseEvent> full;
    for (int i = 0; i < 1024; ++i)
        full.push_back(note(i / 64.0f, i % 80));
    auto fb = blobOf(1024, 16.0f, 0.0f, full);
    ASSERT_TRUE(rig.setBlob(0, 30, fb.data(), static_cast<std::int32_t>(fb.size())));
    EXPECT_EQ(rig.blob(0, 30), fb);
}

TEST(PolyPhraseData, NamesUpTo125CharactersAndSavedSlotsLoadBack)
{
    PolyRig rig;
    const std::string n125(125, 'a'), n126(126, 'b');
    EXPECT_FALSE(rig.setBlob(0, 31, n126.c_str(), 127));
    EXPECT_FALSE(rig.setBlob(0, 31, n126.data(), 126)); // unterminated
    EXPECT_EQ(rig.cstr(31), "");
    EXPECT_TRUE(rig.setBlob(0, 31, n125.c_str(), 126));
    EXPECT_EQ(rig.cstr(31), n125);
    // The 128-byte slot as getData answers it goes back in.
    const auto slot = rig.blob(0, 31);
    ASSERT_EQ(slot.size(), 128u);
    EXPECT_TRUE(rig.setBlob(0, 32, slot.data(), 128));
    EXPECT_EQ(rig.cstr(32), n125);
    EXPECT_FALSE(rig.setBlob(0, 32, n126.c_str(), 127));
    EXPECT_EQ(rig.cstr(32), n125); // a refused name keeps the slot's text
}

TEST(PolyPhraseData, PatchStateKeepsPhrasesAndNames)
{
    PolyRig rig;
    auto b = blobOf(2, 12.0f, 4.0f, {note(4.0f, 12, 0.3f), note(5.25f, 40)});
    ASSERT_TRUE(rig.setBlob(0, 25, b.data(), static_cast<std::int32_t>(b.size())));
    auto empty = blobOf(0, 3.0f, 1.0f, {});
    ASSERT_TRUE(rig.setBlob(0, 26, empty.data(), static_cast<std::int32_t>(empty.size())));
    const std::string name(125, 'N');
    ASSERT_TRUE(rig.setBlob(0, 33, name.c_str(), 126));
    rig.part(0)->setParameter(P::kNoteRepeat, 5.0f / 8.0f);
    std::int32_t size = 0;
    const char* state = static_cast<const char*>(rig.patch->getData('chnk', &size));
    ASSERT_NE(state, nullptr);
    const std::string xml(state, static_cast<std::size_t>(size));
    const std::size_t open = xml.find('>', xml.find("<N4Patch"));
    const std::size_t close = xml.rfind("</N4Patch>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    PolyRig copy(xml.substr(open + 1, close - open - 1));
    for (int code = 19; code < 43; ++code)
        EXPECT_EQ(copy.blob(0, code), rig.blob(0, code)) << code;
    EXPECT_EQ(copy.cstr(33), name);
    EXPECT_FLOAT_EQ(copy.poly().phrase(7).loopEnd, 3.0f); // the empty phrase kept its loop
    EXPECT_EQ(copy.poly().loadedPhrase(6).eventCount, 2);
    EXPECT_DOUBLE_EQ(copy.poly().noteRepeatPeriod(), 0.5);
}

TEST(PolyPhraseData, AnswersBelongToEachInstance)
{
    PolyRig a, b;
    std::int32_t n = 0;
    const void* pa = a.part(0)->getData(69, &n);
    const void* pb = b.part(0)->getData(69, &n);
    EXPECT_NE(pa, pb);
    EXPECT_NE(a.part(0)->getData(78, &n), b.part(0)->getData(78, &n));
    EXPECT_NE(a.part(0)->getData('beat', &n), b.part(0)->getData('beat', &n));
}

TEST(PolyPhraseData, EditorRequestsWaitForTheNextBlock)
{
    PolyRig rig;
    const std::int32_t three = 3;
    ASSERT_TRUE(rig.setBlob(0, 'patt', &three, 4));
    EXPECT_EQ(rig.poly().selectedPattern(), 3);
    EXPECT_EQ(rig.poly().currentPattern(), 0); // nothing done on the editor's thread
    rig.run(kBlock);
    EXPECT_EQ(rig.poly().currentPattern(), 3);
    EXPECT_EQ(rig.cstr(P::kCurrentNameCode), "Pattern 4");
    // 'stop' turns recording off and reports it.
    const std::uint8_t on = 1;
    ASSERT_TRUE(rig.setBlob(0, 'reco', &on, 1));
    EXPECT_TRUE(rig.poly().recordMode());
    ASSERT_TRUE(rig.setBlob(0, 'stop', nullptr, 0));
    EXPECT_FALSE(rig.poly().recordMode());
    const auto tran = rig.blob(0, 'tran');
    ASSERT_EQ(tran.size(), 28u);
    Zel::N4::LeReader t(tran.data());
    t.i32();
    EXPECT_EQ(t.i32(), 0);
    EXPECT_EQ(t.i32(), 0);
    EXPECT_EQ(t.i32(), 0);
}
