// The send levels' linear gain shown in decibels, the cutoff types whose end position
// reads "Off", and the tempo divisions of the synced LFOs.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/N4ParameterTypes.h"

using namespace Zel::N4;

namespace {

std::string text(const zqParameterType& t, float x)
{
    char b[kParameterTextSize];
    t.toString(b, x);
    return b;
}

std::string unit(const zqParameterType& t, float x)
{
    char b[kParameterTextSize];
    t.unitText(b, x);
    return b;
}

} // namespace

TEST(LinearGainDecibels, TextsAndParsing)
{
    const zqParameterTypeLin_dB& t = kLinearGainDecibels;
    EXPECT_FLOAT_EQ(t.getMin(), -100.0f);
    EXPECT_FLOAT_EQ(t.getMax(), 0.0f);
    const struct { float x; const char* text; } shown[] = {
        {1.0f, "0.0"}, {0.5f, "-6.0"}, {0.1f, "-20.0"}, {0.0f, "-Inf"}, {1e-6f, "-Inf"}};
    for (const auto& s : shown)
        EXPECT_EQ(text(t, s.x), s.text) << s.x;
    EXPECT_EQ(unit(t, 0.5f), "dB");
    EXPECT_FLOAT_EQ(t.toPlain(0.0f), -200.0f);
    EXPECT_NEAR(t.toPlain(0.5f), -6.0206f, 1e-4f);

    const struct { const char* text; float current; float expected; } parsed[] = {
        {"-6", 1.0f, 0.501187f}, {"+3", 0.2f, 1.0f}, {"-120", 1.0f, 0.0f}, {"-100", 1.0f, 1e-5f},
        {"0", 0.0f, 1.0f},       {"none", 0.25f, 0.25f}, {"", 0.5f, 0.5f},
    };
    for (const auto& p : parsed)
        EXPECT_NEAR(t.fromString(p.text, p.current), p.expected, 1e-6f) << p.text;
    // Decibels and normalised values are each other's inverse.
    for (float x : {0.001f, 0.1f, 0.5f, 0.9f, 1.0f})
        EXPECT_NEAR(t.fromPlain(t.toPlain(x)), x, x * 1e-5f);
}

TEST(CutoffWithOff, EndPositionsReadOff)
{
    const struct {
        const zqParameterType* type;
        float x;
        const char* text;
        const char* unit;
    } cases[] = {
        {&kFilterLPWithOff, 1.0f, "Off", ""},
        {&kFilterLPWithOff, 0.999f, "19.9", "kHz"},
        {&kFilterLPWithOff, 0.0f, "20.0", "Hz"},
        {&kFilterHPWithOff, 0.0f, "Off", ""},
        {&kFilterHPWithOff, 0.0001f, "20.0", "Hz"},
        {&kFilterHPWithOff, 1.0f, "20.0", "kHz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(*c.type, c.x), c.text) << c.x;
        EXPECT_EQ(unit(*c.type, c.x), c.unit) << c.x;
    }
    EXPECT_NEAR(kFilterLPWithOff.toPlain(0.999f), 19862.0f, 2.0f);
    EXPECT_NEAR(kFilterHPWithOff.getK(), 6.90776f, 1e-5f);
    // Typing "Off" leaves the value; the ends are reached by value.
    EXPECT_FLOAT_EQ(kFilterLPWithOff.fromString("Off", 0.3f), 0.3f);
    EXPECT_NEAR(kFilterHPWithOff.fromString("20", 0.3f), 0.0f, 1e-6f);
    EXPECT_NEAR(kFilterLPWithOff.fromString("20k", 0.3f), 1.0f, 1e-6f);
}

TEST(SyncDivisions, StepsAndCyclesPerBeat)
{
    int count = 0;
    const char* const* items = kSyncDivisions.getItems(&count);
    ASSERT_EQ(count, 16);
    EXPECT_STREQ(items[0], "8/4");
    EXPECT_STREQ(items[9], "4");
    EXPECT_STREQ(items[15], "16");
    const struct { float x; double cycles; } cases[] = {
        {0.0f, 0.125}, {0.6f, 1.0}, {0.75f, 1.5}, {1.0f, 4.0}, {2.0f, 4.0}, {-1.0f, 0.125}, {0.5f / 15.0f, 1.0 / 6.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(syncCyclesPerBeat(c.x), c.cycles, 1e-9) << c.x;
}
