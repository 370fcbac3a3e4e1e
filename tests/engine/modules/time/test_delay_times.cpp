// The delays' shared pieces: note-value lists, free and synced laws, the ratio law,
// the delay-time texts (in any process locale), the crossfading read offsets and the
// per-instance Time rows.
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "engine/core/TempoDelayTimes.h"
#include "engine/modules/time/Delay.h"
#include "engine/modules/time/FinalDelay.h"
#include "engine/modules/time/TapeDelay.h"
#include "engine/modules/time/TorvixDelay.h"
#include "framework/NumberText.h"
#include "framework/zqStreamInfo.h"

#include <gtest/gtest.h>

#include "common/german_numbers.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;

namespace {

TEST(NoteValues, ListsItemsAndLengths)
{
    const NoteValueList& a = noteValues20();
    ASSERT_EQ(a.count, 20);
    ASSERT_EQ(a.type->getItemCount(), 20);
    const char* labels20[] = {"32", "16T", "32D", "16", "8T", "16D", "8", "4T", "8D", "1",
                              "2T", "4D", "2/4", "5/8", "3/4", "7/8", "4/4", "5/4", "6/4", "8/4"};
    const float half20[] = {0.25f, 1.0f / 3, 0.375f, 0.5f, 2.0f / 3, 0.75f, 1, 4.0f / 3, 1.5f, 2,
                            8.0f / 3, 3, 4, 5, 6, 7, 8, 10, 12, 16};
    int n = 0;
    const char* const* items = a.type->getItems(&n);
    for (int i = 0; i < 20; ++i) {
        EXPECT_STREQ(items[i], labels20[i]);
        EXPECT_FLOAT_EQ(a.lengths[i], half20[i]);
    }
    const NoteValueList& b = noteValues17();
    ASSERT_EQ(b.count, 17);
    const char* labels17[] = {"16", "8T", "16D", "8", "4T", "8D", "4", "2T", "4D", "2", "1T", "3/4", "4/4",
                              "5/4", "6/4", "7/4", "8/4"};
    const float beats17[] = {0.25f, 1.0f / 3, 0.375f, 0.5f, 2.0f / 3, 0.75f, 1, 4.0f / 3, 1.5f, 2, 8.0f / 3, 3, 4,
                             5, 6, 7, 8};
    items = b.type->getItems(&n);
    for (int i = 0; i < 17; ++i) {
        EXPECT_STREQ(items[i], labels17[i]);
        EXPECT_FLOAT_EQ(b.lengths[i], beats17[i]);
    }
    // item = min(int((n - 1) v + 0.5), n - 1)
    EXPECT_EQ(b.item(0.5f), 8); // "4D"
    EXPECT_EQ(b.item(0.0f), 0);
    EXPECT_EQ(b.item(1.0f), 16);
    EXPECT_EQ(b.item(0.3532f), 6); // the Delay's default: "4"
    EXPECT_EQ(a.item(0.44f), 8);   // "8D"
    EXPECT_EQ(a.item(9.0f / 19.0f), 9);
    EXPECT_EQ(a.item(-1.0f), 0);
    EXPECT_EQ(a.item(std::nanf("")), 0);
}

TEST(DelayLaws, FreeSyncedFitAndTempoGuard)
{
    EXPECT_EQ(static_cast<int>(freeDelayFrames(0.0f, 44100.0f)), 44); // 1 ms
    EXPECT_FLOAT_EQ(freeDelayFrames(1.0f, 44100.0f), 176400.0f);     // 4000 ms
    // Twenty-value "8/4" at 60 bpm with factor 0.5 and a 4 s ring: 8 s halves once to 4 s.
    const float spb60 = 44100.0f;
    EXPECT_FLOAT_EQ(syncedDelayFrames(noteValues20(), 1.0f, spb60, 0.5f, 352800), 176400.0f);
    // TorvixDelay: factor 1, 12 s ring: 705600 halves to 352800.
    EXPECT_FLOAT_EQ(syncedDelayFrames(noteValues20(), 1.0f, spb60, 1.0f, 1058400), 352800.0f);
    // No ring: no fit.
    EXPECT_FLOAT_EQ(syncedDelayFrames(noteValues20(), 1.0f, spb60, 1.0f, 0), 705600.0f);

    zqStreamInfo info;
    info.setTempoValue(120.0);
    EXPECT_FLOAT_EQ(samplesPerBeat(&info, 44100.0f), 22050.0f);
    // A tempo of 0, below 1 or NaN counts as 1 bpm: finite lengths, a fit loop that ends.
    for (double tempo : {0.0, -20.0, 0.5, std::nan("")}) {
        info.setTempoValue(tempo);
        const float spb = samplesPerBeat(&info, 44100.0f);
        EXPECT_FLOAT_EQ(spb, 2646000.0f) << tempo;
        EXPECT_FLOAT_EQ(syncedDelayFrames(noteValues17(), 1.0f, spb, 1.0f, 352800), 165375.0f) << tempo;
    }
}

TEST(DelayLaws, RatioLawAndOffsets)
{
    struct Case { float ratio, warped; int left, right; } cases[] = {
        // T = 1000 frames
        {0.5f, 0.5f, 2000, 1999},
        {0.496f, 0.5f, 2000, 1999},      // centre snaps
        {0.0f, 0.0f, 1000, 1999},        // left is half
        {1.0f, 1.0f, 2000, 999},         // right is half
        {0.494f, 0.49899f, 1996, 1999},  // left 0.99899 T
        {0.75f, 0.747475f, 2000, 1503},  // right (1.5 - r') T
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(warpRatio(c.ratio), c.warped, 1e-5f) << c.ratio;
        const StereoOffsets o = ratioOffsets(1000.0f, c.ratio);
        EXPECT_EQ(o.left, c.left) << c.ratio;
        EXPECT_EQ(o.right, c.right) << c.ratio;
    }
}

TEST(DelayTimeTypes, TextsUnitsAndTypedValues)
{
    struct Case { const zqParameterTypeDelayTime* type; float x; const char* text; const char* unit; } cases[] = {
        {&kHalvedDelayTimeType, 0.5f, "500", "ms"},
        {&kHalvedDelayTimeType, 0.75f, "1.13", "s"},
        {&kHalvedDelayTimeType, 0.0f, "1", "ms"},
        {&kHalvedDelayTimeType, 1.0f, "2.00", "s"},
        {&kDelayTimeType, 0.5f, "1.00", "s"},
        {&kDelayTimeType, 0.4997f, "1.00", "s"},
        {&kDelayTimeType, 0.0f, "1", "ms"},
        {&kDelayTimeType, 0.25f, "251", "ms"},
        {&kDelayTimeType, 1.0f, "4.00", "s"},
    };
    char text[kParameterTextSize];
    char unit[kParameterTextSize];
    for (const Case& c : cases) {
        c.type->toString(text, c.x);
        c.type->unitText(unit, c.x);
        EXPECT_STREQ(text, c.text) << c.x;
        EXPECT_STREQ(unit, c.unit) << c.x;
        EXPECT_FLOAT_EQ(c.type->toPlain(c.x), 1.0f + 3999.0f * c.x * c.x); // the squared law underneath
    }
    // Typed text names the time the text shows: "500" stays "500" on either type.
    for (const zqParameterTypeDelayTime* t : {static_cast<const zqParameterTypeDelayTime*>(&kDelayTimeType),
                                              static_cast<const zqParameterTypeDelayTime*>(&kHalvedDelayTimeType)}) {
        t->toString(text, t->fromString("500", 0.1f));
        EXPECT_STREQ(text, "500");
        t->toString(text, t->fromString("1.5 s", 0.1f));
        EXPECT_STREQ(text, "1.50");
        EXPECT_FLOAT_EQ(t->fromString("nonsense", 0.1f), 0.1f);
        EXPECT_FLOAT_EQ(t->fromString("99999", 0.1f), 1.0f);
        EXPECT_FLOAT_EQ(t->fromString("-5", 0.1f), 0.0f);
    }
}

// A host in a locale with a decimal comma still reads "0.5" and is shown "1.13".
TEST(DelayTimeTypes, TextsIgnoreTheProcessLocale)
{
    testsupport::GermanNumbers german;
    if (!german.active())
        GTEST_SKIP() << "a German locale cannot be had here";

    char text[kParameterTextSize];
    kHalvedDelayTimeType.toString(text, 0.75f);
    EXPECT_STREQ(text, "1.13");
    EXPECT_NEAR(kDelayTimeType.fromString("1.5 s", 0.0f), std::sqrt(1499.0f / 3999.0f), 1e-6f);
    kLfoRate01To20Hz.toString(text, 0.5f);
    EXPECT_STREQ(text, "1.00");
    EXPECT_NEAR(kLfoRate01To20Hz.toPlain(kLfoRate01To20Hz.fromString("0.55", 0.0f)), 0.55f, 1e-5f);
    EXPECT_NEAR(kDelayRatio.fromString("75.5:100", 0.0f), 0.255f, 1e-5f);
    const zqParameterTypeExp exp(nullptr, "Hz", 20.0f, 1000.0f);
    const zqParameterTypePercent percent("%.1f");
    percent.toString(text, 0.255f);
    EXPECT_STREQ(text, "25.5");
    EXPECT_NEAR(percent.fromString("25.5", 0.0f), 0.255f, 1e-6f);
    float v = 0.0f;
    EXPECT_TRUE(parseNumberText(" +0.25", v));
    EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(DelayTimeTypes, OnePoleCoefficientStaysStableAtEveryRate)
{
    EXPECT_FLOAT_EQ(onePoleCoefficient(0.1f), ((0.01f - 0.1f) * 17.7f + 6.2831855f) * 0.1f);
    // Above 0.49 of the rate the frequency is held there; the polynomial never climbs
    // past 1 (stable one-pole) however high the cut-off is asked.
    for (float e : {0.49f, 0.5f, 0.77f, 1.0f, 10.0f}) {
        const float c = onePoleCoefficient(e);
        EXPECT_FLOAT_EQ(c, onePoleCoefficient(0.49f)) << e;
        EXPECT_LT(c, 1.0f) << e;
        EXPECT_GT(c, 0.0f) << e;
    }
}

TEST(OffsetCrossfade, OneCrossfadePerChangeEndingAtABlockEnd)
{
    OffsetCrossfade f;
    f.setTargets({200, 199});
    f.settle(1000);
    EXPECT_FALSE(f.pending());
    f.setTargets({400, 399});
    f.countChange();
    EXPECT_TRUE(f.pending());
    // 1/32 s at 44.1 kHz in blocks of 512: the last block's step is shortened to end at 1.
    float s = f.begin(32.0f / 44100.0f, 512, 1000);
    EXPECT_EQ(f.nextLeft, 400);
    EXPECT_EQ(f.currentLeft, 200);
    f.x += 512 * s;
    EXPECT_FALSE(f.finish());
    f.setTargets({600, 599}); // arrives during the crossfade: waits for its end
    f.countChange();
    s = f.begin(32.0f / 44100.0f, 512, 1000);
    EXPECT_FLOAT_EQ(s, 32.0f / 44100.0f);
    f.x += 512 * s;
    EXPECT_FALSE(f.finish());
    s = f.begin(32.0f / 44100.0f, 512, 1000); // the third block ends it
    EXPECT_EQ(f.nextLeft, 400);
    EXPECT_NEAR(s, (1.0f - f.x) / 512.0f, 1e-7f);
    f.x += 512 * s;
    EXPECT_TRUE(f.finish());
    EXPECT_EQ(f.currentLeft, 400);
    EXPECT_TRUE(f.pending()); // the later change starts its own crossfade
    f.begin(32.0f / 44100.0f, 512, 1000);
    EXPECT_EQ(f.nextLeft, 600);
    // Offsets outside the ring are kept inside it.
    f.setTargets({5000, -7});
    f.settle(1000);
    EXPECT_EQ(f.currentLeft, 1000);
    EXPECT_EQ(f.currentRight, 1);
}

// The Time row follows Sync per instance: one instance's switch does not change what
// another shows, and patch XML reads each Time value through its own instance's row.
TEST(DelayTimeRows, FollowSyncPerInstance)
{
    zqStreamInfo info;
    info.setMaxBlockSize(512);
    Delay a(nullptr, &info), b(nullptr, &info);
    FinalDelay c(nullptr, &info), d(nullptr, &info);
    TorvixDelay e(nullptr, &info);
    TapeDelay t(nullptr, &info);
    a.setParameter(Delay::kSync, 0.0f);
    c.setParameter(FinalDelay::kSync, 0.0f);
    e.setParameter(TorvixDelay::kSync, 0.0f);
    t.setParameter(TapeDelay::kSync, 1.0f);
    EXPECT_EQ(rowType(a.getParameterInfo(Delay::kTime)), &kDelayTimeType);
    EXPECT_EQ(rowType(b.getParameterInfo(Delay::kTime)), noteValues17().type);
    EXPECT_EQ(rowType(c.getParameterInfo(FinalDelay::kTime)), &kDelayTimeType); // shows the sounding time
    EXPECT_EQ(rowType(d.getParameterInfo(FinalDelay::kTime)), noteValues20().type);
    EXPECT_EQ(rowType(e.getParameterInfo(TorvixDelay::kTime)), &kHalvedDelayTimeType);
    EXPECT_EQ(rowType(t.getParameterInfo(TapeDelay::kTime)), noteValues17().type);
    // The static tables stay as they were.
    EXPECT_EQ(rowType(&Delay::parameterTable()[Delay::kTime]), nullptr);
    EXPECT_EQ(rowType(&FinalDelay::parameterTable()[FinalDelay::kTime]), nullptr);
}

} // namespace
