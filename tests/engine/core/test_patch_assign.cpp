// Assignment mapping modes, source texts and zone values.
#include "engine/core/N4Assignment.h"
#include "engine/core/N4Zone.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zel::N4;

namespace {

struct MapCase {
    int mode;
    float startSource;
    float x;
    bool hasValue;
    float value;
    float sourceAfter;
};

} // namespace

TEST(PatchAssignment, EveryModeMapsAsSpecified)
{
    // Min 0.2, Max 0.8 throughout.
    const MapCase cases[] = {
        {0, 0.5f, 0.5f, true, 0.5f, 0.5f},     // direct: min + (max - min) x
        {0, 0.5f, 1.0f, true, 0.8f, 1.0f},
        {1, 0.5f, 0.49f, true, 0.2f, 0.49f},   // switch
        {1, 0.5f, 0.5f, true, 0.8f, 0.5f},
        {2, 0.5f, 0.3f, true, 0.3f, 0.3f},     // relative stores x
        {3, 0.5f, 0.3f, true, 0.3f, 0.5f},     // proportional leaves the source value
        {4, 0.0f, 0.0f, true, 0.8f, 1.0f},     // current
        {4, 1.0f, -1.0f / 126, false, 0, 1.0f},
        {5, 0.0f, 0.2f, true, 0.8f, 1.0f},     // trigger
        {5, 1.0f, -1.0f / 126, false, 0, 0.0f},
        {6, 0.0f, 0.1f, true, 0.8f, 1.0f},     // toggle on
        {6, 1.0f, 0.1f, true, 0.2f, 0.0f},     // toggle off
        {6, 1.0f, -0.01f, false, 0, 1.0f},     // release ignored
        {7, 0.0f, 0.0f, true, 0.8f, 1.0f},     // held
        {7, 1.0f, -0.01f, true, 0.2f, 0.0f},
        {8, 0.0f, 0.5f, true, 0.5f, 1.0f},     // velocity
        {8, 1.0f, -0.01f, false, 0, 0.0f},
        {9, 0.5f, 0.7f, true, 0.7f, 0.5f},     // glide
        {10, 0.5f, 0.7f, true, 0.7f, 0.5f},    // drum pad
    };
    for (const MapCase& c : cases) {
        N4Assignment a;
        a.mode = c.mode;
        a.min = 0.2f;
        a.max = 0.8f;
        a.sourceValue = c.startSource;
        a.isDefault = 1;
        float v = -99.0f;
        EXPECT_EQ(a.map(c.x, v), c.hasValue) << "mode " << c.mode << " x " << c.x;
        if (c.hasValue) {
            EXPECT_NEAR(v, c.value, 1e-6) << "mode " << c.mode << " x " << c.x;
        }
        EXPECT_FLOAT_EQ(a.sourceValue, c.sourceAfter) << "mode " << c.mode;
        EXPECT_EQ(a.isDefault, 0);
    }
}

TEST(PatchAssignment, InactiveGivesNoValue)
{
    N4Assignment a;
    a.active = 0;
    float v = 0;
    EXPECT_FALSE(a.map(1.0f, v));
}

TEST(PatchAssignment, DestroyingTheHeadFreesALongChainWithoutRecursion)
{
    auto* head = new N4Assignment;
    N4Assignment* last = head;
    for (int i = 0; i < 200000; ++i) {
        last->append(new N4Assignment);
        last = last->nextBySource;
    }
    delete head; // would overflow the stack if each link recursed
    SUCCEED();
}

TEST(PatchAssignment, SourceTextsRoundTripAndRejectOutOfRange)
{
    EXPECT_EQ(parseAssignSource("CC0"), 0);
    EXPECT_EQ(parseAssignSource("CC131"), 131);
    EXPECT_EQ(parseAssignSource("CC132"), -1);
    EXPECT_EQ(parseAssignSource("Edit0"), -1);
    EXPECT_EQ(parseAssignSource("Edit7"), -1);
    EXPECT_EQ(parseAssignSource("Edit1"), kSourceGroupBase[1]);
    EXPECT_EQ(parseAssignSource("Keyswitch32"), kSourceGroupBase[2] + 31);
    EXPECT_EQ(parseAssignSource("DrumPad16"), kSourceGroupBase[3] + 15);
    EXPECT_EQ(parseAssignSource("AutoLane12"), kSourceGroupBase[4] + 11);
    EXPECT_EQ(parseAssignSource("AutoLane13"), -1);
    EXPECT_EQ(parseAssignSource("CCx"), -1);
    EXPECT_EQ(parseAssignSource("C"), -1);
    EXPECT_EQ(parseAssignSource(""), -1);
    EXPECT_EQ(parseAssignSource(nullptr), -1);
    for (int s = 0; s < kSourceCount; ++s) {
        char text[32];
        formatAssignSource(s, text, sizeof text);
        EXPECT_EQ(parseAssignSource(text), s) << text;
    }
}

TEST(PatchAssignment, ModeNamesRoundTrip)
{
    for (int m = 1; m <= 10; ++m)
        EXPECT_EQ(parseAssignMode(assignModeName(m)), m) << assignModeName(m);
    // As a list row reads its items: in any case, or by the only name a text begins.
    const struct {
        const char* text;
        int mode;
    } cases[] = {{"switch", 1}, {"SW", 1}, {"tog", 6}, {"Tr", 5}, {"d", 10}, {"", 0},
                 {"T", -1}, {"Sideways", -1}, {"Sw itch", 1}, {"Switches", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(parseAssignMode(c.text), c.mode) << c.text;
    EXPECT_EQ(parseAssignMode(nullptr), -1);
}

TEST(PatchZone, FadesAndHardEdges)
{
    N4Zone z{10, 20, 1.0f / 4, 1.0f};
    EXPECT_EQ(z.value(9), 0.0f);
    EXPECT_FLOAT_EQ(z.value(10), 0.25f);
    EXPECT_FLOAT_EQ(z.value(11), 0.5f);
    EXPECT_FLOAT_EQ(z.value(12), 0.75f);
    EXPECT_FLOAT_EQ(z.value(13), 1.0f);
    EXPECT_FLOAT_EQ(z.value(20), 1.0f);
    EXPECT_EQ(z.value(21), 0.0f);
    N4Zone full;
    EXPECT_FLOAT_EQ(full.value(0), 1.0f);
    EXPECT_FLOAT_EQ(full.value(127), 1.0f);
}
