/*
 * Exercises expandValueDirectives with fixed inputs: number directives without a requester,
 * placeholders answered by a requester, and number formatting under a comma-decimal locale. The
 * cases share no state except the process locale, which the last test changes and puts back.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "KitTestSupport.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqValueDirectives.h"

namespace {

// Answers a placeholder with its text in brackets and the value.
struct Requester : ValueStringRequester {
    QString requestValueString(QString text, double value) override
    {
        return QString("[%1 %2]").arg(text).arg(value);
    }
};

} // namespace

TEST(ValueDirectives, ExpandTable)
{
    struct Case {
        const char* text;
        double v;
        const char* expected;
    };
    // Worked rows: d is 20*log10(0.5) = -6.02, shown as -6.0; f runs geometrically, 100*10^0.5 =
    // 316.23; l runs linearly, -1 + 0.75*2 = 0.50. Malformed or unknown directives come back
    // unchanged.
    const Case cases[] = {
        {"%.1d", 0.5, "-6.0"},
        {"%>100<1000f", 0.5, "316.23"},
        {"%+.0l", 0.25, "+0"},
        {"Gain %.1d dB", 1.0, "Gain 0.0 dB"},
        {"50%", 0.3, "50%"},
        {"%s", 0.3, "%s"},
        {"%%", 0.3, "%"},
        {"%n", 0.3, "%n"},
        {"%d", 0.0, "-inf"},
        {"%d|%f|%l", 1.0, "0.00|20000.00|1.00"},
        {"%>-60d", 0.0001, "-80.00"},
        {"%*2l", 0.5, "1.00"},
        {"%.d", 0.5, "%.d"},
        {"%<x", 0.5, "%<x"},
        {"a %s b %.2l c", 0.5, "a %s b 0.50 c"},
        {"%>-1<1l", 0.75, "0.50"},
        {"%<12f", 0.0, "20.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandValueDirectives(QString::fromLatin1(c.text), c.v, nullptr), QString::fromLatin1(c.expected))
            << c.text;
}

TEST(ValueDirectives, PlaceholdersGoToTheRequesterSignFirst)
{
    Requester r;
    EXPECT_EQ(expandValueDirectives("%v and %+n", 0.5, &r), QString("[%v 0.5] and [+%n 0.5]"));
    EXPECT_EQ(expandValueDirectives("%%v", 0.5, &r), QString("%v"));
}

// Numbers in directives and results keep the point under a comma-decimal locale.
TEST(ValueDirectives, IndependentOfTheProcessLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string behind the returned pointer.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        std::setlocale(LC_NUMERIC, "de_DE");
    // 0.5 + 0.5*(1.5 - 0.5) = 1.00.
    EXPECT_EQ(expandValueDirectives("%>0.5<1.5l", 0.5, nullptr), QString("1.00"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}
