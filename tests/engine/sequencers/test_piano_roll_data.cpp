// The piano roll's parameter table, phrase store and data codes: a new part's answers, the
// initialise code, loop codes, blobs and names that the patch state keeps, and the reset of
// the view parameters after a restore.
#include "roll_rig.h"

#include "framework/zqParameterType.h"

#include <array>
#include <cmath>

using namespace seqrig;
using R = MonoPianoRoll;

namespace {

// Builds a phrase blob: a 12-byte header, then 36 bytes for each event. The declared count is
// written as given and not taken from the events, so a test can make the two disagree. Each event
// must supply at least time, length, note and velocity, as e[0] to e[3] are read unchecked.
std::vector<std::uint8_t> phraseBlob(std::int32_t count, float loopEnd, float loopStart,
                                     const std::vector<std::vector<float>>& events, std::size_t padTo = 0)
{
    std::vector<std::uint8_t> b(12 + 36 * events.size());
    Zel::N4::LeWriter w(b.data());
    w.i32(count);
    w.f32(loopEnd);
    w.f32(loopStart);
    for (const auto& e : events) {
        w.f32(e[0]);
        w.f32(e[1]);
        w.i32(static_cast<std::int32_t>(e[2]));
        w.f32(e[3]);
        // Fixed values for the four floats after the velocity: 0, 0.25, 0.75 and 0.75. They differ
        // from the defaults, so a reader that skipped them would be noticed.
        for (int k = 0; k < 4; ++k)
            w.f32(k == 0 ? 0.0f : (k == 1 ? 0.25f : 0.75f));
        w.i32(0);
    }
    // Only ever lengthens the blob. The filler is not zero, so an event read from beyond the
    // declared ones would show up as garbage.
    if (padTo > b.size())
        b.resize(padTo, 0xAB);
    return b;
}

} // namespace

TEST(PianoRollData, NewPartAnswersAndTable)
{
    RollRig rig;
    const auto blob = rig.blob(0, 27);
    // With no events the blob is the bare header: count 0, loop end at beat 8, loop start at 0.
    ASSERT_EQ(blob.size(), 12u);
    Zel::N4::LeReader r(blob.data());
    EXPECT_EQ(r.i32(), 0);
    EXPECT_FLOAT_EQ(r.f32(), 8.0f);
    EXPECT_FLOAT_EQ(r.f32(), 0.0f);
    EXPECT_EQ(rig.blob(0, 39), std::vector<std::uint8_t>(128, 0));
    EXPECT_EQ(rig.blob(0, 63), std::vector<std::uint8_t>(1, 1));
    EXPECT_TRUE(rig.blob(0, 9).empty());
    const auto cadi = rig.data<std::array<std::int32_t, 5>>(0, 'CADi');
    EXPECT_EQ(cadi, (std::array<std::int32_t, 5>{0, 0, 1, 1, 2}));
    const auto tran = rig.data<std::array<std::int32_t, 7>>(0, 'tran');
    EXPECT_EQ(tran, (std::array<std::int32_t, 7>{-1, 0, 0, 0, -1, -1, -1}));
    EXPECT_EQ(rig.data<std::int32_t>(0, 92), 0);
    EXPECT_EQ(rig.data<float>(0, 80), -1.0f);
    EXPECT_EQ(rig.blob(0, 79).size(), 98332u);
    // Codes the part does not know answer null when read and false when written.
    EXPECT_EQ(rig.part(0)->getData(69, nullptr), nullptr);
    EXPECT_FALSE(rig.part(0)->setData(69, nullptr, 0));
    EXPECT_FALSE(rig.part(0)->setData('zzzz', nullptr, 0));

    struct Row { int index; const char* key; const char* name; float def; int flags; };
    const Row rows[] = {
        {0, "Active", "Modul Active", 1.0f, 3},      {2, "Speed", "Speed", 0.5f, 2},
        {11, "Grid", "Edit Grid", 0.67f, 3},         {15, "ViewKey", "Keyboard Shift", 1.0f, 3},
        {19, "EditTool", "Edit Tool", 0.34f, 3},     {20, "RandDepth", "T.O.R.A.N.Depth", 0.5f, 3},
        {26, "RandParamGlide", "T.O.R.A.N Glide", 0.0f, 3}, {27, "Phrase1", "Phrase 1", 0.0f, 0},
        {50, "PhraseName12", "PhraseName 12", 0.0f, 0},     {52, "FillMode2", "Pattern 2 Mode", 0.5f, 3},
        {53, "FillMode3", "Pattern 3 Mode", 0.0f, 3},       {62, "FillMode12", "Pattern 12 Mode", 0.0f, 3},
        {63, "RESET_NONSAVEABLE_PARAMS", "", 0.0f, 0},
    };
    for (const Row& row : rows) {
        const zqParameterInfo* info = rig.part(0)->getParameterInfo(row.index);
        // The entry is dereferenced right below, so a null must end the test here.
        ASSERT_NE(info, nullptr) << row.index;
        EXPECT_STREQ(info->key, row.key);
        EXPECT_STREQ(info->displayName, row.name);
        EXPECT_FLOAT_EQ(info->defaultValue, row.def) << row.key;
        EXPECT_EQ(info->flags, row.flags) << row.key;
    }
    char text[64];
    R::parameterTable()[2].type->toString(text, 0.5f);
    EXPECT_STREQ(text, "1/4 Note");
    R::parameterTable()[19].type->toString(text, 0.34f);
    EXPECT_STREQ(text, "Smart Tool");
    // The label agrees with the value in beats: a grid of 0.25 beat is a sixteenth note.
    R::parameterTable()[11].type->toString(text, 0.67f);
    EXPECT_STREQ(text, "1/16");
    R::randomLevelType().toString(text, 1.0f);
    EXPECT_STREQ(text, "Wild");
}

TEST(PianoRollData, SettingsFromParameters)
{
    RollRig rig;
    // Item 0 switches the scale off. After it the items go in pairs, odd ones mode 1 and even ones
    // mode 2, with the root at (item - 1) / 2 rounded down: item 4 gives root 1 and item 24 gives
    // root 11.
    struct { int item, mode, root; } scales[] = {{0, 0, 0}, {1, 1, 0}, {3, 1, 1}, {4, 2, 1}, {24, 2, 11}};
    for (const auto& s : scales) {
        rig.setStep(0, R::kScale, s.item);
        EXPECT_EQ(rig.roll().scaleMode(), s.mode) << s.item;
        // Without a scale the root has no meaning, so the 0 in the first row is not compared.
        if (s.mode) {
            EXPECT_EQ(rig.roll().scaleRoot(), s.root) << s.item;
        }
    }
    const double speeds[5] = {4, 2, 1, 0.5, 0.25};
    for (int i = 0; i < 5; ++i) {
        rig.setStep(0, R::kSpeed, i);
        EXPECT_DOUBLE_EQ(rig.roll().speedFactor(), speeds[i]);
    }
    // Grid sizes in beats, straight and triplet in turn: 1/8, 1/6, 1/4 and 1/3.
    const double grids[4] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0};
    for (int i = 0; i < 4; ++i) {
        rig.setStep(0, R::kGrid, i);
        EXPECT_DOUBLE_EQ(rig.roll().grid(), grids[i]);
    }
    // Three levels with borders at 0.33 and 0.66. A border value belongs to the upper level, so
    // 0.3299 still gives 0.1 and 0.33 gives 0.5.
    struct { float depth, level; } levels[] = {{0.0f, 0.1f}, {0.3299f, 0.1f}, {0.33f, 0.5f}, {0.6599f, 0.5f},
                                               {0.66f, 1.0f}, {1.0f, 1.0f}};
    for (const auto& l : levels) {
        rig.part(0)->setParameter(R::kRandDepth, l.depth);
        EXPECT_FLOAT_EQ(rig.roll().randomLevel(), l.level) << l.depth;
    }
}

TEST(PianoRollData, InitialiseSetsEveryPhrase)
{
    // The length is rounded to whole beats, then taken up to full bars and kept within 4 to 16
    // beats: 4.4 rounds to 4 and stays one bar, 4.6 rounds to 5 and becomes 8, 30 is limited to
    // 16.
    struct { float length, loopEnd; } cases[] = {{6.4f, 8}, {4.4f, 4}, {30.0f, 16}, {2.0f, 4}, {4.6f, 8}};
    for (const auto& c : cases) {
        RollRig rig;
        // Starts from another phrase, so the check for phrase 0 below proves that the code moves
        // the editor back.
        rig.setStep(0, R::kViewPhrase, 5);
        rig.setFloat(R::kInitCode, c.length);
        EXPECT_EQ(rig.roll().editedPhrase(), 0);
        for (int p = 0; p < 12; ++p) {
            const PianoRollPhrase& r = rig.roll().phrase(p);
            ASSERT_EQ(r.eventCount, 1) << c.length;
            EXPECT_FLOAT_EQ(r.loopEnd, c.loopEnd) << c.length;
            EXPECT_EQ(r.events[0].note, 12);
            EXPECT_FLOAT_EQ(r.events[0].length, c.loopEnd);
            // The phrase and its loaded copy must agree in every byte, unused event slots
            // included.
            EXPECT_EQ(std::memcmp(&r, &rig.roll().loadedPhrase(p), sizeof r), 0);
        }
    }
}

TEST(PianoRollData, LoopCodes)
{
    RollRig rig;
    rig.setFloat(R::kLoopEndCode, 0.03f); // 0.48 rounds to 0, then the one-beat minimum
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).loopEnd, 1.0f);
    // The code is a fraction of 16 beats. The loop end is set before the starts below, because it
    // limits them.
    rig.setFloat(R::kLoopEndCode, 0.5f);
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).loopEnd, 8.0f);
    rig.setFloat(R::kLoopStartCode, 0.25f);
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).loopStart, 4.0f);
    rig.setFloat(R::kLoopStartCode, 0.6f); // 9.6 -> 10, one beat below the end at most
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).loopStart, 7.0f);
    rig.setFloat(R::kLoopStartCode, -1.0f);
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).loopStart, 0.0f);
}

TEST(PianoRollData, PhraseBlobsAreCheckedBeforeTheyAreTaken)
{
    RollRig rig;
    const auto one = phraseBlob(1, 4.0f, 0.0f, {{0.5f, 0.25f, 14, 0.5f}});
    ASSERT_EQ(one.size(), 48u);
    EXPECT_TRUE(rig.setBlob(0, 27, one.data(), 48));
    EXPECT_EQ(rig.roll().phrase(0).eventCount, 1);
    EXPECT_EQ(rig.roll().phrase(0).events[0].note, 14);
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).events[0].filter, 0.75f);
    EXPECT_EQ(std::memcmp(&rig.roll().phrase(0), &rig.roll().loadedPhrase(0), sizeof(PianoRollPhrase)), 0);
    // What is read back equals what was written, byte for byte.
    EXPECT_EQ(rig.blob(0, 27), one);

    // Blobs that do not hold what they declare are refused and change nothing.
    struct { std::int32_t count; std::size_t events; std::int32_t length; } bad[] = {
        {2, 1, 48}, {-1, 0, 12}, {65, 64, 12 + 36 * 64}, {1, 1, 47}, {0, 0, 11}};
    for (const auto& b : bad) {
        std::vector<std::vector<float>> ev(b.events, {1.0f, 0.5f, 3, 1.0f});
        auto bytes = phraseBlob(b.count, 2.0f, 0.0f, ev);
        // Cuts the bytes to the length under test, so 47 leaves the single event one byte short
        // and 11 leaves the header incomplete. A count of 65 would need 2352 bytes, but the blob
        // has 2316.
        bytes.resize(static_cast<std::size_t>(std::max(b.length, 0)));
        EXPECT_FALSE(rig.setBlob(0, 28, bytes.data(), b.length)) << b.count << " " << b.length;
        EXPECT_EQ(rig.roll().phrase(1).eventCount, 0);
        // Still the value of a new phrase. The blobs carry 2.0, so a header taken before the
        // refusal would be seen here.
        EXPECT_FLOAT_EQ(rig.roll().phrase(1).loopEnd, 8.0f);
    }
    EXPECT_FALSE(rig.setBlob(0, 28, nullptr, 48));
    // A longer blob is read up to its declared events only.
    const auto padded = phraseBlob(1, 4.0f, 0.0f, {{0.0f, 1.0f, 200, 1.0f}}, 5000);
    EXPECT_TRUE(rig.setBlob(0, 29, padded.data(), static_cast<std::int32_t>(padded.size())));
    EXPECT_EQ(rig.roll().phrase(2).eventCount, 1);
    EXPECT_EQ(rig.roll().phrase(2).events[0].note, 127); // stored values stay within 0..127
    EXPECT_EQ(rig.roll().phrase(2).events[1].time, 0.0f);
}

TEST(PianoRollData, NamesLoadBackFromTheirSlots)
{
    RollRig rig;
    EXPECT_TRUE(rig.setBlob(0, 39, "Bassline", 9));
    const auto slot = rig.blob(0, 39);
    ASSERT_EQ(slot.size(), 128u);
    RollRig other;
    // The whole slot can be written back: the length of 128 is accepted because the text inside it
    // ends early.
    EXPECT_TRUE(other.setBlob(0, 40, slot.data(), 128));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.blob(0, 40).data())), "Bassline");
    const std::string longest(125, 'x'), tooLong(126, 'y');
    // The lengths here count the terminator, so 126 bytes hold the longest name of 125 characters
    // and 127 bytes are one too many. The refused name leaves the earlier one in place.
    EXPECT_TRUE(rig.setBlob(0, 41, longest.c_str(), 126));
    EXPECT_FALSE(rig.setBlob(0, 41, tooLong.c_str(), 127));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.blob(0, 41).data())), longest);
    EXPECT_FALSE(rig.setBlob(0, 41, nullptr, 4));
}

TEST(PianoRollData, PatchStateKeepsPhrasesAndNames)
{
    RollRig rig;
    // Phrase index 3 appears under three numbers: Phrase4 in the saved state, 30 as its blob code
    // and 42 as its name code.
    rig.fill(3, {{0.0f, 1.0f, 7, 0.5f}, {2.0f, 0.5f, 9, 1.0f, 2}}, 4.0f);
    EXPECT_TRUE(rig.setBlob(0, 42, "Lead", 5));
    std::int32_t size = 0;
    const char* state = static_cast<const char*>(rig.patch->getData('chnk', &size));
    ASSERT_NE(state, nullptr);
    // Copied with the reported size, so the later searches do not depend on the patch's own
    // buffer.
    const std::string xml(state, static_cast<std::size_t>(size));
    EXPECT_NE(xml.find("Phrase4"), std::string::npos);

    // Cuts out what lies between the opening and the closing patch tag, since the rig is built
    // from the parts alone. A missing tag gives npos, which the assert below catches before substr
    // is called.
    const std::size_t open = xml.find('>', xml.find("<N4Patch"));
    const std::size_t close = xml.rfind("</N4Patch>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    RollRig back(xml.substr(open + 1, close - open - 1));
    auto* roll = back.as<MonoPianoRoll>(0);
    ASSERT_NE(roll, nullptr);
    const PianoRollPhrase& r = roll->phrase(3);
    ASSERT_EQ(r.eventCount, 2);
    EXPECT_FLOAT_EQ(r.loopEnd, 4.0f);
    EXPECT_EQ(r.events[1].note, 9);
    EXPECT_EQ(r.events[1].flags, 2u);
    std::int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(roll->getData(42, &n)), "Lead");
}

TEST(PianoRollData, RestoreResetsTheViewAtIdle)
{
    RollRig rig;
    rig.fill(0, {{0.0f, 1.0f, 16}, {1.0f, 1.0f, 8}, {2.0f, 1.0f, 30}});
    rig.setStep(0, R::kViewBar, 1);
    rig.setStep(0, R::kViewPage, 3);
    rig.setStep(0, R::kEditTool, 3);
    // Writing this code only asks for the reset; the view parameters are checked after idle() has
    // run.
    EXPECT_TRUE(rig.setBlob(0, 63, "\1", 1));
    rig.part(0)->idle();
    auto value = [&](int i) { return rig.part(0)->getParameter(i); };
    EXPECT_FLOAT_EQ(value(R::kViewBar), 0.0f);
    EXPECT_FLOAT_EQ(value(R::kViewPage), 0.0f);
    EXPECT_FLOAT_EQ(value(R::kEditTool), 0.34f);
    // The keyboard view follows the lowest note of the phrase, 8 of the notes 16, 8 and 30, which
    // gives 0.875 and not the default of 1.
    EXPECT_FLOAT_EQ(value(R::kViewKey), 1.0f - 8.0f / 64.0f);
}
