// The three-band, graphic and kill EQs and the enhancer: responses measured from
// impulses rendered through the engine against each module's transfer function (its
// difference equations written in z), transparency at the defaults, the three-band
// display model and codes, the graphic EQ's rate rows and weights, kill switches and
// harmonics.
#include "engine/modules/dynamics/Enhancer.h"
#include "engine/modules/dynamics/GraphicEQ.h"
#include "engine/modules/dynamics/KillEQ.h"
#include "engine/modules/dynamics/ThreeBandEQ.h"
#include "engine/modules/dynamics/zqParameterTypeQ.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <vector>

#include "framework/zqStreamInfo.h"
#include "tests/engine/modules/ParameterClickRig.h"
#include "tests/engine/modules/dynamics/eq_render_support.h"
#include "common/parameter_rows.h"

using testcommon::rowKey;

using namespace Zel::N4;
using eqtest::Complex;
using eqtest::kPi;
using eqtest::num;
using eqtest::poly;

namespace {

constexpr double kRate = 48000.0;

// The one-pole coefficient polynomial of the effects.
double onePole(double e)
{
    // Takes e as frequency over sample rate. For small e the result is close to 2 pi e, and the
    // 17.7 terms bend it down as e grows: 160 Hz at 48 kHz gives e = 0.00333 and a coefficient of
    // 0.02075, against 0.02094 for 2 pi e alone.
    return ((e * e - e) * 17.7 + 2.0 * kPi) * e;
}

// ---- three-band EQ ----

struct ThreeBandValues {
    // All fields are normalised parameter values, and 0.5 means 0 dB for the gains and the output.
    // The test cases fill them by position, so changing the field order would silently change what
    // those cases set.
    double lowGain = 0.5, lowFreq = 0.5, midGain = 0.5, midFreq = 0.5, midQ = 0.5, highGain = 0.5, highFreq = 0.5,
           output = 0.5;
};

// Gives output over input as a complex ratio at w radians per sample. The bands are not a plain
// cascade: the mid section runs first, and both shelves are fed from its output C and then added
// to it.
Complex threeBandResponse(const ThreeBandValues& v, double w, double sr)
{
    // This is half the shelf gain in nepers. At lowGain 1 it is 0.8625, so exp(2 gl) = 5.61, the
    // shelf's gain at 0 Hz, which is about 15 dB.
    const double gl = (v.lowGain - 0.5) * 1.725;
    // The corner runs from 20 Hz to 1000 Hz, since exp(3.912023) is 50. Dividing by exp(gl) lowers
    // the coefficient for a boost and raises it for a cut.
    const double lowCoef = 13.0 * 20.0 * std::exp(3.912023 * v.lowFreq) / (sr * std::exp(gl));
    // The halving pairs with the factor of 2 that the (1 + z^-1) sum has at 0 Hz: there C = 1 and
    // L = 2 lowFactor, so C + L = exp(2 gl).
    const double lowFactor = (std::exp(2 * gl) - 1) / 2;
    const double m = (std::exp((v.midGain - 0.5) * 3.45) - 1) / 2;
    // Damping falls as Q rises, and a cut uses twice the damping of a boost at the same Q: at midQ
    // 0.5 it is 0.9 for a boost and 1.8 for a cut.
    const double d = m >= 0 ? 1.75 - 1.7 * v.midQ : 3.5 - 3.4 * v.midQ;
    const double c = std::cos(2 * kPi * 40.0 * std::pow(400.0, v.midFreq) / sr);
    // M is the positive root of M^2 + 2 h M - 2 (1 - c) = 0. With it the real part of the mid
    // denominator vanishes exactly at the chosen frequency, where num / den becomes 2 m and the
    // band's gain is 1 + 2 m, whatever the Q.
    const double h = (1 - c) * d / 2;
    const double M = std::sqrt(h * h + 2 * (1 - c)) - h;
    const double gh = (v.highGain - 0.5) * 1.725;
    const double r = 2000.0 * std::exp(2.302585 * v.highFreq) / sr;
    // A quadratic in the frequency ratio r. At the top of the range, 20 kHz at 48 kHz, r = 0.417
    // and u = 0.961, still below 1.
    const double u = 3.14 * r - 2 * r * r;
    // The cap matters for boosts at high corners. With highGain 1 and highFreq 1 at 48 kHz the
    // expression reaches about 1.39. At a coefficient of 1 the pole sits at zero and H is simply
    // A.
    const double highCoef = std::min(1.0, (0.7 * (1 - std::exp(gh)) * u + std::exp(gh)) * u);
    const double highFactor = (std::exp(2 * gh) - 1) / 2;
    // Spans 0.1 to 10, that is -20 to +20 dB, with 0.5 giving a factor of 1.
    const double out = std::exp(4.6052 * v.output - 2.3026);
    // Mid: s1 (1 - z^-1)(1 - (1 - M D) z^-1) + M^2 z^-1 s1 = M D (1 - z^-1) m (1 + z^-1) x.
    Complex C = 1.0;
    // Below this threshold, about 0.17 dB of gain, the mid section is left out and C stays 1. The
    // display model draws no bell for such a gain either.
    if (std::fabs(m) > 0.01) {
        const Complex num = M * d * m * poly({1, 0, -1}, w);
        const Complex den = poly({1, -1}, w) * poly({1, -(1 - M * d)}, w) + M * M * poly({0, 1}, w);
        C = 1.0 + num / den;
    }
    // The sum of two neighbouring samples, which is zero at half the sample rate. Both low-pass
    // shelves therefore vanish there.
    const Complex A = C * poly({1, 1}, w);
    const Complex L = lowCoef * lowFactor * A / poly({1, -(1 - lowCoef)}, w);
    const Complex H = highCoef * A / poly({1, -(1 - highCoef)}, w);
    // The high shelf is made by subtraction. At 0 Hz H equals 2 C and the term cancels. At half
    // the sample rate H is 0, leaving 1 + 2 highFactor = exp(2 gh) times C.
    return out * (C + L + highFactor * (2.0 * C - H));
}

// Compares magnitudes only, in dB, on both channels. Fields that a case leaves out keep their
// default of 0.5, so "low boost" leaves the mid and high bands flat.
TEST(ThreeBandEQ, RenderedResponsesFollowTheFilterEquations)
{
    struct Case {
        const char* name;
        ThreeBandValues v;
    } cases[] = {
        {"low boost", {1.0, 0.5}},
        {"low cut at 60 Hz", {0.1, 0.3}},
        {"mid boost, Q 0.7", {0.5, 0.5, 0.8, 0.5, 0.7}},
        {"mid cut", {0.5, 0.5, 0.2, 0.4, 0.5}},
        {"high cut", {0.5, 0.5, 0.5, 0.5, 0.5, 0.1, 0.3}},
        {"all bands and output", {0.7, 0.6, 0.35, 0.6, 0.3, 0.9, 0.7, 0.6}},
    };
    const std::vector<double> probes = {30, 100, 300, 800, 2000, 6000, 15000};
    for (const Case& c : cases) {
        const auto m = eqtest::measure(eqtest::part("ThreeBandEQ", {{"LowGain", num(c.v.lowGain)},
                                                                     {"LowFreq", num(c.v.lowFreq)},
                                                                     {"MidGain", num(c.v.midGain)},
                                                                     {"MidFreq", num(c.v.midFreq)},
                                                                     {"MidQ", num(c.v.midQ)},
                                                                     {"HighGain", num(c.v.highGain)},
                                                                     {"HighFreq", num(c.v.highFreq)},
                                                                     {"Output", num(c.v.output)}}),
                                       probes, kRate, 72000, 24000);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const double expected = eqtest::dB(std::abs(threeBandResponse(c.v, 2 * kPi * probes[i] / kRate, kRate)));
            EXPECT_NEAR(eqtest::dB(std::abs(m.left[i])), expected, 0.05) << c.name << " at " << probes[i];
            EXPECT_NEAR(eqtest::dB(std::abs(m.right[i])), expected, 0.05) << c.name << " at " << probes[i];
        }
    }
}

// The three-band checks that do not need audio: texts of the Q type, range marks, the
// point count (its fault mended: no count outside the curve array, no division by a
// count of 1), and the display model.
class ThreeBandFixture : public ::testing::Test {
protected:
    // The sample rate and block size are set before the module is built and prepared, since both
    // steps take a pointer to info. TearDown releases the module after each test, so a test must
    // not release it itself.
    void SetUp() override
    {
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(256);
        eq = new ThreeBandEQ(nullptr, &info);
        eq->prepare(&info);
    }
    void TearDown() override { eq->release(); }
    // Item 10 is the display curve. The size comes back in bytes, not in values, so 511 floats
    // read as 2044. Tests fetch the curve again after each change of parameters.
    const float* curve(std::int32_t& size) { return static_cast<const float*>(eq->getData(10, &size)); }

    zqStreamInfo info;
    ThreeBandEQ* eq = nullptr;
};

TEST_F(ThreeBandFixture, QTypeTextsAndParsingIgnoreTheLocale)
{
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // where available: a comma locale must not matter
    zqParameterTypeQ q;
    char text[kParameterTextSize];
    // The text follows 1 / (2 - 1.9 x): x = 0 gives 0.50, x = 0.5 gives 1 / 1.05 = 0.95 and x = 1
    // gives 10.00.
    const struct { float x; const char* text; } shown[] = {{0.0f, "0.50"}, {0.5f, "0.95"}, {1.0f, "10.00"}};
    for (const auto& s : shown) {
        q.toString(text, s.x);
        EXPECT_STREQ(text, s.text);
    }
    // Parsing inverts the text formula, x = (2 - 1/q) / 1.9, and limits the result to 0..1. "1"
    // gives 1 / 1.9 = 0.526, "0.3" would come out negative and gives 0, and "20" would give 1.026
    // and gives 1.
    const struct { const char* text; float x; } parsed[] = {{"0.3", 0.0f}, {"20", 1.0f}, {"1", 0.5263158f}, {" +2.0", (2.0f - 0.5f) * 0.5263158f}};
    for (const auto& p : parsed)
        EXPECT_NEAR(q.fromString(p.text, 0.2f), p.x, 1e-6) << p.text;
    EXPECT_NEAR(q.fromString("abc", 0.0f), 0.0f, 1e-6); // nothing read: 0.5 stays 0.5 -> 0
    // The plain value is a different mapping from the text: 5.25 lies midway between 0.5 and 10,
    // while the text for the same 0.5 reads 0.95.
    EXPECT_FLOAT_EQ(q.toPlain(0.5f), 5.25f);
    // The locale belongs to the whole process. It is restored before the ASSERT below, which could
    // end the test early and leave later tests with the changed locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    const zqParameterInfo* row = eq->getParameterInfo(ThreeBandEQ::kMidQ);
    ASSERT_NE(dynamic_cast<const zqParameterTypeQ*>(row->type), nullptr);
}

TEST_F(ThreeBandFixture, TableMarksAndPointCount)
{
    // Rows stand in parameter index order, which the steady-block test also relies on when it sets
    // values by index. The frequency texts are geometric means of the ranges: 20 to 1000 Hz gives
    // 141, 40 to 16000 Hz gives 800, and 2 to 20 kHz gives 6.32.
    struct Row { const char* key; const char* name; const char* text; } rows[] = {
        {"LowGain", "Low Gain", "0.0"},   {"LowFreq", "Low Freq", "141"}, {"MidGain", "Mid Gain", "0.0"},
        {"MidFreq", "Mid Freq", "800"},   {"MidQ", "Mid Q", "0.95"},      {"HighGain", "High Gain", "0.0"},
        {"HighFreq", "High Freq", "6.32"}, {"Output", "Output", "0.0"},
    };
    char text[kParameterTextSize];
    ASSERT_EQ(eq->getParameterCount(true), 8);
    for (int i = 0; i < 8; ++i) {
        const zqParameterInfo* r = eq->getParameterInfo(i);
        EXPECT_STREQ(r->key, rows[i].key);
        EXPECT_STREQ(r->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(r->defaultValue, 0.5f);
        r->type->toString(text, 0.5f);
        EXPECT_STREQ(text, rows[i].text) << rows[i].key;
    }
    std::int32_t size = 0;
    // Six 32-bit integers: start and end of the low, mid and high frequency ranges as curve
    // positions. They fit a logarithmic axis from 20 Hz to 20 kHz over 511 steps: 1000 Hz lies at
    // 511 log10(50) / 3 = 289.4, giving 289, and 2000 Hz at 340.7, giving 341.
    const auto* marks = static_cast<const std::int32_t*>(eq->getData(11, &size));
    ASSERT_EQ(size, 24);
    const std::int32_t expected[6] = {0, 289, 51, 494, 341, 511};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(marks[i], expected[i]) << i;
    EXPECT_EQ(*static_cast<const std::int32_t*>(eq->getData(9, &size)), 512);
    // Defaults: a flat curve of P - 1 values.
    const float* c = curve(size);
    ASSERT_EQ(size, 511 * 4);
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(c[i], 0.0f);
    // Counts outside the 512-value array are refused; a count of 1 gives an empty curve.
    for (std::int32_t bad : {0, 513, 100000, -1}) {
        EXPECT_FALSE(eq->setData(9, &bad, 4)) << bad;
        // A refused count must also leave the stored one as it was, not just return false.
        EXPECT_EQ(eq->pointCount(), 512);
    }
    std::int32_t one = 1;
    ASSERT_TRUE(eq->setData(9, &one, 4));
    // A shelf and a bell are switched on so that the model has something to draw. With flat bands
    // a division by the point count might go unnoticed.
    eq->setParameter(ThreeBandEQ::kLowGain, 1.0f);
    eq->setParameter(ThreeBandEQ::kMidGain, 0.9f);
    c = curve(size);
    EXPECT_EQ(size, 0);
    // The reported size is 0, yet the returned pointer must still be readable and its first value
    // finite.
    EXPECT_TRUE(std::isfinite(c[0]));
    std::int32_t two = 2;
    ASSERT_TRUE(eq->setData(9, &two, 4));
    c = curve(size);
    EXPECT_EQ(size, 4);
    EXPECT_TRUE(std::isfinite(c[0]));
    // The curve can be read but not written. An unknown item number gives a null pointer and sets
    // the size to 0 instead of leaving the old value in it.
    EXPECT_FALSE(eq->setData(10, &two, 4));
    EXPECT_EQ(eq->getData(12, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(ThreeBandFixture, DisplayModelDrawsShelvesAndBell)
{
    // Shelves one decade wide (n/3 points), half height at their centres i and j.
    eq->setParameter(ThreeBandEQ::kLowGain, 1.0f);  // A = 7.5
    eq->setParameter(ThreeBandEQ::kLowFreq, 0.0f);  // i = 51
    eq->setParameter(ThreeBandEQ::kHighGain, 0.2f); // B = -4.5
    eq->setParameter(ThreeBandEQ::kHighFreq, 1.0f); // j = 459
    std::int32_t size = 0;
    const float* c = curve(size);
    const int n = 511;
    const int i = 51, j = 459;
    // The falling half of a shelf, as a fraction of its half height, t points away from the
    // centre: 1 at t = 0, down to 0 at t = n/3, about 170. On the other side of the centre the
    // curve mirrors it as 2 - q2, so 10 points out the values are 0.886 and 1.114 times A.
    auto q2 = [&](int t) { return (1.0f - 3.0f * t / n) * (1.0f - 3.0f * t / n); };
    const struct { int k; float expected; } points[] = {
        {i, 7.5f}, {i + 10, q2(10) * 7.5f}, {i - 10, (2.0f - q2(10)) * 7.5f}, {0, (2.0f - q2(51)) * 7.5f},
        {250, 0.0f}, {j, -4.5f}, {j - 10, q2(10) * -4.5f}, {j + 10, (2.0f - q2(10)) * -4.5f},
        {510, (2.0f - q2(51)) * -4.5f},
    };
    for (const auto& p : points)
        EXPECT_NEAR(c[p.k], p.expected, 1e-4) << p.k;
    // Past the steps the shelf holds its full height 2A.
    eq->setParameter(ThreeBandEQ::kLowFreq, 1.0f); // i = 340: every index below 170 gets 15 dB
    // The high shelf is flattened so that the points below show the low shelf alone.
    eq->setParameter(ThreeBandEQ::kHighGain, 0.5f);
    c = curve(size);
    EXPECT_NEAR(c[0], 15.0f, 1e-5);
    EXPECT_NEAR(c[169], 15.0f, 1e-5);
    EXPECT_NEAR(c[340], 7.5f, 1e-5);
    // Index 510 lies 170 points past the centre, just short of the shelf's end at 170.33. The
    // curve still holds about 0.00003 dB there, hence the wider tolerance.
    EXPECT_NEAR(c[510], 0.0f, 1e-4);
    // A bell: height 30 x - 15 at z, falling as 1 / (1 + C (k - z)^2).
    eq->setParameter(ThreeBandEQ::kLowGain, 0.5f);
    eq->setParameter(ThreeBandEQ::kHighGain, 0.5f);
    eq->setParameter(ThreeBandEQ::kMidGain, 0.8f);
    eq->setParameter(ThreeBandEQ::kMidQ, 0.9f);
    c = curve(size);
    // With midFreq at its default the bell's centre falls between two points, at 272.6. The index
    // 272 used below is therefore slightly off the peak and expects about 8.91 dB, not 9.
    const float z = (0.867f * 0.5f + 0.1f) * n;
    // A higher Q makes this larger and the bell narrower. At 0.9 it is exp(-3.6) = 0.0273, so at
    // index 300 the 9 dB bell has fallen to about 0.42 dB.
    const float C = std::exp(6.0f * 0.9f - 9.0f);
    for (int k : {0, 100, static_cast<int>(z), 300, 510})
        EXPECT_NEAR(c[k], 9.0f / (1.0f + C * (k - z) * (k - z)), 1e-4) << k;
    // A mid gain within about 0.17 dB of 0 draws no bell.
    eq->setParameter(ThreeBandEQ::kMidGain, 0.502f);
    c = curve(size);
    EXPECT_EQ(c[static_cast<int>(z)], 0.0f);
}

TEST_F(ThreeBandFixture, DefaultsTransparentAndTinyMidGainLeavesTheMidBandOut)
{
    std::vector<float> l(512), r(512);
    // The channels carry different signals, so swapped or mixed channels would show up in the
    // comparison, which demands equality bit for bit.
    for (std::size_t k = 0; k < 512; ++k) {
        l[k] = static_cast<float>(std::sin(0.3 * static_cast<double>(k)));
        r[k] = static_cast<float>(std::cos(0.07 * static_cast<double>(k)));
    }
    const std::vector<float> l0 = l, r0 = r;
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    eq->process(ch, ch, 512, &flags, 0);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    // The glide then the silent tail: changed keeps the module processing silent input.
    eq->setParameter(ThreeBandEQ::kMidGain, 0.9f);
    EXPECT_TRUE(eq->changed());
    // The bound turns a glide that does not settle into a failure rather than an endless loop. It
    // allows 200 blocks of 512 samples, a little over 2 s at 48 kHz.
    for (int k = 0; k < 200 && eq->changed(); ++k) {
        flags = 0;
        eq->process(ch, ch, 512, &flags, 0);
    }
    EXPECT_FALSE(eq->changed());
    EXPECT_FLOAT_EQ(eq->current(ThreeBandEQ::kMidFactor), eq->target(ThreeBandEQ::kMidFactor));
}

// The steady blocks run rearranged recursions; sample by sample they give what the
// filter's own difference equations give.
TEST_F(ThreeBandFixture, SteadyBlocksFollowTheDifferenceEquationsSampleBySample)
{
    const float v[8] = {0.8f, 0.35f, 0.3f, 0.55f, 0.7f, 0.2f, 0.6f, 0.45f};
    // Values are set by parameter index: low gain and frequency, mid gain, frequency and Q, high
    // gain and frequency, output.
    for (int i = 0; i < 8; ++i)
        eq->setParameter(i, v[i]);
    eq->prepare(&info); // steady from the first block
    const double sr = 48000.0;
    // The same coefficients as in threeBandResponse, used here to run the recursion in time. Here
    // mid gain 0.3 gives m = -0.249, so the cut branch applies and d = 3.5 - 3.4 * 0.7 = 1.12.
    const double gl = (v[0] - 0.5) * 1.725, gh = (v[5] - 0.5) * 1.725;
    const double lowCoef = 13.0 * 20.0 * std::exp(3.912023 * v[1]) / (sr * std::exp(gl));
    const double lowFactor = (std::exp(2 * gl) - 1) / 2;
    const double m = (std::exp((v[2] - 0.5) * 3.45) - 1) / 2;
    const double d = m >= 0 ? 1.75 - 1.7 * v[4] : 3.5 - 3.4 * v[4];
    const double cw = std::cos(2 * kPi * 40.0 * std::pow(400.0, v[3]) / sr);
    const double h = (1 - cw) * d / 2;
    const double M = std::sqrt(h * h + 2 * (1 - cw)) - h;
    const double r = 2000.0 * std::exp(2.302585 * v[6]) / sr;
    const double u = 3.14 * r - 2 * r * r;
    const double highCoef = std::min(1.0, (0.7 * (1 - std::exp(gh)) * u + std::exp(gh)) * u);
    const double highFactor = (std::exp(2 * gh) - 1) / 2;
    const double out = std::exp(4.6052 * v[7] - 2.3026);
    // Filter state lives outside the block loop, so the reference runs on unbroken over 2048
    // samples and a state lost at a block boundary shows as a mismatch.
    double s1 = 0, s2 = 0, xp = 0, L = 0, H = 0, cp = 0;
    std::vector<float> l(256), rr(256);
    std::uint32_t seed = 3;
    for (int block = 0; block < 8; ++block) {
        for (auto& x : l) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed, scaled to -0.5 up to just below 0.5. A float holds 24
            // bits exactly, so no rounding occurs before the subtraction.
            x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
        rr = l;
        // Processing overwrites the buffers in place, so the reference needs its own copy of the
        // input.
        const std::vector<float> in = l;
        float* ch[2] = {l.data(), rr.data()};
        std::uint32_t flags = 0;
        eq->process(ch, ch, 256, &flags, 0);
        for (int i = 0; i < 256; ++i) {
            const double x = in[i];
            // The order matters: s1 is updated with the previous s2, and s2 then uses the new s1.
            // Swapping the two lines would give a different filter. The constant 1e-8 does not
            // depend on the input, so threeBandResponse has no term for it.
            s1 += M * ((((x + xp) * m + 1e-8 - s1) * d) - s2);
            s2 += M * s1;
            xp = x;
            const double c = x + s1;
            // The shelves take the sum of this and the previous mid output, so cp may be replaced
            // only after a has been formed.
            const double a = c + cp;
            L += lowCoef * (a * lowFactor - L);
            H += highCoef * (a - H);
            cp = c;
            const double y = out * (c + L + highFactor * (2 * c - H));
            // The tolerance leaves room for single-precision rounding in the module. The two
            // channels get the same input and must agree exactly.
            ASSERT_NEAR(l[i], y, 2e-4) << block << ":" << i;
            ASSERT_EQ(l[i], rr[i]);
        }
    }
}

// ---- graphic EQ ----

// With every slider at 0 dB the bank is flat; a band alone, and the output, act with the
// gain their texts show, at the band's centre, at 44.1, 48 and 96 kHz.
TEST(GraphicEQ, FlatAtZeroAndEachBandAtItsShownGain)
{
    const zqParameterInfo* rows = GraphicEQ::parameterTable();
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        // Probe frequencies rise by 12 % a step, about six to the octave, and stop short of half
        // the sample rate: 19845 Hz is the limit at 44.1 kHz.
        std::vector<double> probes;
        for (double f = 20; f < std::min(20000.0, 0.45 * rate); f *= 1.12)
            probes.push_back(f);
        const auto flat = eqtest::measure(eqtest::part("GraphicEQ"), probes, rate, static_cast<std::size_t>(rate));
        for (std::size_t i = 0; i < probes.size(); ++i) {
            EXPECT_NEAR(eqtest::dB(std::abs(flat.left[i])), 0.0, 0.1) << probes[i] << " Hz at " << rate;
            EXPECT_NEAR(eqtest::dB(std::abs(flat.right[i])), 0.0, 0.1) << probes[i] << " Hz at " << rate;
        }
        // Band numbers double as row indices, and the output row follows the bands.
        for (int band = 0; band <= GraphicEQ::kOutput; ++band) {
            for (const float x : {0.0f, 0.3f, 0.75f, 1.0f}) {
                // The expected gain is read from the row's own text, so the test ties the sound to
                // what the user sees and not to a copied formula.
                const double shownDb = eqtest::shown(rows[band].type, x).in("dB");
                // The output row has no centre frequency of its own, so it is probed at 1000 Hz.
                const double centre = band == GraphicEQ::kOutput ? 1000.0 : GraphicEQ::centreOf(band);
                const auto m = eqtest::measure(eqtest::part("GraphicEQ", {{rowKey(rows[band]), eqtest::num(x)}}), {centre},
                                               rate, static_cast<std::size_t>(rate / 2));
                EXPECT_NEAR(eqtest::dB(std::abs(m.left[0])), shownDb, 0.5) << rows[band].key << " at " << x << ", " << rate;
            }
        }
    }
}

// Sliders set together: the sections' overlap is solved for, so the cascade's response
// at each band's centre is within 1 dB of the band's text, and between two neighbours of
// equal gain it strays no more than 1 dB from their text (no notch, no bump), at 44.1,
// 48 and 96 kHz. (About 2 s: twelve settings at three rates, one render each.)
TEST(GraphicEQ, BandsSetTogetherGiveTheirTexts)
{
    const zqParameterInfo* rows = GraphicEQ::parameterTable();
    struct Case {
        std::string name;
        std::vector<float> x; // per band, normalised (0 is -12 dB, 0.25 -6 dB)
    };
    std::vector<Case> cases;
    for (const float x : {0.0f, 0.25f, 0.75f, 1.0f})
        cases.push_back({"every slider at " + eqtest::num(x), std::vector<float>(GraphicEQ::kBands, x)});
    // Neighbours at opposite extremes. In phase 0 the even bands are at -12 dB and the odd ones at
    // +12, and phase 1 swaps them.
    for (int phase = 0; phase < 2; ++phase) {
        Case c{"alternating, phase " + std::to_string(phase), {}};
        for (int k = 0; k < GraphicEQ::kBands; ++k)
            c.x.push_back((k + phase) % 2 ? 1.0f : 0.0f);
        cases.push_back(c);
    }
    // Pairs at the bottom, in the middle and at the top of the bank. The other bands stay at 0.5,
    // which is 0 dB.
    for (const int low : {0, 5, 8}) {
        Case pair{"bands " + std::to_string(low) + " and " + std::to_string(low + 1) + " at -12",
                  std::vector<float>(GraphicEQ::kBands, 0.5f)};
        pair.x[low] = pair.x[low + 1] = 0.0f;
        cases.push_back(pair);
    }
    for (const int mid : {1, 5, 8}) {
        Case peak{"band " + std::to_string(mid) + " at +12 between bands at -12",
                  std::vector<float>(GraphicEQ::kBands, 0.5f)};
        peak.x[mid - 1] = peak.x[mid + 1] = 0.0f;
        peak.x[mid] = 1.0f;
        cases.push_back(peak);
    }
    constexpr int kBetween = 7; // probes strictly between two centres
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Case& c : cases) {
            std::vector<std::pair<std::string, std::string>> params;
            std::vector<double> shownDb, probes;
            // The centres go in first, so probe i is band i for i below kBands. The checks further
            // down depend on that order.
            for (int k = 0; k < GraphicEQ::kBands; ++k) {
                params.push_back({rowKey(rows[k]), eqtest::num(c.x[static_cast<std::size_t>(k)])});
                shownDb.push_back(eqtest::shown(rows[k].type, c.x[static_cast<std::size_t>(k)]).in("dB"));
                probes.push_back(GraphicEQ::centreOf(k));
            }
            // Points inside an octave are probed only where both neighbours have equal gain,
            // because otherwise there is no single text to compare with. They sit at 2^(p/8) above
            // the lower centre.
            for (int k = 0; k + 1 < GraphicEQ::kBands; ++k)
                if (c.x[static_cast<std::size_t>(k)] == c.x[static_cast<std::size_t>(k) + 1])
                    for (int p = 1; p <= kBetween; ++p)
                        probes.push_back(GraphicEQ::centreOf(k) * std::pow(2.0, p / (kBetween + 1.0)));
            // A small impulse: the level bound stays out of the measure.
            const auto m = eqtest::measure(eqtest::part("GraphicEQ", params), probes, rate,
                                           static_cast<std::size_t>(rate / 2), 9600, 0.05f);
            for (std::size_t i = 0; i < probes.size(); ++i) {
                // A probe between centres is traced back to its lower band: 324 Hz is 3.375
                // octaves above 31.25 Hz, so band 3. Centres use their index directly, which keeps
                // rounding at an exact octave from choosing the wrong band.
                const std::size_t band = i < GraphicEQ::kBands
                                             ? i
                                             : static_cast<std::size_t>(std::floor(std::log2(probes[i] / 31.25)));
                for (const auto* side : {&m.left, &m.right})
                    EXPECT_NEAR(eqtest::dB(std::abs((*side)[i])), shownDb[band], 1.0)
                        << c.name << " at " << rate << " Hz: " << probes[i] << " Hz"
                        << (i < GraphicEQ::kBands ? " (a centre)" : " (between equal bands)");
            }
        }
    }
}

// A slider moved while a tone plays glides: no step in the sound (the 250 Hz band, next to
// the tone, from +12 to -12 dB; every other row from 0 dB to its bottom). At two rates,
// since the glides are set in seconds (about 3 s: three renders per row and rate).
TEST(GraphicEQ, SliderMovesGlideWithoutAStep)
{
    // An entry names a module and a row and states why that row is excused.
    const std::vector<clicktest::Exemption> exemptions = {
        {"GraphicEQ", "Mute",
         "the patch's mute fade is linear over 1/32 s, and here it crosses the tone boosted by the 250 Hz band and the "
         "entering one: its first corner reads -55 dB at 44.1 kHz"},
    };
    for (const double rate : {44100.0, 96000.0})
        clicktest::expectEveryRowMovesWithoutAStep(rate, {{"GraphicEQ", "<Band250>1</Band250>"}}, exemptions);
}

// ---- kill EQ ----

// The low band (a + o) and high band (a - o) of one crossover as functions of its input.
struct CrossoverBands {
    Complex a, o;
};
// Builds the complementary pair from two allpass branches. Their halves add to 1 at 0 Hz and
// cancel at half the sample rate, and the difference does the reverse. The squared magnitudes of
// the two bands add up to 1 at every frequency, so where they are equal each is at -3.01 dB.
CrossoverBands crossover(double fraction, double w)
{
    // The fraction is frequency over half the sample rate. At 0 or 1 the value b below would be 1
    // or -1, putting a pole on the unit circle. At 48 kHz the lower limit is 9.6 Hz.
    fraction = std::min(std::max(fraction, 0.0004), 0.999);
    const double t = fraction * kPi / 2;
    // Equals (1 - tan t) / (1 + tan t). For 200 Hz at 48 kHz the fraction is 0.00833 and b is
    // about 0.974.
    const double b = (std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t));
    auto branch = [&](double k) {
        const double c = 1 / (1 + k * b * b);
        const double e = 2 * (1 + k) * b * c;
        const double f = -(b * b + k) * c;
        // The numerator is the denominator with its coefficients reversed, which makes the section
        // an allpass: it changes phase and leaves the magnitude at 1.
        return poly({-f, -e, 1}, w) / poly({1, -e, -f}, w);
    };
    const Complex A = 0.5 * branch(0.1489);
    const Complex B = 0.5 * branch(0.6017);
    // The second branch has an extra first-order allpass, whose sign flips between 0 Hz and half
    // the sample rate. That turns the sum into a low-pass and the difference into a high-pass.
    return {A, B * poly({-b, 1}, w) / poly({1, -b}, w)};
}

TEST(KillEQ, RenderedResponsesFollowTheCrossovers)
{
    // A band gain is the squared slider value times the output factor 4.0018: the default 0.5
    // gives 0.25 * 4.0018 = 1.00046, and HighGain 0.25 gives 0.0625 * 4.0018. FreqOffset 0.75
    // multiplies both crossovers by 16, and 0 divides them by 256.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> params;
        double low, mid, high; // band gains
        double lowHz, highHz;
    } cases[] = {
        {"defaults", {}, 1.00046, 1.00046, 1.00046, 200, 2000},
        {"low killed", {{"Low", "Kill"}}, 0, 1.00046, 1.00046, 200, 2000},
        {"mid x4, high x0.25", {{"MidGain", "1"}, {"HighGain", "0.25"}}, 1.00046, 4.0018, 0.0625 * 4.0018, 200, 2000},
        {"offset +50 %", {{"FreqOffset", "0.75"}, {"Mid", "Kill"}}, 1.00046, 0, 1.00046, 3200, 32000}, // x 16^1.5
        {"offset -100 %", {{"FreqOffset", "0"}, {"High", "Kill"}}, 1.00046, 1.00046, 0, 50.0 / 64, 500.0 / 64},
    };
    const std::vector<double> probes = {25, 60, 150, 200, 400, 1000, 2000, 5000, 12000};
    for (const Case& c : cases) {
        const auto m = eqtest::measure(eqtest::part("KillEQ", c.params), probes, kRate);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const double w = 2 * kPi * probes[i] / kRate;
            // The fraction is capped at 0.9 before the crossover's own limits apply. At FreqOffset
            // 0.75 the high crossover asks for 1.33 and gets 0.9, while the low one keeps 0.133.
            // At FreqOffset 0 both fall below the lower limit and end up at 9.6 Hz.
            const CrossoverBands h = crossover(std::min(2 * c.highHz / kRate, 0.9), w);
            const CrossoverBands l = crossover(std::min(2 * c.lowHz / kRate, 0.9), w);
            const Complex lowIn = h.a + h.o; // the low crossover splits the high crossover's low band
            // The high band passes the low crossover's branch-A allpass (2 l.a), as the
            // sum of the other two bands does.
            const Complex expected = (c.mid * (l.a - l.o) + c.low * (l.a + l.o)) * lowIn + c.high * (h.a - h.o) * 2.0 * l.a;
            EXPECT_NEAR(eqtest::dB(std::abs(m.left[i])), eqtest::dB(std::abs(expected)), 0.05) << c.name << " at " << probes[i];
            EXPECT_NEAR(eqtest::dB(std::abs(m.right[i])), eqtest::dB(std::abs(expected)), 0.05) << c.name << " at " << probes[i];
        }
    }
}

// At Thru the three bands add up to a flat response; a killed band leaves its neighbour
// at -3 dB at their crossover.
TEST(KillEQ, ThruIsFlatAndAKilledBandCrossesAtMinusThreeDecibels)
{
    std::vector<double> probes;
    for (double f = 20; f < 20000; f *= 1.25)
        probes.push_back(f);
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        const double output = eqtest::dB(1.00046); // Output at its default 0.5001
        const auto thru = eqtest::measure(eqtest::part("KillEQ"), probes, rate, static_cast<std::size_t>(rate));
        for (std::size_t i = 0; i < probes.size(); ++i) {
            EXPECT_NEAR(eqtest::dB(std::abs(thru.left[i])), output, 0.05) << probes[i] << " Hz at " << rate;
            EXPECT_NEAR(eqtest::dB(std::abs(thru.right[i])), output, 0.05) << probes[i] << " Hz at " << rate;
        }
        const auto lowKilled = eqtest::measure(eqtest::part("KillEQ", {{"Low", "Kill"}}), {200.0}, rate);
        // 3.01 dB is half the power, the share the remaining neighbour has at the crossover. The
        // other crossover is a decade away, and the 0.1 dB tolerance covers its small influence.
        EXPECT_NEAR(eqtest::dB(std::abs(lowKilled.left[0])), output - 3.01, 0.1) << rate;
        const auto highKilled = eqtest::measure(eqtest::part("KillEQ", {{"High", "Kill"}}), {2000.0}, rate);
        EXPECT_NEAR(eqtest::dB(std::abs(highKilled.left[0])), output - 3.01, 0.1) << rate;
    }
}

TEST(KillEQ, KillGlidesAndOffsetLimitsTheFraction)
{
    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(64);
    KillEQ eq(nullptr, &info);
    eq.prepare(&info);
    EXPECT_NEAR(eq.outputFactor(), 0.4f * std::exp(4.60517f * 0.5001f), 1e-6);
    EXPECT_NEAR(eq.targetGain(KillEQ::kLowBand), 1.00046f, 1e-5);
    eq.setParameter(KillEQ::kLow, 1.0f);
    // The target drops to zero at once, while the current gain follows only as blocks are
    // processed. The checks after the first 64 samples, about 1.3 ms, look for that lag.
    EXPECT_EQ(eq.targetGain(KillEQ::kLowBand), 0.0f);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    eq.process(ch, ch, 64, &flags, 0);
    EXPECT_GT(eq.currentGain(KillEQ::kLowBand), 0.5f); // glides, not jumps
    EXPECT_LT(eq.currentGain(KillEQ::kLowBand), 1.0f);
    eq.setParameter(KillEQ::kFreqOffset, 1.0f); // 51200 Hz asked for
    // 51200 Hz is 2.13 times half the sample rate, and the high crossover asks for ten times more,
    // so both stop at 0.9.
    EXPECT_FLOAT_EQ(eq.lowFraction(), 0.9f);
    EXPECT_FLOAT_EQ(eq.highFraction(), 0.9f);
    // Silent input past the tail: nothing written, gains at their targets.
    for (int k = 0; k < 200; ++k) {
        // The flags are passed by pointer and also carry the result, so the silent-input mark is
        // set again for each block.
        flags = zelPlugin::kProcessInputSilent;
        eq.process(ch, ch, 64, &flags, 0);
    }
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    // Exactly zero, not merely small: the glide must finish while the input is silent.
    EXPECT_EQ(eq.currentGain(KillEQ::kLowBand), 0.0f);
}

// ---- enhancer ----

struct EnhancerValues {
    // The band gains default to 0 and add nothing, and the output defaults to 1, so a default set
    // describes a flat response.
    double lowGain = 0, lowFreq = 0.5, highGain = 0, highFreq = 0.5, output = 1;
};

Complex enhancerResponse(const EnhancerValues& v, double w, double sr)
{
    // The coefficient is rounded to single precision and the rest stays in double. The range is 40
    // to 640 Hz: lowFreq 0.5 gives 160 Hz and c = 0.02075.
    const double c = static_cast<float>(onePole(40.0 * std::pow(16.0, v.lowFreq) / sr));
    const double lg = 2 * v.lowGain * v.lowGain;
    // The bass path adds the two channels, so this formula holds only when both carry the same
    // signal.
    const Complex U = c * 2.0 * lg / poly({1, -(1 - c)}, w); // both channels alike: (x + x) * gain
    const Complex T = c * U / poly({1, -(1 - c)}, w);
    // The second one-pole's output less 15 % of the first's. At 0 Hz both equal 2 lg, so bass is
    // 1.7 lg: lowGain 0.8 gives lg = 1.28, and 1 + 2.176 is about 10 dB.
    const Complex bass = T - 0.15 * U;
    const double k = static_cast<float>(onePole(1000.0 * std::pow(10.0, v.highFreq) / sr));
    const double d = 2.16 - 0.9 * k * k;
    // H and presence divide by q, which is zero at w = 0, so the formula cannot be evaluated at 0
    // Hz.
    const Complex q = poly({1, -1}, w);
    const Complex zm1 = poly({0, 1}, w);
    // Multiplied through by q^2 this is a second-order high-pass with d^2 as its scale. Below, k H
    // / q is its band-pass output, which is subtracted to form the presence signal.
    const Complex H = d * d / (1.0 + d * k * zm1 / q + k * k * zm1 / (q * q));
    const Complex presence = (H - k * H / q) * (0.75 * v.highGain * v.highGain);
    // The dry signal passes at unity beside both paths, and the squared output value scales the
    // sum: 0.5 gives 0.25, about -12 dB.
    return (1.0 + bass + presence) * (v.output * v.output);
}

TEST(Enhancer, RenderedResponsesFollowBassAndPresenceFilters)
{
    struct Case {
        const char* name;
        EnhancerValues v;
    } cases[] = {
        {"defaults", {}},
        {"bass", {0.8, 0.5}},
        {"bass low", {1.0, 0.1}},
        {"presence", {0, 0.5, 1.0, 0.5}},
        {"presence high, output -12 dB", {0, 0.5, 0.7, 0.9, 0.5}},
        {"both", {0.6, 0.7, 0.6, 0.2, 0.8}},
    };
    const std::vector<double> probes = {30, 80, 160, 400, 1000, 3000, 6000, 12000};
    for (const Case& c : cases) {
        const auto m = eqtest::measure(eqtest::part("Enhancer", {{"LowGain", num(c.v.lowGain)},
                                                                  {"LowFreq", num(c.v.lowFreq)},
                                                                  {"HighGain", num(c.v.highGain)},
                                                                  {"HighFreq", num(c.v.highFreq)},
                                                                  {"Output", num(c.v.output)}}),
                                       probes, kRate);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const double expected = eqtest::dB(std::abs(enhancerResponse(c.v, 2 * kPi * probes[i] / kRate, kRate)));
            EXPECT_NEAR(eqtest::dB(std::abs(m.left[i])), expected, 0.05) << c.name << " at " << probes[i];
            EXPECT_NEAR(eqtest::dB(std::abs(m.right[i])), expected, 0.05) << c.name << " at " << probes[i];
        }
    }
}

TEST(Enhancer, HarmonicPhaseInvertsTheGeneratedHarmonics)
{
    const std::size_t n = 9600;
    std::vector<std::vector<float>> in(2, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i)
        in[0][i] = in[1][i] = 0.4f * static_cast<float>(std::sin(2 * kPi * 2500.0 * static_cast<double>(i) / kRate));
    const auto dry = eqtest::render("", in);
    const auto plus = eqtest::render(eqtest::part("Enhancer", {{"Harmonics", "1"}}), in);
    const auto minus = eqtest::render(eqtest::part("Enhancer", {{"Harmonics", "1"}, {"HarmPhase", "-"}}), in);
    double energy = 0;
    // The first 0.1 s is skipped so that the start of the tone does not count.
    for (std::size_t i = 4800; i < n; ++i) {
        // Subtracting the dry render leaves what the enhancer adds, and flipping HarmPhase must
        // negate exactly that part.
        const double a = plus[0][i] - dry[0][i];
        const double b = minus[0][i] - dry[0][i];
        ASSERT_NEAR(a, -b, 1e-4) << i;
        energy += a * a;
    }
    // Without this check two renders with no harmonics at all would satisfy the comparison above.
    // An energy of 1 over 4800 samples is an RMS of about 0.014.
    EXPECT_GT(energy, 1.0); // the harmonics are there
}

TEST(Enhancer, DefaultsAddOnlyTheTinyOffset)
{
    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(256);
    Enhancer e(nullptr, &info);
    e.prepare(&info);
    std::vector<float> l(256), r(256);
    for (std::size_t i = 0; i < 256; ++i) {
        l[i] = 0.5f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
        r[i] = -l[i];
    }
    const auto l0 = l, r0 = r;
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    e.process(ch, ch, 256, &flags, 0);
    for (std::size_t i = 0; i < 256; ++i) {
        // The bound is about three float steps for values just below 0.5, so the output may differ
        // from the input by rounding and a tiny offset but by nothing audible.
        ASSERT_NEAR(l[i], l0[i], 1e-7);
        ASSERT_NEAR(r[i], r0[i], 1e-7);
    }
    EXPECT_FLOAT_EQ(e.targetGain(Enhancer::kOut), 1.0f);
    e.setParameter(Enhancer::kHarmonics, 0.5f);
    e.setParameter(Enhancer::kHarmPhase, 1.0f);
    // The harmonics value is squared, 0.5 giving 0.25, and HarmPhase at 1 makes the factor
    // negative, so the target is -1.
    EXPECT_FLOAT_EQ(e.targetGain(Enhancer::kHarm), -2.0f * 0.25f * 2.0f);
}

} // namespace
