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

struct ToTextCase {
    const char* name;
    const zqParameterType* type;
    float x;
    const char* text;
    const char* unit;
};

struct FromTextCase {
    const char* name;
    const zqParameterType* type;
    const char* text;
    float current;
    float expected;
};

} // namespace

TEST(ParameterTypes, ValueToText)
{
    const float note60 = 60.0f / 127.0f;
    const ToTextCase cases[] = {
        {"percent", &kPercent, 0.5f, "50", "%"},
        {"bipercent centre loses +", &kBiPercent, 0.5f, "0", "%"},
        {"bipercent low", &kBiPercent, 0.0f, "-100", "%"},
        {"bipercent high", &kBiPercent, 1.0f, "+100", "%"},
        {"cutboost centre", &kCutBoost, 0.5f, "0.0", "dB"},
        {"cutboost top", &kCutBoost, 1.0f, "+12.0", "dB"},
        {"reversed float", &kReversed, 0.8f, "2.0", ""},
        {"squared", &kSquared, 0.5f, "6.00", "ms"},
        {"bisquared", &kBiSquared, 0.25f, "-1.75", "st"},
        {"power", &kPower, 0.5f, "12.5", ""},
        {"exp bottom", &kFreq, 0.0f, "20.0", "Hz"},
        {"exp top", &kFreq, 1.0f, "20.0", "kHz"},
        {"exp 1234 Hz", &kFreq, std::log(1234.0f / 20.0f) / std::log(1000.0f), "1.23", "kHz"},
        {"exp with format", &kFreqFormatted, 1.0f, "20000", "Hz"},
        {"sec bottom", &kSec, 0.0f, "100", "ms"},
        {"sec top", &kSec, 1.0f, "7.00", "s"},
        {"sec 0.995 s", &kSec, std::log(9.95f) / std::log(70.0f), "995", "ms"},
        {"sec 1 s", &kSec, std::log(10.0f) / std::log(70.0f), "1.00", "s"},
        {"sec linear start", &kSecSlope, 0.01f, "10", "ms"},
        {"dB top", &kdB, 1.0f, "+12.0", "dB"},
        {"dB bottom", &kdB, 0.0f, "-Inf", "dB"},
        {"dB -0.04 shows 0.0", &kdB, 0.5f, "0.0", "dB"},
        {"pan centre", &kPan, 0.5f, "<C>", ""},
        {"pan right", &kPan, 0.9f, "R 80", ""},
        {"pan left", &kPan, 0.2f, "L 60", ""},
        {"pan R 1", &kPan, 0.505f, "R 1", ""},
        {"pan rounding stays centre", &kPan, 0.5025f, "<C>", ""},
        {"int zero loses +", &kInt, 0.5f, "0", "st"},
        {"int top", &kInt, 1.0f, "+24", "st"},
        {"int bottom", &kInt, 0.0f, "-24", "st"},
        {"off123 label", &kOff123, 0.0f, "Off", ""},
        {"off123 number", &kOff123, 1.0f, "8", ""},
        {"onoff on", &kOnOff, 0.6f, "On", ""},
        {"onoff half is off", &kOnOff, 0.5f, "Off", ""},
        {"note C3", &kNote, note60, "C3", ""},
        {"note C-2", &kNote, 0.0f, "C-2", ""},
        {"note G8", &kNote, 1.0f, "G8", ""},
        {"string", &kString, 1.0f / 3.0f, "Down", ""},
        {"string last", &kString, 1.0f, "Random", ""},
        {"string no items", &kNoItems, 0.5f, "", ""},
        // Out of range and NaN are clamped.
        {"percent above 1", &kPercent, 7.0f, "100", "%"},
        {"percent NaN", &kPercent, kNaN, "0", "%"},
        {"exp below 0", &kFreq, -3.0f, "20.0", "Hz"},
        {"exp NaN", &kFreq, kNaN, "20.0", "Hz"},
        {"sec NaN", &kSec, kNaN, "100", "ms"},
        {"dB negative", &kdB, -1.0f, "-Inf", "dB"},
        {"int NaN", &kInt, kNaN, "-24", "st"},
        {"string above 1", &kString, 5.0f, "Random", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(*c.type, c.x), c.text) << c.name;
        EXPECT_EQ(unit(*c.type, c.x), c.unit) << c.name;
    }
}

TEST(ParameterTypes, TextToValue)
{
    const float lnK = std::log(1000.0f);
    const FromTextCase cases[] = {
        {"percent", &kPercent, "25", 0.0f, 0.25f},
        {"percent clamps", &kPercent, "250", 0.0f, 1.0f},
        {"percent nonsense keeps", &kPercent, "abc", 0.3f, 0.3f},
        {"percent nan text keeps", &kPercent, "nan", 0.3f, 0.3f},
        {"bipercent", &kBiPercent, "+50", 0.0f, 0.75f},
        {"reversed float", &kReversed, "2", 0.0f, 0.8f},
        {"squared", &kSquared, "6", 0.0f, 0.5f},
        {"bisquared", &kBiSquared, "-1.75", 0.5f, 0.25f},
        {"bisquared beyond", &kBiSquared, "9", 0.5f, 1.0f},
        {"power", &kPower, "12.5", 0.0f, 0.5f},
        {"exp 4k7", &kFreq, "4k7", 0.0f, std::log(235.0f) / lnK},
        {"exp 50000 reads 50", &kFreq, "50000", 0.0f, std::log(2.5f) / lnK},
        {"exp 0.5 reads 500", &kFreq, "0.5", 0.0f, std::log(25.0f) / lnK},
        {"exp 1,2k", &kFreq, "1,2k", 0.0f, std::log(60.0f) / lnK},
        {"exp empty keeps", &kFreq, "", 0.4f, 0.4f},
        {"exp nonsense keeps", &kFreq, "xyz", 0.4f, 0.4f},
        {"exp 1000000 is max", &kFreq, "1000000000", 0.0f, 1.0f},
        {"sec 250 ms", &kSec, "250 ms", 0.0f, std::log(2.5f) / std::log(70.0f)},
        {"sec 2 seconds", &kSec, "2", 0.0f, std::log(20.0f) / std::log(70.0f)},
        {"sec negative", &kSec, "-3", 0.5f, 0.0f},
        {"sec too long", &kSec, "100", 0.0f, 1.0f},
        {"sec linear start", &kSecSlope, "5 ms", 0.5f, 0.005f},
        {"dB -200", &kdB, "-200", 0.5f, 0.0f},
        {"dB 0", &kdB, "0", 0.0f, std::pow(10.0f, -0.3f)},
        {"dB above max", &kdB, "+20", 0.0f, 1.0f},
        {"pan L 23", &kPan, "L 23", 0.5f, 0.385f},
        {"pan -23", &kPan, "-23", 0.5f, 0.385f},
        {"pan R 23", &kPan, "R 23", 0.5f, 0.615f},
        {"pan centre", &kPan, "<C>", 0.1f, 0.5f},
        {"pan lower case", &kPan, "  l 100", 0.5f, 0.0f},
        {"pan clamps", &kPan, "R 500", 0.5f, 1.0f},
        {"int +12", &kInt, "+12", 0.0f, 0.75f},
        {"int 99", &kInt, "99", 0.0f, 1.0f},
        {"int -99", &kInt, "-99", 0.5f, 0.0f},
        {"int nonsense keeps step", &kInt, "abc", 0.5f, 0.5f},
        {"off123 Off", &kOff123, "Off", 0.5f, 0.0f},
        {"off123 3", &kOff123, "3", 0.0f, 0.375f},
        {"onoff On", &kOnOff, "On", 0.0f, 1.0f},
        {"onoff 1", &kOnOff, "1", 0.0f, 1.0f},
        {"onoff Off", &kOnOff, "Off", 1.0f, 0.0f},
        {"onoff 0", &kOnOff, "0", 1.0f, 0.0f},
        {"onoff empty", &kOnOff, "", 1.0f, 0.0f},
        {"onoff no", &kOnOff, "no", 0.0f, 1.0f},
        {"note C3", &kNote, "C3", 0.0f, 60.0f / 127.0f},
        {"note 60", &kNote, "60", 0.0f, 60.0f / 127.0f},
        {"note c#-2", &kNote, "c#-2", 0.0f, 1.0f / 127.0f},
        {"note Bb2", &kNote, "Bb2", 0.0f, 58.0f / 127.0f},
        {"note Cb3 is no letter", &kNote, "Cb3", 0.0f, 3.0f / 127.0f},
        {"note dash", &kNote, "-", 0.0f, 1.0f},
        {"note nonsense keeps", &kNote, "xyz", 0.2f, 0.2f},
        {"string up", &kString, "up", 0.5f, 0.0f},
        {"string Rand", &kString, "Rand", 0.0f, 1.0f},
        {"string up and", &kString, "up and", 0.0f, 2.0f / 3.0f},
        {"string xyz keeps", &kString, "xyz", 0.4f, 0.4f},
        {"string empty item wins", &kWithEmpty, "zzz", 0.0f, 0.5f},
        {"string no items keeps", &kNoItems, "up", 0.7f, 0.7f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.type->fromString(c.text, c.current), c.expected, 1e-5f) << c.name;
}

TEST(ParameterTypes, RoundTripsThroughText)
{
    const zqParameterType* types[] = {&kPercent, &kBiPercent, &kSquared, &kFreq, &kSec, &kdB,
                                      &kPan,     &kInt,       &kOff123,  &kNote, &kString};
    for (const zqParameterType* t : types) {
        for (float x : {0.0f, 0.25f, 0.5f, 1.0f}) {
            char shown[kParameterTextSize];
            t->toStringWithUnit(shown, x);
            const float back = t->fromString(shown, 0.123f);
            char again[kParameterTextSize];
            t->toStringWithUnit(again, back);
            EXPECT_STREQ(again, shown);
        }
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

    EXPECT_FLOAT_EQ(kPercent.nudge(0.998f, 1, 1), 1.0f);
    EXPECT_FLOAT_EQ(kPercent.nudge(0.02f, -1, 2), 0.0f);
    EXPECT_NEAR(kPercent.nudge(0.5f, 2, 1), 0.51f, 1e-6f);
    EXPECT_FLOAT_EQ(kInt.nudge(0.5f, 1, 2), 0.75f);   // coarse step 12
    EXPECT_NEAR(kInt.nudge(0.5f, 1, 1), 25.0f / 48.0f, 1e-6f);
    EXPECT_FLOAT_EQ(kInt.nudge(0.99f, 3, 1), 1.0f);
    EXPECT_FLOAT_EQ(kOnOff.nudge(0.0f, 1, 1), 1.0f);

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
    EXPECT_STREQ(buffer, "5.0 "); // the space stays without a unit
}
