// Parameter texts, patch XML numbers and host texts are written and read with a '.'
// decimal point whatever numeric locale the process runs in.
#include "engine/core/XmlNode.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include "common/german_numbers.h"

#include <cstdio>
#include <string>

namespace {

TEST(NumbersInTexts, IgnoreTheProcessLocale)
{
    testsupport::GermanNumbers german;
    if (!german.active())
        GTEST_SKIP() << "no German locale could be built here";

    zqParameterTypeFloat linear("%.2f", nullptr, 0.0f, 1.0f);
    char text[kParameterTextSize];
    linear.toString(text, 0.5f);
    EXPECT_STREQ(text, "0.50");
    EXPECT_FLOAT_EQ(linear.fromString("0.25", 0.0f), 0.25f);

    zqParameterTypeExp scaled(nullptr, "Hz", 20.0f, 20000.0f);
    scaled.toString(text, 0.5f); // three significant digits
    EXPECT_EQ(std::string(text).find(','), std::string::npos) << text;

    char number[32];
    Zel::N4::formatXmlNumber(number, sizeof number, 0.5);
    EXPECT_STREQ(number, "0.5");
}

} // namespace
