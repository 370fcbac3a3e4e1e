#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/zqParameterType.h"

namespace {

const zqParameterTypePercent kPercent;
const zqParameterTypeBiPercent kBiPercent;
const zqParameterTypeCutBoost kCutBoost(12.0f);
const zqParameterTypeFloat kReversed("%.1f", nullptr, 10.0f, 0.0f);
const zqParameterTypeSquared kSquared("%.2f", "ms", 0.0f, 24.0f);
const zqParameterTypeBiSquared kBiSquared("%+.2f", "st", -7.0f, 7.0f);
const zqParameterTypePower kPower("%.1f", nullptr, 0.0f, 100.0f, 3.0f);
const zqParameterTypeExp kFreq(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterTypeExp kFreqFormatted("%.0f", "Hz", 20.0f, 20000.0f);
const zqParameterTypeSec kSec(nullptr, nullptr, 0.1f, 7.0f);
const zqParameterTypeSec kSecSlope(nullptr, nullptr, 0.001f, 10.0f, 1.0f);
const zqParameterTypedB kdB("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypePan kPan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeInt kInt("%+d", "st", -24, 48, 12);
const zqParameterTypeOff123 kOff123("Off", nullptr, 0, 8);
const zqParameterTypeOnOff kOnOff;
const zqParameterTypeNote kNote;
const zqParameterTypeString kString("Up|Down|Up and Down|Random");
const zqParameterTypeString kWithEmpty("A||B");
const zqParameterTypeString kNoItems("");

const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string text(const zqParameterType& t, float x)
{
    char buffer[kParameterTextSize];
    t.toString(buffer, x);
    return buffer;
}

std::string unit(const zqParameterType& t, float x)
{
    char buffer[kParameterTextSize];
    t.unitText(buffer, x);
    return buffer;
}

// One shown value: x prints as text with unit, and the shown text (with its unit)
// typed back gives back.
struct Shown {
    float x;
    const char* text;
    const char* unit;
    float back;
};

// One typed text: parsed with the current value, it gives expected.
struct Typed {
    const char* text;
    float current;
    float expected;
};

void expectShown(const zqParameterType& t, std::initializer_list<Shown> rows)
{
    for (const Shown& r : rows) {
        SCOPED_TRACE(testing::Message() << "x = " << r.x);
        EXPECT_EQ(text(t, r.x), r.text);
        EXPECT_EQ(unit(t, r.x), r.unit);
        char shown[kParameterTextSize];
        t.toStringWithUnit(shown, r.x);
        EXPECT_NEAR(t.fromString(shown, 0.123f), r.back, 1e-5f) << "typed back: '" << shown << "'";
    }
}

void expectTyped(const zqParameterType& t, std::initializer_list<Typed> rows)
{
    for (const Typed& r : rows)
        EXPECT_NEAR(t.fromString(r.text, r.current), r.expected, 1e-5f) << "typed: '" << (r.text ? r.text : "(null)") << "'";
}

const float lnK = std::log(1000.0f); // the 20 Hz..20 kHz exponential type
const float ln70 = std::log(70.0f);  // the 0.1..7 s type

float freqX(float hz)
{
    return std::log(hz / 20.0f) / lnK;
}

float secX(float s)
{
    return std::log(s / 0.1f) / ln70;
}

float noteX(int n)
{
    return static_cast<float>(n) / 127.0f;
}

} // namespace

TEST(ParameterTypes, Percent)
{
    expectShown(kPercent, {
        {0.0f, "0", "%", 0.0f},
        {0.5f, "50", "%", 0.5f},
        {0.333f, "33", "%", 0.33f},
        {1.0f, "100", "%", 1.0f},
        {7.0f, "100", "%", 1.0f},
        {-2.0f, "0", "%", 0.0f},
        {kNaN, "0", "%", 0.0f},
    });
    expectTyped(kPercent, {
        {"25", 0.0f, 0.25f},
        {"250", 0.0f, 1.0f},
        {"-5", 0.5f, 0.0f},
        {"abc", 0.3f, 0.3f},
        {"nan", 0.3f, 0.3f},
        {"inf", 0.3f, 1.0f},
        {"", 0.3f, 0.3f},
        {nullptr, 0.3f, 0.3f},
    });
}

TEST(ParameterTypes, BiPercent)
{
    expectShown(kBiPercent, {
        {0.5f, "0", "%", 0.5f}, // the printed "+0" loses its sign
        {0.4975f, "0", "%", 0.5f}, // "-0" likewise
        {0.0f, "-100", "%", 0.0f},
        {0.75f, "+50", "%", 0.75f},
        {1.0f, "+100", "%", 1.0f},
    });
    expectTyped(kBiPercent, {{"+50", 0.0f, 0.75f}, {"-50 %", 0.0f, 0.25f}, {"-300", 0.5f, 0.0f}});
}

TEST(ParameterTypes, CutBoost)
{
    expectShown(kCutBoost, {
        {0.5f, "0.0", "dB", 0.5f},
        {0.0f, "-12.0", "dB", 0.0f},
        {0.75f, "+6.0", "dB", 0.75f},
        {1.0f, "+12.0", "dB", 1.0f},
    });
}

TEST(ParameterTypes, Float)
{
    // Reversed range: min 10, max 0.
    expectShown(kReversed, {
        {0.8f, "2.0", "", 0.8f},
        {0.0f, "10.0", "", 0.0f},
        {1.0f, "0.0", "", 1.0f},
    });
    expectTyped(kReversed, {{"2", 0.0f, 0.8f}, {"20", 0.5f, 0.0f}, {"-3", 0.5f, 1.0f}});
    EXPECT_FLOAT_EQ(kReversed.toPlain(0.8f), 2.0f);
    // The sign of zero is only stripped when the range reaches below 0.
    const zqParameterTypeFloat positive("%+.1f", "x", 0.0f, 10.0f);
    EXPECT_EQ(text(positive, 0.0f), "+0.0");
}

TEST(ParameterTypes, Squared)
{
    expectShown(kSquared, {
        {0.5f, "6.00", "ms", 0.5f},
        {0.25f, "1.50", "ms", 0.25f},
        {0.0f, "0.00", "ms", 0.0f},
        {1.0f, "24.00", "ms", 1.0f},
    });
    expectTyped(kSquared, {{"6", 0.0f, 0.5f}, {"100", 0.0f, 1.0f}, {"-1", 0.5f, 0.0f}});
}

TEST(ParameterTypes, BiSquared)
{
    expectShown(kBiSquared, {
        {0.25f, "-1.75", "st", 0.25f},
        {0.5f, "0.00", "st", 0.5f},
        {0.75f, "+1.75", "st", 0.75f},
        {0.0f, "-7.00", "st", 0.0f},
        {1.0f, "+7.00", "st", 1.0f},
    });
    expectTyped(kBiSquared, {{"-1.75", 0.5f, 0.25f}, {"9", 0.5f, 1.0f}, {"-9", 0.5f, 0.0f}});
}

TEST(ParameterTypes, Power)
{
    expectShown(kPower, {
        {0.5f, "12.5", "", 0.5f},
        {0.0f, "0.0", "", 0.0f},
        {1.0f, "100.0", "", 1.0f},
    });
    expectTyped(kPower, {{"1000", 0.0f, 1.0f}, {"-1", 0.5f, 0.0f}});
}

TEST(ParameterTypes, Exp)
{
    expectShown(kFreq, {
        {0.0f, "20.0", "Hz", 0.0f},
        {freqX(100.0f), "100", "Hz", freqX(100.0f)},
        {freqX(999.4f), "999", "Hz", freqX(999.0f)},
        {freqX(999.7f), "1.00", "kHz", freqX(1000.0f)},
        {freqX(1234.0f), "1.23", "kHz", freqX(1230.0f)},
        {1.0f, "20.0", "kHz", 1.0f},
        {-3.0f, "20.0", "Hz", 0.0f},
        {kNaN, "20.0", "Hz", 0.0f},
    });
    expectTyped(kFreq, {
        {"4k7", 0.0f, freqX(4700.0f)},
        {"50000", 0.0f, freqX(50.0f)}, // above the range: read as 50
        {"0.5", 0.0f, freqX(500.0f)},  // below the range: read as 500
        {"5", 0.0f, freqX(5000.0f)},
        {"1,2k", 0.0f, freqX(1200.0f)},
        {"1.5 kHz", 0.0f, freqX(1500.0f)},
        {"-500", 0.0f, freqX(500.0f)}, // the sign is no digit and is ignored
        {"1000000000", 0.0f, 1.0f},
        {"0.001", 0.5f, 0.0f},
        {"", 0.4f, 0.4f},
        {"xyz", 0.4f, 0.4f},
        {"0", 0.4f, 0.4f},
    });
    // Seconds below one show milliseconds.
    const zqParameterTypeExp seconds(nullptr, "s", 0.001f, 10.0f);
    const float x15ms = std::log(15.0f) / std::log(10000.0f);
    expectShown(seconds, {{x15ms, "15.0", "ms", x15ms}});
    // With a format: the format and the plain unit.
    expectShown(kFreqFormatted, {{1.0f, "20000", "Hz", 1.0f}});
}

TEST(ParameterTypes, Sec)
{
    expectShown(kSec, {
        {0.0f, "100", "ms", 0.0f},
        {secX(0.995f), "995", "ms", secX(0.995f)},
        {secX(1.0f), "1.00", "s", secX(1.0f)},
        {secX(2.5f), "2.50", "s", secX(2.5f)},
        {1.0f, "7.00", "s", 1.0f},
        {kNaN, "100", "ms", 0.0f},
    });
    expectTyped(kSec, {
        {"250 ms", 0.0f, secX(0.25f)},
        {"2", 0.0f, secX(2.0f)},
        {"-3", 0.5f, 0.0f},
        {"100", 0.0f, 1.0f},
        {"0.01", 0.5f, 0.0f},
        {"abc", 0.6f, 0.6f},
    });
    // The linear start below x 0.02.
    expectShown(kSecSlope, {{0.01f, "10", "ms", 0.01f}});
    expectTyped(kSecSlope, {{"5 ms", 0.5f, 0.005f}});
}

TEST(ParameterTypes, Decibel)
{
    const float zeroDb = std::pow(10.0f, -0.3f);
    expectShown(kdB, {
        {1.0f, "+12.0", "dB", 1.0f},
        {0.0f, "-Inf", "dB", 0.0f},
        {1e-6f, "-Inf", "dB", 0.0f},
        {0.5f, "0.0", "dB", zeroDb}, // -0.04 dB printed "-0.0", shown without the sign
        {0.25f, "-12.1", "dB", std::pow(10.0f, (-12.1f - 12.0f) * 0.025f)},
        {-1.0f, "-Inf", "dB", 0.0f},
    });
    expectTyped(kdB, {
        {"-200", 0.5f, 0.0f},
        {"0", 0.0f, zeroDb},
        {"+20", 0.0f, 1.0f},
        {"-inf", 0.5f, 0.0f},
        {"abc", 0.5f, 0.5f},
    });
}

TEST(ParameterTypes, Pan)
{
    expectShown(kPan, {
        {0.5f, "<C>", "", 0.5f},
        {0.9f, "R 80", "", 0.9f},
        {0.2f, "L 60", "", 0.2f},
        {0.505f, "R 1", "", 0.505f},
        {0.5025f, "<C>", "", 0.5f}, // 0.0025 x 200 + 0.5 stays below 1
        {0.0f, "L 100", "", 0.0f},
        {1.0f, "R 100", "", 1.0f},
    });
    expectTyped(kPan, {
        {"L 23", 0.5f, 0.385f},
        {"-23", 0.5f, 0.385f},
        {"R 23", 0.5f, 0.615f},
        {"  l 100", 0.5f, 0.0f},
        {"R 500", 0.5f, 1.0f},
        {"L -5", 0.1f, 0.5f},
        {"", 0.1f, 0.5f},
    });
}

TEST(ParameterTypes, Int)
{
    expectShown(kInt, {
        {0.5f, "0", "st", 0.5f}, // "+0" loses its sign
        {0.51f, "0", "st", 0.5f},
        {0.52f, "+1", "st", 25.0f / 48.0f},
        {0.75f, "+12", "st", 0.75f},
        {0.0f, "-24", "st", 0.0f},
        {1.0f, "+24", "st", 1.0f},
        {kNaN, "-24", "st", 0.0f},
    });
    expectTyped(kInt, {
        {"+12", 0.0f, 0.75f},
        {"  -12", 0.0f, 0.25f},
        {"99", 0.0f, 1.0f},
        {"-99", 0.5f, 0.0f},
        {"99999999999", 0.0f, 1.0f},
        {"-99999999999", 0.5f, 0.0f},
        {"abc", 0.5f, 0.5f},
    });
}

TEST(ParameterTypes, Off123)
{
    expectShown(kOff123, {
        {0.0f, "Off", "", 0.0f},
        {0.06f, "Off", "", 0.0f},
        {0.07f, "1", "", 0.125f},
        {0.375f, "3", "", 0.375f},
        {1.0f, "8", "", 1.0f},
    });
    // Text that does not parse goes to step 0.
    expectTyped(kOff123, {{"Off", 0.5f, 0.0f}, {"3", 0.0f, 0.375f}, {"xyz", 0.5f, 0.0f}, {"20", 0.0f, 1.0f}});
}

TEST(ParameterTypes, OnOff)
{
    expectShown(kOnOff, {
        {0.6f, "On", "", 1.0f},
        {1.0f, "On", "", 1.0f},
        {0.5f, "On", "", 1.0f}, // halfway takes the upper step, as the saved step does
        {0.49999997f, "On", "", 1.0f}, // 0.49999997 + 0.5 is 1 in float
        {0.4999999f, "Off", "", 0.0f},
        {0.0f, "Off", "", 0.0f},
    });
    expectTyped(kOnOff, {
        {"On", 0.0f, 1.0f},
        {"1", 0.0f, 1.0f},
        {"5", 0.0f, 1.0f},
        {"no", 0.0f, 1.0f}, // the first "n" decides
        {"Off", 1.0f, 0.0f},
        {"0", 1.0f, 0.0f},
        {"", 1.0f, 0.0f},
        {nullptr, 1.0f, 0.0f},
    });
}

TEST(ParameterTypes, Note)
{
    expectShown(kNote, {
        {noteX(60), "C3", "", noteX(60)},
        {noteX(61), "C#3", "", noteX(61)},
        {noteX(70), "A#3", "", noteX(70)},
        {0.0f, "C-2", "", 0.0f},
        {1.0f, "G8", "", 1.0f},
    });
    expectTyped(kNote, {
        {"C3", 0.0f, noteX(60)},
        {"60", 0.0f, noteX(60)},
        {"  E4", 0.0f, noteX(76)},
        {"c#-2", 0.0f, noteX(1)},
        {"Bb2", 0.0f, noteX(58)},
        {"Cb3", 0.0f, noteX(3)}, // C flat is no letter: the number is the note
        {"#5", 0.0f, noteX(5)},
        {"-", 0.0f, 1.0f},
        {"C99", 0.0f, 1.0f},
        {"C2147483647", 0.0f, 1.0f},
        {"C-99", 0.2f, 0.2f},
        {"xyz", 0.2f, 0.2f},
    });
    // Steps beyond the MIDI range show "-".
    const zqParameterTypeNote wide("%s%d", nullptr, 0, 200);
    EXPECT_EQ(text(wide, 1.0f), "-");
}

TEST(ParameterTypes, String)
{
    expectShown(kString, {
        {0.0f, "Up", "", 0.0f},
        {1.0f / 3.0f, "Down", "", 1.0f / 3.0f},
        {2.0f / 3.0f, "Up and Down", "", 2.0f / 3.0f},
        {1.0f, "Random", "", 1.0f},
        {5.0f, "Random", "", 1.0f},
    });
    expectTyped(kString, {
        {"up", 0.5f, 0.0f}, // Up scores 5 against 4 for Up and Down
        {"Rand", 0.0f, 1.0f},
        {"up and", 0.0f, 2.0f / 3.0f},
        {"UPAND", 0.0f, 2.0f / 3.0f},
        {"  down", 0.0f, 1.0f / 3.0f},
        {"xyz", 0.4f, 0.4f},
    });
    // A blank text names the empty item; a text that names no item keeps the value.
    expectTyped(kWithEmpty, {{"", 0.0f, 0.5f}, {"zzz", 0.0f, 0.0f}, {"zzz", 1.0f, 1.0f}});
    EXPECT_EQ(text(kNoItems, 0.5f), "");
    expectTyped(kNoItems, {{"up", 0.7f, 0.7f}});
}

// A list's text names the item it equals, or the one item that begins with it; a text
// that begins several items or none names no item, and the row keeps its value (typed
// as a parameter, as read from a patch document).
TEST(ParameterTypes, ListTextsNameOneItemOrNone)
{
    const zqParameterTypeString notes("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4");
    const zqParameterTypeString counts("2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64");
    const zqParameterTypeRenamedString renamed("Low|High", "Lo|Hi");
    const struct {
        const zqParameterTypeString* type;
        const char* text;
        int item; // -1: none
    } cases[] = {
        {&notes, "1/8", 9},     {&notes, " 1/8t ", 7}, {&notes, "1/64", 0},  {&notes, "1/2", -1},
        {&notes, "12", -1},     {&notes, "1/", -1},    {&notes, "1/4 note", -1}, {&notes, "", -1},
        {&counts, "12", 8},     {&counts, "1/8", -1},  {&counts, "1", -1},   {&counts, "6", 4},
        {&counts, "65", -1},    {&counts, "4 0", 15},  {&kString, "u", -1},  {&kString, "up a", 2},
        {&kString, "r", 3},     {&kString, "Upward", -1}, {&renamed, "hi", 1}, {&renamed, "Lo", 0},
        {&renamed, "H", 1},     {&renamed, "x", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        EXPECT_EQ(c.type->itemOfText(c.text), c.item);
        const int count = c.type->getItemCount();
        const float current = 0.3f; // on no step of these lists
        EXPECT_FLOAT_EQ(c.type->fromString(c.text, current),
                        c.item < 0 ? current : static_cast<float>(c.item) / static_cast<float>(count - 1));
    }
}

TEST(ParameterTypes, BadInputNeverFails)
{
    const zqParameterType* types[] = {&kPercent, &kReversed, &kSquared, &kBiSquared, &kPower, &kFreq,
                                      &kSec,     &kSecSlope, &kdB,      &kPan,       &kInt,   &kOff123,
                                      &kOnOff,   &kNote,     &kString,  &kNoItems};
    const float values[] = {kNaN, -1.0f, 2.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (const zqParameterType* t : types) {
        for (float x : values) {
            char buffer[kParameterTextSize];
            t->toStringWithUnit(buffer, x);
            EXPECT_LT(std::string(buffer).size(), static_cast<std::size_t>(kParameterTextSize));
            const float n = t->nudge(x, 1, 2);
            EXPECT_TRUE(n >= 0.0f && n <= 1.0f);
            const float parsed = t->fromString(nullptr, x);
            EXPECT_FALSE(std::isnan(parsed));
        }
        for (const char* s : {"", "   ", "nan", "inf", "-inf", "1e40", "%s%s%n", "-", "#"}) {
            const float v = t->fromString(s, 0.5f);
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << s;
        }
    }
}

TEST(ParameterTypes, StepsAndNudge)
{
    EXPECT_EQ(kInt.toStep(0.5f), 0);
    EXPECT_EQ(kInt.toStep(1.0f), 24);
    EXPECT_FLOAT_EQ(kInt.fromStep(12), 0.75f);
    EXPECT_FLOAT_EQ(kInt.fromStep(-30), 0.0f);
    EXPECT_FLOAT_EQ(kInt.fromStep(30), 1.0f);
    EXPECT_FLOAT_EQ(kInt.toPlain(0.75f), 12.0f);
    EXPECT_EQ(kInt.getSteps(), 48);
    EXPECT_EQ(kPercent.getSteps(), 0);

    // Continuous types move by 0.005 (0.05 in mode 2); stepped types by one step
    // (their coarse step in mode 2); both stay within 0..1.
    struct Nudge {
        const zqParameterType* type;
        float x;
        int delta;
        int mode;
        float expected;
    } cases[] = {
        {&kPercent, 0.998f, 1, 1, 1.0f},
        {&kPercent, 0.02f, -1, 2, 0.0f},
        {&kPercent, 0.5f, 2, 1, 0.51f},
        {&kFreq, 0.5f, -1, 2, 0.45f},
        {&kInt, 0.5f, 1, 2, 0.75f},
        {&kInt, 0.5f, 1, 1, 25.0f / 48.0f},
        {&kInt, 0.99f, 3, 1, 1.0f},
        {&kInt, 0.01f, -1, 1, 0.0f},
        {&kNote, noteX(60), 1, 2, noteX(72)},
        {&kOnOff, 0.0f, 1, 1, 1.0f},
        {&kOff123, 0.5f, -1, 1, 0.375f},
        {&kString, 0.0f, 1, 1, 1.0f / 3.0f},
    };
    for (const Nudge& c : cases)
        EXPECT_NEAR(c.type->nudge(c.x, c.delta, c.mode), c.expected, 1e-6f)
            << "x " << c.x << " delta " << c.delta << " mode " << c.mode;

    int count = -1;
    const char* const* items = kString.getItems(&count);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(items[2], "Up and Down");
    EXPECT_EQ(kString.getSteps(), 3);
    EXPECT_EQ(kPercent.getItems(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FLOAT_EQ(kPercent.hostScale(), 1.0f);
    EXPECT_FLOAT_EQ(kPercent.reservedValue(), 0.0f);
}

TEST(ParameterTypes, NoteOctaveSetting)
{
    const float note60 = 60.0f / 127.0f;
    zqParameterTypeNote::setOctaveSetting(0);
    EXPECT_EQ(text(kNote, note60), "60");
    EXPECT_NEAR(kNote.fromString("C3", 0.0f), note60, 1e-6f); // parsing falls back to 3
    zqParameterTypeNote::setOctaveSetting(4);
    EXPECT_EQ(text(kNote, note60), "C4");
    EXPECT_NEAR(kNote.fromString("C4", 0.0f), note60, 1e-6f);
    zqParameterTypeNote::setOctaveSetting(3);
    const zqParameterTypeNote shifted("%s%d", nullptr, -12, 24);
    EXPECT_FLOAT_EQ(shifted.fromString("-", 0.5f), 0.0f);
    EXPECT_EQ(text(shifted, 0.0f), "-");
}

// The text shown with its unit, as the drum synth's display and the editor show it: a
// row without a unit text (none, or an empty one) shows its value text alone.
TEST(ParameterTypes, ShownTextsEndWithTheirUnitOrWithTheirValue)
{
    const zqParameterTypeOnOff onOffEmptyUnit("");
    const zqParameterTypeString loopModes("Off|Looped|Ping-Pong");
    const struct {
        const zqParameterType* type;
        float x;
        const char* shown;
    } rows[] = {
        {&kOnOff, 1.0f, "On"},         {&kOnOff, 0.0f, "Off"},         {&onOffEmptyUnit, 1.0f, "On"},
        {&loopModes, 0.5f, "Looped"},  {&kString, 0.0f, "Up"},         {&kOff123, 0.0f, "Off"},
        {&kNote, 60.0f / 127.0f, "C3"}, {&kPan, 0.5f, "<C>"},           {&kPower, 0.0f, "0.0"},
        {&kPercent, 0.5f, "50 %"},     {&kFreq, 1.0f, "20.0 kHz"},     {&kdB, 0.0f, "-Inf dB"},
        {&kInt, 1.0f, "+24 st"},       {&kSec, 0.0f, "100 ms"},
    };
    for (const auto& r : rows) {
        char buffer[kParameterTextSize];
        r.type->toStringWithUnit(buffer, r.x);
        EXPECT_EQ(std::string(buffer), r.shown) << "x = " << r.x;
    }
}

TEST(ParameterTypes, DecibelFromPlainAndUnitText)
{
    EXPECT_FLOAT_EQ(kdB.fromPlain(-150.0f), 0.0f);
    EXPECT_FLOAT_EQ(kdB.fromPlain(12.0f), 1.0f);
    EXPECT_FLOAT_EQ(kdB.fromPlain(30.0f), 1.0f);
    EXPECT_FLOAT_EQ(kdB.fromPlain(kNaN), 0.0f);
    EXPECT_FLOAT_EQ(kdB.toPlain(0.0f), -200.0f);
    char buffer[kParameterTextSize];
    kPercent.toStringWithUnit(buffer, 0.5f);
    EXPECT_STREQ(buffer, "50 %");
    kReversed.toStringWithUnit(buffer, 0.5f);
    EXPECT_STREQ(buffer, "5.0"); // no space where there is no unit
}
