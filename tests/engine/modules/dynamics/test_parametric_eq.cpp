// The parametric EQs: their tables, responses measured from impulses rendered through
// the engine against each section's design formula, transparency at the defaults, the
// display curve and its codes, the meters and the display twin, the five-channel form.
#include "engine/modules/dynamics/ParametricEQ.h"
#include "engine/modules/dynamics/SurroundParametricEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "tests/engine/modules/dynamics/eq_render_support.h"

using namespace Zel::N4;
using eqtest::Complex;
using eqtest::kPi;

namespace {

// One section's response in the usual a0-normalised form: the two-pole and shelf types
// as the cookbook forms with Q = 1 / width, the one-pole types as the bilinear forms,
// the peak as its own form (exact gain at the centre).
Complex sectionResponse(int type, double x, double W, double G, double w)
{
    x = std::min(std::max(x, 0.0001), 0.999);
    const double w0 = kPi * x;
    const double Q = 1.0 / W;
    const double alpha = std::sin(w0) / (2.0 * Q);
    const double cw = std::cos(w0);
    std::vector<double> b, a;
    switch (type) {
    case 0:
    case 1: {
        const double t = w0 / 2.0;
        const double k = (std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t));
        if (type == 0)
            b = {(1 - k) / 2, (1 - k) / 2};
        else
            b = {(1 + k) / 2, -(1 + k) / 2};
        a = {1, -k};
        break;
    }
    case 2: b = {(1 - cw) / 2, 1 - cw, (1 - cw) / 2}; a = {1 + alpha, -2 * cw, 1 - alpha}; break;
    case 3: b = {(1 + cw) / 2, -(1 + cw), (1 + cw) / 2}; a = {1 + alpha, -2 * cw, 1 - alpha}; break;
    case 4: {
        const double h = std::pow(10.0, G / 20.0);
        const double s = W * std::sin(w0 / 2.0);
        const double p = h > 1.0 ? (s - 1) / (s + 1) : (s - h) / (s + h);
        const double K = (1 + p) * (h - 1) / 2;
        b = {1 + K, -(1 - p) * cw, -(K + p)};
        a = {1, -(1 - p) * cw, -p};
        break;
    }
    case 5:
    case 6: {
        const double A = std::pow(10.0, G / 40.0);
        const double q = 2 * std::sqrt(A) * alpha;
        const double s = type == 5 ? 1.0 : -1.0; // the high shelf mirrors the cosine terms
        b = {A * ((A + 1) - s * (A - 1) * cw + q), s * 2 * A * ((A - 1) - s * (A + 1) * cw),
             A * ((A + 1) - s * (A - 1) * cw - q)};
        a = {(A + 1) + s * (A - 1) * cw + q, -s * 2 * ((A - 1) + s * (A + 1) * cw), (A + 1) + s * (A - 1) * cw - q};
        break;
    }
    default: return 1.0;
    }
    return eqtest::poly(b, w) / eqtest::poly(a, w);
}

struct Design {
    int type;
    double hz, width, gainDb;
};

using eqtest::expNorm;
using eqtest::num;

TEST(ParametricEQ, RenderedResponsesFollowEachSectionsFormula)
{
    const double sr = 48000.0;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> params;
        std::vector<Design> sections;
        double outputDb;
    } cases[] = {
        {"low bell +9 dB", {{"LowType", "Bell"}, {"LowGain", "0.75"}},
         {{4, 20.0 * std::exp(std::log(50.0) * 0.4114), 1.0 / (0.4 * std::pow(25.0, 0.57)), 9.0}}, 0.0},
        {"low shelf +12 dB", {{"LowGain", "1"}},
         {{5, 20.0 * std::exp(std::log(50.0) * 0.4114), 1.0 / (0.4 * std::pow(5.0, 0.57)), 12.0}}, 0.0},
        {"low mid -12 dB at 200 Hz, Q 1", {{"LowMidGain", num(6.0 / 36.0)}, {"LowMidQ", num(expNorm(1, 0.4, 10))}},
         {{4, 40.0 * std::exp(std::log(200.0) * 0.3038), 1.0, -12.0}}, 0.0},
        {"high mid +6 dB at 2 kHz, Q 4",
         {{"HighMidGain", num(24.0 / 36.0)}, {"HighMidQ", num(expNorm(4, 0.4, 10))}, {"HighMidFreq", num(expNorm(2000, 120, 16000))}},
         {{4, 2000.0, 0.25, 6.0}}, 0.0},
        {"high shelf -6 dB at 6 kHz, output -6 dB", {{"HighGain", "0.25"}, {"HighFreq", num(expNorm(6000, 1200, 20000))}, {"Gain", "0.35"}},
         {{6, 6000.0, 1.0 / (0.4 * std::pow(5.0, 0.57)), -6.0}}, -6.0},
        {"low cut 24 dB at 200 Hz", {{"LowCutIn", "In"}, {"LowCutType", "24 dB"}, {"LowCutFreq", num(expNorm(200, 20, 8000))}},
         {{3, 200.0, 1.847759, 0}, {3, 200.0, 0.765367, 0}}, 0.0},
        {"low cut 18 dB at 100 Hz", {{"LowCutIn", "In"}, {"LowCutType", "18 dB"}, {"LowCutFreq", num(expNorm(100, 20, 8000))}},
         {{1, 100.0, 1.414, 0}, {3, 100.0, 1.111, 0}}, 0.0},
        {"high cut 6 dB at 2 kHz", {{"HighCutIn", "In"}, {"HighCutType", "6 dB"}, {"HighCutFreq", num(expNorm(2000, 120, 20000))}},
         {{0, 2000.0, 1.414, 0}}, 0.0},
        {"high cut 12 dB at 5 kHz", {{"HighCutIn", "In"}, {"HighCutFreq", num(expNorm(5000, 120, 20000))}},
         {{2, 5000.0, 1.414, 0}}, 0.0},
    };
    const std::vector<double> probes = {30, 60, 100, 150, 200, 400, 1000, 2000, 3000, 6000, 10000, 16000};
    for (const Case& c : cases) {
        const auto m = eqtest::measure(eqtest::part("ParametricEQ", c.params), probes, sr);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const double w = 2.0 * kPi * probes[i] / sr;
            Complex h = std::pow(10.0, c.outputDb / 20.0);
            for (const Design& d : c.sections)
                h *= sectionResponse(d.type, 2.0 * d.hz / sr, d.width, d.gainDb, w);
            EXPECT_NEAR(eqtest::dB(std::abs(m.left[i])), eqtest::dB(std::abs(h)), 0.05) << c.name << " at " << probes[i];
            EXPECT_NEAR(eqtest::dB(std::abs(m.right[i])), eqtest::dB(std::abs(h)), 0.05) << c.name << " at " << probes[i];
        }
    }
}

TEST(ParametricEQ, DefaultsAreTransparentThroughTheEngine)
{
    const std::size_t n = 24000;
    std::vector<std::vector<float>> in(2, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i) {
        in[0][i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)) + 0.2 * std::sin(1.9 * static_cast<double>(i)));
        in[1][i] = 0.25f * static_cast<float>(std::cos(0.011 * static_cast<double>(i)));
    }
    const auto ref = eqtest::render("", in);
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        const auto out = eqtest::render(eqtest::part(type), in);
        ASSERT_EQ(out.size(), 2u) << type;
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(out[c][i], ref[c][i]) << type << " channel " << c << " sample " << i; // exact
    }
}

class EqFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.setSampleRate(44100.0f);
        info.setMaxBlockSize(256);
        eq = new ParametricEQ(nullptr, &info);
        eq->prepare(&info);
    }
    void TearDown() override { eq->release(); }

    zqStreamInfo info;
    ParametricEQ* eq = nullptr;
};

TEST_F(EqFixture, TableRowsAndBandTypeSwitch)
{
    struct Row { const char* key; const char* name; float def; std::int32_t flags; const char* text; } rows[] = {
        {"LowCutFreq", "Low Cut Freq", 0.0f, 0, "20.0"},   {"LowCutType", "Low Cut Type", 0.4f, 2, "12 dB"},
        {"LowCutIn", "Low Cut", 0.0f, 0, "Out"},           {"LowFreq", "Low Freq", 0.4114f, 0, "100"},
        {"LowGain", "Low Gain", 0.5f, 0, "0.0"},           {"LowQ", "Low Q", 0.57f, 0, "1.00"},
        {"LowType", "Low Type", 0.0f, 2, "Shelf"},         {"LowIn", "Low", 1.0f, 0, "In"},
        {"LowMidFreq", "Low Mid Freq", 0.3038f, 0, "200"}, {"LowMidGain", "Low Mid Gain", 0.5f, 0, "0.0"},
        {"LowMidQ", "Low Mid Q", 0.2839f, 0, "1.00"},      {"LowMidIn", "Low Mid", 1.0f, 0, "In"},
        {"HighMidFreq", "High Mid Freq", 0.575f, 0, "2.00"}, {"HighMidGain", "High Mid Gain", 0.5f, 0, "0.0"},
        {"HighMidQ", "High Mid Q", 0.2839f, 0, "1.00"},    {"HighMidIn", "High Mid", 1.0f, 0, "In"},
        {"HighFreq", "High Freq", 0.5721f, 0, "6.00"},     {"HighGain", "High Gain", 0.5f, 0, "0.0"},
        {"HighQ", "High Q", 0.57f, 0, "1.00"},             {"HighType", "High Type", 0.0f, 2, "Shelf"},
        {"HighIn", "High", 1.0f, 0, "In"},                 {"HighCutFreq", "High Cut Freq", 1.0f, 0, "20.0"},
        {"HighCutType", "High Cut Type", 0.4f, 2, "12 dB"}, {"HighCutIn", "High Cut", 0.0f, 0, "Out"},
        {"Gain", "Output", 0.5f, 0, "0.0"},
    };
    ASSERT_EQ(eq->getParameterCount(true), 25);
    ASSERT_EQ(eq->getParameterCount(false), 25);
    SurroundParametricEQ surround(nullptr, &info);
    char text[kParameterTextSize];
    for (int i = 0; i < 25; ++i) {
        const zqParameterInfo* r = eq->getParameterInfo(i);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->key, rows[i].key);
        EXPECT_STREQ(r->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(r->defaultValue, rows[i].def);
        EXPECT_EQ(r->flags, rows[i].flags) << rows[i].key;
        r->type->toString(text, r->defaultValue);
        EXPECT_STREQ(text, rows[i].text) << rows[i].key;
        EXPECT_EQ(surround.getParameterInfo(i)->flags, 0) << rows[i].key; // the surround form marks nothing
        EXPECT_STREQ(surround.getParameterInfo(i)->key, rows[i].key);
    }
    // Bell widens the ranges of the Low band's gain and Q, keeping the stored value.
    eq->setParameter(ParametricEQ::kLowType, 1.0f);
    const auto* q = dynamic_cast<const zqParameterTypeExp*>(eq->getParameterInfo(ParametricEQ::kLowQ)->type);
    ASSERT_NE(q, nullptr);
    EXPECT_FLOAT_EQ(q->getMax(), 10.0f);
    EXPECT_FLOAT_EQ(eq->getParameter(ParametricEQ::kLowQ), 0.57f);
    EXPECT_NEAR(eq->section(ParametricEQ::kLow).width, 1.0 / (0.4 * std::pow(25.0, 0.57)), 1e-4); // Q 2.51
    const auto* g = dynamic_cast<const zqParameterTypeFloat*>(eq->getParameterInfo(ParametricEQ::kLowGain)->type);
    EXPECT_FLOAT_EQ(g->getMax(), 18.0f);
    // The table itself is untouched: a second instance still shows Shelf ranges.
    ParametricEQ other(nullptr, &info);
    EXPECT_FLOAT_EQ(dynamic_cast<const zqParameterTypeExp*>(other.getParameterInfo(5)->type)->getMax(), 2.0f);
}

TEST_F(EqFixture, CurveCodesAndPointCount)
{
    std::int32_t size = -1;
    const auto* p = static_cast<const std::int32_t*>(eq->getData(26, &size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 512);
    EXPECT_EQ(size, 4);
    // 512 points: 511 values from 20 Hz on, all 0 dB at the defaults.
    const auto* curve = static_cast<const float*>(eq->getData(27, &size));
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(size, 511 * 4);
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(curve[i], 0.0f) << i;
    for (std::int32_t bad : {0, 513, -5}) {
        EXPECT_FALSE(eq->setData(26, &bad, 4)) << bad;
        EXPECT_EQ(eq->pointCount(), 512);
    }
    EXPECT_FALSE(eq->setData(26, nullptr, 4));
    EXPECT_FALSE(eq->setData(25, &size, 4));
    std::int32_t one = 1;
    EXPECT_TRUE(eq->setData(26, &one, 4));
    eq->getData(27, &size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(eq->getData(99, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// The display curve is the response the module renders: settings measured from impulses
// rendered through the engine at 44.1, 48 and 96 kHz, on the curve's own grid up to 20 kHz.
TEST(ParametricEQ, CurveMatchesTheRenderedResponseAtEachRate)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> params; // key, normalised value
    } cases[] = {
        {"24 dB high cut at 12 kHz",
         {{"HighCutIn", 1.0}, {"HighCutType", 1.0}, {"HighCutFreq", eqtest::expNorm(12000, 120, 20000)}}},
        {"bell +12 dB at 10 kHz",
         {{"HighMidGain", 30.0 / 36.0}, {"HighMidFreq", eqtest::expNorm(10000, 120, 16000)}}},
        {"low cut, low shelf, low mid cut, high shelf",
         {{"LowCutIn", 1.0}, {"LowCutFreq", eqtest::expNorm(60, 20, 8000)}, {"LowGain", 1.0},
          {"LowMidGain", 0.2}, {"HighGain", 0.0}, {"HighFreq", eqtest::expNorm(9000, 1200, 20000)}}},
    };
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Case& c : cases) {
            zqStreamInfo info;
            info.setSampleRate(static_cast<float>(rate));
            info.setMaxBlockSize(256);
            ParametricEQ eq(nullptr, &info);
            eq.prepare(&info);
            std::vector<std::pair<std::string, std::string>> texts;
            for (const auto& p : c.params) {
                eq.setParameter(eq.indexOfParameter(p.first.c_str(), 0), static_cast<float>(p.second));
                // The patch reads a switch's text; every other value as a number.
                const bool in = p.first.size() > 2 && p.first.compare(p.first.size() - 2, 2, "In") == 0;
                texts.push_back({p.first, in ? "In" : p.first == "HighCutType" ? "24 dB" : eqtest::num(p.second)});
            }
            std::int32_t size = 0;
            const auto* curve = static_cast<const float*>(eq.getData(27, &size));
            ASSERT_EQ(size, 511 * 4);
            const double top = std::min(0.4995 * rate, 20000.0);
            const double r = std::exp(std::log(top / 20.0) / 511.0);
            std::vector<double> grid;
            for (int i = 0; i < 511; i += 7)
                grid.push_back(20.0 * std::pow(r, i));
            const auto m = eqtest::measure(eqtest::part("ParametricEQ", texts), grid, rate,
                                           static_cast<std::size_t>(rate), static_cast<std::size_t>(rate / 5));
            for (std::size_t k = 0; k < grid.size(); ++k) {
                const double measured = eqtest::dB(std::abs(m.left[k]));
                if (measured < -60.0)
                    continue; // deep in a cut the impulse's length limits the measurement
                EXPECT_NEAR(curve[7 * k], measured, 0.1) << c.name << " at " << grid[k] << " Hz, " << rate << " Hz";
            }
        }
    }
}

TEST_F(EqFixture, MetersHalveTheHeldPeakOnEachRead)
{
    std::int32_t size = 0;
    EXPECT_FLOAT_EQ(*static_cast<const float*>(eq->getData('omtl', &size)), 0.0f); // metering starts
    EXPECT_EQ(size, 4);
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    l[10] = 1.0f;
    r[20] = -0.5f;
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    eq->process(ch, ch, 256, &flags, 0);
    const float first = *static_cast<const float*>(eq->getData('omtl', &size));
    EXPECT_NEAR(first, 0.8602, 1e-4);
    const float second = *static_cast<const float*>(eq->getData('omtl', &size));
    EXPECT_NEAR(second, 1.0f + 20.0f * std::log10(0.2f * 0.5f) / 100.0f, 1e-5);
    EXPECT_NEAR(*static_cast<const float*>(eq->getData('omtr', &size)), 1.0f + 20.0f * std::log10(0.1f) / 100.0f, 1e-5);
}

TEST_F(EqFixture, SilentInputKeepsProcessingWhileAGlideRuns)
{
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    eq->process(ch, ch, 256, &flags, 0); // sounding: the tail starts full
    int blocks = 0;
    while (!(flags & zelPlugin::kProcessOutputSilent) && blocks < 100) {
        flags = zelPlugin::kProcessInputSilent;
        eq->process(ch, ch, 256, &flags, 0);
        ++blocks;
    }
    EXPECT_EQ(blocks, 8820 / 256 + 1 + 1); // 0.2 s of tail (35 blocks), then the silent block
    eq->setParameter(ParametricEQ::kLowMidGain, 0.8f);
    flags = zelPlugin::kProcessInputSilent;
    eq->process(ch, ch, 256, &flags, 0); // arms the glide and writes
    EXPECT_FALSE(flags & zelPlugin::kProcessOutputSilent);
    for (int i = 0; i < 10; ++i) {
        flags = zelPlugin::kProcessInputSilent;
        eq->process(ch, ch, 256, &flags, 0);
    }
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent); // glide over: silent again
    EXPECT_TRUE(eq->filtersIdle());
}

TEST_F(EqFixture, LargerBlockThanPreparedAndHostileValues)
{
    std::vector<float> l(8192), r(8192);
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    eq->setParameter(ParametricEQ::kHighCutIn, 1.0f);
    eq->setParameter(ParametricEQ::kHighCutFreq, 1.0f); // 20 kHz at 44.1 kHz
    eq->setParameter(ParametricEQ::kLowQ, 7.0f);        // outside 0..1: limited by the design
    eq->setParameter(ParametricEQ::kLowGain, -3.0f);
    eq->setParameter(99, 0.5f);
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    for (int k = 0; k < 3; ++k)
        eq->process(ch, ch, 8192, &flags, 0);
    for (float v : l)
        ASSERT_TRUE(std::isfinite(v));
}

// A twin in a patch draws the stored settings: controller offsets do not reach it.
TEST(ParametricEQTwin, StoredCurveFollowsThePatchValues)
{
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"ParametricEQ\"><LowMidGain>0.9</LowMidGain></N4Part></N4Patch>", error))
        << error;
    auto* eq = dynamic_cast<ParametricEQ*>(r.patch()->getPartObject(0));
    ASSERT_NE(eq, nullptr);
    std::int32_t size = 0;
    const auto* stored = static_cast<const float*>(eq->getData(28, &size));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(size, 511 * 4);
    ASSERT_NE(eq->displayTwin(), nullptr);
    std::vector<float> storedCurve(stored, stored + 511);
    // A value that reaches the module directly (as controller modulation does) changes the
    // live curve; the twin keeps the value the patch stores.
    eq->setParameter(ParametricEQ::kLowMidGain, 0.5f);
    const auto* live = static_cast<const float*>(eq->getData(27, &size));
    float liveMax = -100.0f;
    for (int i = 0; i < 511; ++i)
        liveMax = std::max(liveMax, live[i]);
    EXPECT_NEAR(liveMax, 0.0f, 1e-6);
    stored = static_cast<const float*>(eq->getData(28, &size));
    for (int i = 0; i < 511; ++i)
        ASSERT_FLOAT_EQ(stored[i], storedCurve[static_cast<std::size_t>(i)]) << i;
    EXPECT_GT(*std::max_element(storedCurve.begin(), storedCurve.end()), 14.0f); // +14.4 dB bell
    // Switches pass on as received.
    eq->setParameter(ParametricEQ::kLowMidIn, 0.0f);
    stored = static_cast<const float*>(eq->getData(28, &size));
    EXPECT_NEAR(*std::max_element(stored, stored + 511), 0.0f, 1e-6);
}

TEST(SurroundParametricEQ, FiveChannelsAlikeAndTheTailCarriesTheLayout)
{
    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(128);
    SurroundParametricEQ eq(nullptr, &info);
    eq.prepare(&info);
    eq.setParameter(ParametricEQ::kHighMidGain, 0.9f);
    eq.prepare(&info); // designs at once
    std::vector<std::vector<float>> ch(5, std::vector<float>(128, 0.0f));
    float* b[5];
    for (int c = 0; c < 5; ++c) {
        ch[c][3] = 0.5f;
        b[c] = ch[c].data();
    }
    std::uint32_t flags = 0x100000; // layout the patch set for a sounding block
    eq.process(b, b, 128, &flags, 0);
    EXPECT_EQ(flags & 0xF00000u, 0x100000u);
    for (int c = 1; c < 5; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(ch[c][i], ch[0][i]) << c << ":" << i;
    EXPECT_NE(ch[0][5], 0.0f);
    flags = zelPlugin::kProcessInputSilent;
    eq.process(b, b, 128, &flags, 0);
    EXPECT_EQ(flags & 0x300000u, 0x300000u);
    std::int32_t size = 7;
    EXPECT_EQ(eq.getData(28, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(eq.getData('omtl', &size), nullptr);
    EXPECT_NE(eq.getData(27, &size), nullptr);
    EXPECT_EQ(size, 511 * 4);
}

} // namespace
