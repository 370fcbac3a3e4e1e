// Scala and AnaMark tuning files read into tuning tables, odd lines included.
#include "engine/content/TuningTable.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

using namespace Zel::N4;

namespace {

TuningTable scala(const std::string& text)
{
    TuningTable t;
    readScalaTuning(text.data(), text.size(), t);
    return t;
}

TuningTable anaMark(const std::string& text)
{
    TuningTable t;
    readAnaMarkTuning(text.data(), text.size(), t);
    return t;
}

TEST(ScalaTuning, EqualTemperamentInCentsGivesZeroOffsets)
{
    std::string text = "! 12tet.scl\n!\n12 tone equal temperament\n 12\n!\n";
    for (int i = 1; i <= 12; ++i)
        text += " " + std::to_string(i * 100) + ".0\n";
    const TuningTable t = scala(text);
    EXPECT_EQ(t.count, 12);
    EXPECT_STREQ(t.description, "12 tone equal temperament");
    for (int i = 0; i < 128; ++i)
        EXPECT_NEAR(t.offset[i], 0.0f, 1e-4f) << i;
}

TEST(ScalaTuning, DegreeForms)
{
    struct Case { const char* line; float offset; } cases[] = {
        {"3/2", 12.0f * std::log2(1.5f) - 7.0f}, // about 0.0196
        {"701.955", 7.01955f - 7.0f},
        {"2", 12.0f - 7.0f},                    // a number without a period is a ratio: 2/1
        {" 3 ", 12.0f * std::log2(3.0f) - 7.0f},
        {"700.", 7.0f - 7.0f},                  // with a period: cents
        {"-50.0 cents", -0.5f - 7.0f},
        {"x", 0.0f},                            // no number: the degree stays 0
        {"1/0", 0.0f},                          // no pitch: stays 0
        {"0/1", 0.0f},
        {"nan", 0.0f},
    };
    for (const Case& c : cases) {
        std::string text = "desc\n7\n";
        for (int i = 1; i < 7; ++i)
            text += std::to_string(i * 100) + ".\n";
        text += std::string(c.line) + "\n";
        const TuningTable t = scala(text);
        EXPECT_NEAR(t.offset[7], c.offset, 1e-4f) << c.line;
        EXPECT_TRUE(std::isfinite(t.offset[7]));
    }
    EXPECT_NEAR(scala("d\n7\n1\n1\n1\n1\n1\n1\n3/2\n").offset[7], 0.0196f, 1e-4f);
}

TEST(ScalaTuning, LinesAndLineEnds)
{
    // A carriage return before the line feed stays with the description.
    EXPECT_STREQ(scala("desc\r\n1\r\n1200.0\r\n").description, "desc\r");
    EXPECT_EQ(scala("desc\r\n1\r\n1200.0\r\n").count, 1);
    // The last line without a line end is not read.
    EXPECT_NEAR(scala("d\n2\n100.0\n250.0").offset[2], 0.0f, 1e-6f);
    EXPECT_NEAR(scala("d\n2\n100.0\n250.0\n").offset[2], 0.5f, 1e-6f);
    // Reading stops after the counted degrees; empty lines are skipped.
    EXPECT_NEAR(scala("d\n1\n\n150.0\n300.0\n").offset[2], 0.0f, 1e-6f);
    // Nothing usable: a table of zeros.
    const TuningTable none = scala("! only a comment\n");
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.description[0], '\0');
    EXPECT_EQ(scala("").count, 0);
    // A long description is cut to 127 characters.
    EXPECT_EQ(std::string(scala(std::string(300, 'x') + "\n").description).size(), 127u);
}

TEST(ScalaTuning, MoreThan127DegreesNeverWritePastTheTable)
{
    std::string text = "big\n300\n";
    for (int i = 1; i <= 300; ++i)
        text += std::to_string(i * 100) + ".0\n";
    const TuningTable t = scala(text);
    EXPECT_EQ(t.count, 300);
    EXPECT_NEAR(t.offset[127], 0.0f, 1e-3f);
    EXPECT_EQ(t.description[0], 'b');
}

TEST(ScalaTuning, NumbersReadTheSameInAnyLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string keep = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        std::setlocale(LC_NUMERIC, "C"); // the reader never consults it either way
    const TuningTable t = scala("d\n1\n150.5\n");
    std::setlocale(LC_NUMERIC, keep.c_str());
    EXPECT_NEAR(t.offset[1], 0.505f, 1e-5f);
}

TEST(AnaMarkTuning, BaseFrequencyNotesAndRepetition)
{
    const std::string text = "; A tuning file\n[Tuning]\nbasefreq=440\nnote 0=0\nnote 1=100\nnote 2=400\n";
    const TuningTable t = anaMark(text);
    const float shift = 12.0f * std::log2(440.0f / 8.1757989f); // about 69.0
    EXPECT_NEAR(shift, 69.0f, 0.01f);
    EXPECT_EQ(t.count, 2);
    EXPECT_NEAR(t.offset[0], shift, 1e-3f);
    EXPECT_NEAR(t.offset[1], shift, 1e-3f);
    // From the highest note given on, the offsets repeat from note 0 on.
    EXPECT_NEAR(t.offset[2], t.offset[0], 1e-6f);
    EXPECT_NEAR(t.offset[3], t.offset[1], 1e-6f);
    EXPECT_STREQ(t.description, " A tuning file");
}

TEST(AnaMarkTuning, NoteRangesAndOddLines)
{
    // Each file ends with note 10, so the notes below it are not repeated over.
    struct Case { const char* line; int note; float offset; } cases[] = {
        {"note 5=700", 5, 2.0f},         // 2 semitones away: taken
        {"note 5=10500", 5, 0.0f},       // 100 semitones away: dropped
        {"note 200=20000", 0, 0.0f},     // no such note
        {"note -1=0", 0, 0.0f},
        {"note  7= 750", 7, 0.5f},       // white space where the format allows it
        {"note 7 =750", 7, 0.0f},        // but not before "="
        {"notes", 0, 0.0f},
    };
    for (const Case& c : cases) {
        const TuningTable t = anaMark(std::string(c.line) + "\nnote 10=1000\n");
        EXPECT_EQ(t.count, 10) << c.line;
        EXPECT_NEAR(t.offset[c.note], c.offset, 1e-4f) << c.line;
    }
    // The highest note given is overwritten by note 0's offset when the rest repeats.
    EXPECT_NEAR(anaMark("note 0=50\nnote 5=700\n").offset[5], 0.5f, 1e-4f);
    TuningTable all;
    std::string text;
    for (int n = 0; n < 128; ++n)
        text += "note " + std::to_string(n) + "=" + std::to_string(n * 100 + 10) + "\n";
    all = anaMark(text);
    EXPECT_EQ(all.count, 127);
    EXPECT_NEAR(all.offset[127], 0.1f, 1e-4f); // no repetition
    EXPECT_EQ(anaMark("basefreq=0\nnote 0=0\n").offset[0], 0.0f); // no pitch at 0 Hz
}

TEST(AnaMarkTuning, DescriptionFromTheCommentsAroundABreak)
{
    EXPECT_STREQ(anaMark(";first\n;second\n").description, "first");
    EXPECT_STREQ(anaMark(";first\n;\n;second\n;\n;third\n").description, "second");
    EXPECT_STREQ(anaMark(";ab\n;first\n").description, "first");
}

} // namespace
