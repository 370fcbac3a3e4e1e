/*
 * Checks which debug messages are printed, how long ones are cut and how a level is read from
 * text. The fixture collects each printed line through the platform's output hook, and the tests
 * compare those lines.
 */
#include "engine/core/N4DebugPrint.h"
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zel::N4;

namespace {

class DebugPrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda captures nothing and finds the fixture through ctx; each text is stored as
        // its own string.
        plat::setDebugOutputHook([](const char* text, void* ctx) { static_cast<DebugPrintTest*>(ctx)->lines.push_back(text); },
                                 this);
        saved = N4DebugLevel();
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it must go before the fixture is destroyed.
        plat::setDebugOutputHook(nullptr, nullptr);
        setN4DebugLevel(saved);
    }
    std::vector<std::string> lines;
    unsigned int saved = 0;
};

TEST_F(DebugPrintTest, MaskSelectsGroupsAndMaskZeroAlwaysPrints)
{
    setN4DebugLevel(0);
    N4DebugPrint(kN4DebugAlways, "always %d", 1);
    N4DebugPrint(kN4DebugPatchState, "patch");
    setN4DebugLevel(4);
    N4DebugPrint(kN4DebugPatchState, "patch %s", "state");
    N4DebugPrint(kN4DebugContent, "content");
    // Only the first and third calls print: level 0 stops the patch message, level 4 lets it
    // through but not the content one.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[N4] always 1\n");
    EXPECT_EQ(lines[1], "[N4] patch state\n");
}

TEST_F(DebugPrintTest, LongMessageIsCutAndKeepsTheLineEnd)
{
    const std::string longText(3000, 'x');
    N4DebugPrint(0, "%s", longText.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[N4] " + std::string(1022, 'x') + "\n");
    lines.clear();
    N4DebugLine(longText.c_str());
    // Prefix, kept text and line end: 1028 characters from 3000.
    EXPECT_EQ(lines[0].size(), 5u + 1022u + 1u);
}

TEST_F(DebugPrintTest, LevelFromText)
{
    struct Case { const char* text; unsigned int level; } cases[] = {
        {"4", 4}, {"garbage", 65535}, {nullptr, 0}, {"", 0}, {"129", 129},
    };
    for (const Case& c : cases) {
        lines.clear();
        setN4DebugLevelFromText(c.text);
        EXPECT_EQ(N4DebugLevel(), c.level) << (c.text ? c.text : "(null)");
        ASSERT_EQ(lines.size(), 1u);
        // The notice is expected at level 0 too.
        EXPECT_EQ(lines[0], "[N4]   Enabled N4 debug text output (level " + std::to_string(c.level) + ")\n");
    }
}

TEST(FormatText, NegativeRuntimeResultIsMinusOneAndOutputIsTerminated)
{
    char buf[8];
    EXPECT_EQ(formatText(buf, sizeof buf, "%d", 12345678), 8); // wanted length, cut to fit
    EXPECT_STREQ(buf, "1234567");
    // With no room even for the terminator the result is -1, not the wanted length of 1.
    EXPECT_EQ(formatText(buf, 0, "%d", 1), -1);
}

} // namespace
