// Parameter texts, patch XML numbers and host texts are written and read with a '.'
// decimal point whatever numeric locale the process runs in.
#include "engine/core/XmlNode.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Switches the process to a German numeric locale (from the system, or built into a
// temporary folder); answers false when none can be had.
bool useGermanNumbers(const std::string& dir)
{
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE"))
        return true;
    std::filesystem::create_directories(dir);
    const std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    ::setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

struct GermanNumbers {
    GermanNumbers()
    {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        saved = previous ? previous : "C";
        dir = (std::filesystem::temp_directory_path() / ("torvix_numbers_" + std::to_string(::getpid()))).string();
        active = useGermanNumbers(dir);
    }
    ~GermanNumbers()
    {
        std::setlocale(LC_NUMERIC, saved.c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string saved, dir;
    bool active = false;
};

TEST(NumbersInTexts, IgnoreTheProcessLocale)
{
    GermanNumbers german;
    if (!german.active)
        GTEST_SKIP() << "no German locale could be built here";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5"); // the process really uses a decimal comma now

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
