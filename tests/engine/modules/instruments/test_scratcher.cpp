// Scratcher: rows and derived values, the factory patterns, curve texts and blocks
// (including refused ones), and patterns played over a sample the test writes: read
// pitch, Speed and Pitch, note-offs, keys without a pattern and reading outside the
// record.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/german_numbers.h"
#include "engine/modules/instruments/Scratcher.h"
#include "framework/zqParameterType.h"
#include "instrument_render.h"
#include "sample_files.h"

using namespace Zel::N4;
using insttest::Player;

namespace {

using Point = Scratcher::Point;

std::string textOf(Scratcher* s, int code)
{
    std::int32_t size = 0;
    const void* p = s->getData(code, &size);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(size - 1)) : std::string();
}

bool setText(Scratcher* s, int code, const std::string& text)
{
    return s->setData(code, text.c_str(), static_cast<std::int32_t>(text.size() + 1));
}

int positionRow(int slot) { return Scratcher::kFirstSlotRow + 3 * slot; }
int faderRow(int slot) { return Scratcher::kFirstSlotRow + 3 * slot + 1; }
int nameRow(int slot) { return Scratcher::kFirstSlotRow + 3 * slot + 2; }

// A pattern of two points per curve: the record moves `beats` of audio over `time`
// beats, the fader stays full.
void straightPattern(Scratcher* s, int slot, float time, float beats)
{
    ASSERT_TRUE(setText(s, positionRow(slot), "2\n0, 0, 0\r\n" + std::to_string(time) + ", " + std::to_string(beats) + ", 0"));
    ASSERT_TRUE(setText(s, faderRow(slot), "2\n0, 1, 0\r\n" + std::to_string(time) + ", 1, 0"));
}

struct Deck {
    insttest::SampleFolder folder;
    Player player;
    Scratcher* s = nullptr;

    // A 1 kHz sine record of 8 s at 48 kHz.
    Deck()
    {
        EXPECT_TRUE(player.load("Scratcher"));
        s = player.part<Scratcher>();
        const std::string record = folder.sine("record.wav", 1000.0, 8.0, 48000);
        EXPECT_TRUE(setText(s, Scratcher::kContent, record));
    }
};

} // namespace

TEST(Scratcher, RowsAndDerivedValues)
{
    Player player;
    ASSERT_TRUE(player.load("Scratcher"));
    auto* s = player.part<Scratcher>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getPublishedCount(), 5);
    EXPECT_EQ(s->getTotalCount(), 390);
    struct Row { int index; const char* key; const char* name; float def; float probe; const char* text; };
    const Row rows[] = {
        {0, "Level", "Level", 0.5f, 1.0f, "+12.0"},
        {1, "Start", "Start", 0.0f, 0.5f, "50"},
        {2, "Speed", "Speed", 0.5f, 0.5f, "100"},
        {3, "Pitch", "Pitch", 0.5f, 1.0f, "+24.00"},
        {4, "VelPitch", "Velocity To Pitch", 0.5f, 0.5f, "50"},
    };
    for (const Row& r : rows) {
        const zqParameterInfo* info = s->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def);
        char text[kParameterTextSize];
        info->type->toString(text, r.probe);
        EXPECT_STREQ(text, r.text) << r.key;
    }
    const struct { int index; const char* key; } textRows[] = {
        {5, "Content"}, {6, "Pos_000"}, {7, "Fade000"}, {8, "Name000"}, {6 + 3 * 64, "Pos_064"},
        {8 + 3 * 99, "Name099"}, {387, "Pos_127"}, {389, "Name127"},
    };
    for (const auto& t : textRows) {
        const zqParameterInfo* info = s->getParameterInfo(t.index);
        ASSERT_NE(info, nullptr) << t.index;
        EXPECT_STREQ(info->key, t.key);
        EXPECT_EQ(info->kind, kParameterKindText);
        EXPECT_EQ(info->index, t.index);
        EXPECT_EQ(s->indexOfParameter(t.key, 0), t.index);
    }
    EXPECT_EQ(s->getParameterInfo(390), nullptr);
    const double rate = player.rate();
    const struct { int index; float x; double level, step, factor, vel; } cases[] = {
        {0, 0.5f, 1.0, 1.0 / rate, 1.0, 0.01083},
        {0, 1.0f, 4.0, 1.0 / rate, 1.0, 0.01083},
        {2, 1.0f, 4.0, std::sqrt(8.0) / rate, 1.0 / std::sqrt(8.0), 0.01083},
        {3, 1.0f, 4.0, std::sqrt(8.0) / rate, 4.0 / std::sqrt(8.0), 0.01083},
        {2, 0.0f, 4.0, 1.0 / std::sqrt(8.0) / rate, 4.0 * std::sqrt(8.0), 0.01083},
        {4, 1.0f, 4.0, 1.0 / std::sqrt(8.0) / rate, 4.0 * std::sqrt(8.0), 0.02166085},
    };
    for (const auto& c : cases) {
        s->setParameter(c.index, c.x);
        EXPECT_NEAR(s->level(), c.level, 1e-5);
        EXPECT_NEAR(s->timeStep(), c.step, c.step * 1e-4);
        EXPECT_NEAR(s->positionFactor(), c.factor, c.factor * 1e-4);
        EXPECT_NEAR(s->velocityPitch(), c.vel, 1e-5);
    }
}

TEST(Scratcher, FactoryPatterns)
{
    Player player;
    ASSERT_TRUE(player.load("Scratcher"));
    auto* s = player.part<Scratcher>();
    const struct { int slot; const char* name; int positions; float positionEnd; int faders; float faderEnd; } slots[] = {
        {60, "Scratch 1", 22, 1.9592f, 2, 1.9592f},
        {62, "Scratch 2", 16, 3.1466f, 43, 2.8925f},
        {64, "Scratch 1", 19, 1.8163f, 51, 1.8163f},
    };
    std::int32_t size = 0;
    const auto* table = static_cast<const Scratcher::CurveBlock* const*>(s->getData(Scratcher::kPointerTableCode, &size));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(size, static_cast<std::int32_t>(256 * sizeof(void*)));
    for (const auto& c : slots) {
        const Scratcher::CurveBlock* pos = s->curve(c.slot, 0);
        const Scratcher::CurveBlock* fade = s->curve(c.slot, 1);
        ASSERT_NE(pos, nullptr);
        ASSERT_NE(fade, nullptr);
        EXPECT_EQ(table[2 * c.slot], pos);
        EXPECT_EQ(table[2 * c.slot + 1], fade);
        EXPECT_EQ(pos->count, c.positions);
        EXPECT_EQ(fade->count, c.faders) << "every announced point is listed";
        EXPECT_FLOAT_EQ(pos->points[0].time, 0.0f);
        EXPECT_FLOAT_EQ(pos->points[c.positions - 1].time, c.positionEnd);
        EXPECT_FLOAT_EQ(fade->points[0].time, 0.0f);
        EXPECT_FLOAT_EQ(fade->points[c.faders - 1].time, c.faderEnd);
        EXPECT_EQ(textOf(s, nameRow(c.slot)), c.name);
        for (int i = 0; i < fade->count; ++i) {
            const float v = fade->points[i].value;
            EXPECT_TRUE(v == 0.0f || v == 0.8f || v == 0.9f || v == 1.0f) << c.slot << " " << i;
        }
    }
    EXPECT_FLOAT_EQ(s->curve(60, 0)->points[0].value, 0.0011f);
    EXPECT_EQ(textOf(s, faderRow(60)), "2\n0.0, 1.0, 0.0\r\n1.9592, 1.0, 0.0");
    int empty = 0;
    for (int k = 0; k < 128; ++k)
        empty += (!s->curve(k, 0) && !s->curve(k, 1) && !table[2 * k]) ? 1 : 0;
    EXPECT_EQ(empty, 125);
    EXPECT_EQ(textOf(s, positionRow(0)), "");
}

TEST(Scratcher, CurveTextsReadAndRefused)
{
    Player player;
    ASSERT_TRUE(player.load("Scratcher"));
    auto* s = player.part<Scratcher>();
    std::string big = "10000\n";
    for (int i = 0; i < 10000; ++i)
        big += std::to_string(i) + ", 0.5, 0" + (i + 1 < 10000 ? "\r\n" : "");
    std::string tooBig = "10001\n" + big.substr(6) + "\r\n10000, 1, 0";
    const struct { std::string text; bool taken; int count; } cases[] = {
        {"1\n0.5, 0.25, 0.125", true, 1},
        {"2.4\n0, 1, 0\r\n1, 2, 0.5", true, 2},
        {"2\nt0, t1, t0\nt1, t2, t0", true, 2},
        {"  3\n0,1,0,\n1,0,0,\n2,1,0", true, 3},
        {"0\n", false, 0},
        {"0.4\n0, 0, 0", false, 0},
        {"-1\n0, 0, 0", false, 0},
        {"3\n0, 1, 0\r\n1, 2, 0", false, 0},           // fewer points than announced
        {"1\n0, abc, 0", false, 0},
        {"1\n0, 1.00000000000000000000000000000001, 0", false, 0}, // a number of 32 characters
        {"", false, 0},
        {big, true, 10000},
        {tooBig, false, 0},
    };
    for (const auto& c : cases) {
        const Scratcher::CurveBlock* before = s->curve(10, 0);
        EXPECT_EQ(setText(s, positionRow(10), c.text), c.taken) << c.text.substr(0, 40);
        if (c.taken) {
            ASSERT_NE(s->curve(10, 0), nullptr);
            EXPECT_EQ(s->curve(10, 0)->count, c.count);
        } else {
            EXPECT_EQ(s->curve(10, 0), before) << "a refused text changes nothing";
        }
    }
    // Round trip through the text, whatever the locale's decimal mark.
    testsupport::GermanNumbers german;
    ASSERT_TRUE(setText(s, faderRow(10), "3\n0, 1, 0\r\n0.5, 0.25, -0.125\r\n1.2345, 0.8, 0.001"));
    const std::string text = textOf(s, faderRow(10));
    EXPECT_EQ(text, "3\n0.0, 1.0, 0.0\r\n0.5, 0.25, -0.125\r\n1.2345, 0.8, 0.001");
    ASSERT_TRUE(setText(s, faderRow(11), text));
    EXPECT_EQ(textOf(s, faderRow(11)), text);
    EXPECT_FLOAT_EQ(s->curve(11, 1)->points[2].time, 1.2345f);
    // Names are stored as given.
    EXPECT_TRUE(setText(s, nameRow(10), "Baby"));
    EXPECT_EQ(textOf(s, nameRow(10)), "Baby");
}

TEST(Scratcher, CurveBlocksAreCheckedAndCopied)
{
    Player player;
    ASSERT_TRUE(player.load("Scratcher"));
    auto* s = player.part<Scratcher>();
    const Point points[3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}};
    Scratcher::CurveBlock* good = Scratcher::makeBlock(points, 3);
    ASSERT_NE(good, nullptr);
    Scratcher::CurveBlock zero = {};
    Scratcher::CurveBlock huge = {};
    huge.count = 10001;
    const struct { int slot, kind; const Scratcher::CurveBlock* block; bool taken; } cases[] = {
        {5, 0, good, true},     {127, 1, good, true}, {-1, 0, good, false}, {128, 0, good, false},
        {5, 2, good, false},    {5, -1, good, false}, {5, 0, nullptr, false}, {6, 0, &zero, false},
        {6, 1, &huge, false},
    };
    for (const auto& c : cases) {
        const Scratcher::SlotCurve record{c.slot, c.kind, c.block};
        const Scratcher::CurveBlock* before = (c.slot >= 0 && c.slot < 128) ? s->curve(c.slot, c.kind & 1) : nullptr;
        EXPECT_EQ(s->setData(Scratcher::kSlotCurveCode, &record, sizeof record), c.taken) << c.slot << " " << c.kind;
        if (c.taken) {
            const Scratcher::CurveBlock* now = s->curve(c.slot, c.kind);
            ASSERT_NE(now, nullptr);
            EXPECT_NE(now, c.block) << "the block is copied";
            EXPECT_EQ(now->count, 3);
            EXPECT_FLOAT_EQ(now->points[1].value, 1.0f);
        } else if (c.slot >= 0 && c.slot < 128) {
            EXPECT_EQ(s->curve(c.slot, c.kind & 1), before);
        }
    }
    // A record shorter than its layout is refused.
    const Scratcher::SlotCurve record{7, 0, good};
    EXPECT_FALSE(s->setData(Scratcher::kSlotCurveCode, &record, 8));
    // The caller keeps its block: changing it does not reach the slot.
    good->points[1].value = 9.0f;
    EXPECT_FLOAT_EQ(s->curve(5, 0)->points[1].value, 1.0f);
    std::free(good);
}

TEST(Scratcher, PatternReadsTheRecordAtItsPitch)
{
    // A pattern that moves the record one beat per beat plays it at its own pitch; Pitch
    // at 1 reads four times faster; Speed changes the pattern's pace but not the pitch.
    const struct { float speed, pitch; double hz; } cases[] = {
        {0.5f, 0.5f, 1000.0}, {0.5f, 1.0f, 4000.0}, {1.0f, 0.5f, 1000.0}, {0.0f, 0.5f, 1000.0}, {0.5f, 0.25f, 500.0},
    };
    for (const auto& c : cases) {
        Deck deck;
        straightPattern(deck.s, 70, 8.0f, 8.0f);
        deck.s->setParameter(Scratcher::kSpeed, c.speed);
        deck.s->setParameter(Scratcher::kPitch, c.pitch);
        deck.s->setParameter(Scratcher::kVelPitch, 0.0f);
        const insttest::Stereo out = deck.player.play({70}, 5.0, 0.5);
        const auto part = insttest::slice(out.left, 48000.0, 0.2, 0.45);
        EXPECT_NEAR(insttest::zeroCrossingFrequency(part, 48000.0), c.hz, c.hz * 0.003) << c.speed << " " << c.pitch;
        EXPECT_GT(insttest::rms(part), 0.05) << c.speed << " " << c.pitch;
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(Scratcher, SpeedShortensThePattern)
{
    // Two beats of pattern at 120 bpm last 1 s at Speed 0.5 and 1 / sqrt 8 s at Speed 1;
    // then the record stands still and the sound dies away.
    const struct { float speed; double end; } cases[] = {{0.5f, 1.0}, {1.0f, 1.0 / std::sqrt(8.0)}};
    for (const auto& c : cases) {
        Deck deck;
        straightPattern(deck.s, 70, 2.0f, 2.0f);
        deck.s->setParameter(Scratcher::kSpeed, c.speed);
        const insttest::Stereo out = deck.player.play({70}, 5.0, 2.0);
        EXPECT_GT(insttest::rms(insttest::slice(out.left, 48000.0, c.end - 0.1, c.end - 0.02)), 0.05) << c.speed;
        EXPECT_LT(insttest::rms(insttest::slice(out.left, 48000.0, c.end + 0.1, c.end + 0.2)), 0.01) << c.speed;
    }
}

TEST(Scratcher, NotesOffsAndKeysWithoutPattern)
{
    Deck deck;
    straightPattern(deck.s, 70, 8.0f, 8.0f);
    auto* s = deck.s;
    const N4Event on = N4Event::noteOn(70, 100, 1.0f);
    EXPECT_TRUE(s->midiEvent(&on));
    EXPECT_FLOAT_EQ(s->amplitudeTarget(), 0.5f);
    deck.player.render(0.2);
    // A key whose slot lacks a curve is ignored: the pattern runs on.
    ASSERT_TRUE(setText(s, positionRow(71), "2\n0, 0, 0\r\n1, 1, 0"));
    const float time = s->patternTime();
    const N4Event other = N4Event::noteOn(71, 100, 1.0f);
    EXPECT_TRUE(s->midiEvent(&other));
    EXPECT_FLOAT_EQ(s->patternTime(), time);
    const insttest::Stereo still = deck.player.render(0.2);
    EXPECT_GT(insttest::rms(still.left), 0.05);
    // A note-off of another key still fades the sound out.
    const N4Event off = N4Event::message(0x80, 30, 0);
    EXPECT_TRUE(s->midiEvent(&off));
    EXPECT_EQ(s->amplitudeTarget(), 0.0f);
    const insttest::Stereo faded = deck.player.render(0.3);
    EXPECT_LT(insttest::rms(insttest::slice(faded.left, 48000.0, 0.2, 0.3)), 1e-3);
    // Velocity to pitch and the bend (+-1 octave) set the read rate.
    s->setParameter(Scratcher::kVelPitch, 1.0f);
    const N4Event hard = N4Event::noteOn(70, 127, 1.0f);
    s->midiEvent(&hard);
    EXPECT_NEAR(s->noteRate(), std::exp(63.0 * 0.02166085) * 48000.0, 1.0);
    const N4Event bend = N4Event::pitchState(2, 2, -1.0f, 0.0f);
    EXPECT_TRUE(s->midiEvent(&bend));
    EXPECT_NEAR(s->bendFactor(), 0.5f, 1e-5f);
    const N4Event cc = N4Event::message(0xB0, 120, 0);
    EXPECT_TRUE(s->midiEvent(&cc));
    EXPECT_EQ(s->amplitudeTarget(), 0.0f);
}

TEST(Scratcher, ReadingOutsideTheRecordIsSilentButMoves)
{
    Deck deck;
    straightPattern(deck.s, 70, 8.0f, 8.0f);
    deck.s->setParameter(Scratcher::kStart, 1.0f); // the record's last frame
    const insttest::Stereo out = deck.player.play({70}, 5.0, 0.3);
    EXPECT_LT(insttest::peak(insttest::slice(out.left, 48000.0, 0.05, 0.3)), 1e-6f);
    EXPECT_GT(deck.s->readPosition(), 8.0 * 48000.0 + 0.25 * 48000.0);
    EXPECT_EQ(deck.player.nonFinite(), 0);
    // Without a record no note plays.
    Player empty;
    ASSERT_TRUE(empty.load("Scratcher"));
    auto* s = empty.part<Scratcher>();
    const N4Event on = N4Event::noteOn(60, 100, 1.0f);
    s->midiEvent(&on);
    EXPECT_EQ(s->amplitudeTarget(), 0.0f);
    // A file that is not a sample does not replace the record.
    EXPECT_FALSE(setText(s, Scratcher::kContent, deck.folder.file("missing.wav")));
}

TEST(Scratcher, PatchStateKeepsCurvesNamesAndRecord)
{
    Deck deck;
    ASSERT_TRUE(setText(deck.s, positionRow(5), "2\n0, 0, 0\r\n1.5, 0.75, 0.25"));
    ASSERT_TRUE(setText(deck.s, nameRow(5), "Chirp"));
    std::int32_t length = 0;
    const void* state = deck.player.renderer().patch()->getData('chnk', &length);
    ASSERT_NE(state, nullptr);
    const std::string xml(static_cast<const char*>(state), static_cast<std::size_t>(length));
    Player other;
    std::string error;
    ASSERT_TRUE(other.renderer().loadPatchXml(xml, error)) << error;
    auto* s = other.part<Scratcher>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(textOf(s, positionRow(5)), "2\n0.0, 0.0, 0.0\r\n1.5, 0.75, 0.25");
    EXPECT_EQ(textOf(s, nameRow(5)), "Chirp");
    EXPECT_EQ(textOf(s, faderRow(62)), textOf(deck.s, faderRow(62)));
    EXPECT_EQ(textOf(s, Scratcher::kContent), textOf(deck.s, Scratcher::kContent));
}
