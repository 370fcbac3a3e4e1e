#include "engine/modules/dynamics/Transient.h"

#include "dynamics_render.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using dyntest::Renderer;

namespace {

constexpr float kEngineGain = 1.000254f; // the patch output stage's own 0.002 dB

// Plucked notes: a sharp onset, then an exponential decay, every 0.25 s.
dyntest::Stereo plucks(std::size_t frames, double rate, float amplitude)
{
    dyntest::Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    const std::size_t period = static_cast<std::size_t>(rate / 4.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i % period) / rate;
        const double v = amplitude * std::exp(-t * 12.0) * std::sin(2.0 * M_PI * 440.0 * t);
        s.left[i] = static_cast<float>(v);
        s.right[i] = static_cast<float>(0.5 * v);
    }
    return s;
}

dyntest::Stereo renderTransient(const std::string& settings, const dyntest::Stereo& in)
{
    return dyntest::renderModule<Transient>("Transient", settings, in);
}

// Energy of the first 10 ms after each onset and of the stretch 100..200 ms after it.
void onsetAndTail(const std::vector<float>& v, double rate, double& onset, double& tail)
{
    const std::size_t period = static_cast<std::size_t>(rate / 4.0);
    auto energy = [&](std::size_t from, std::size_t to) {
        double e = 0.0;
        for (std::size_t i = from; i < to; ++i)
            e += static_cast<double>(v[i]) * v[i];
        return e;
    };
    onset = tail = 0.0;
    for (std::size_t start = period; start + period <= v.size(); start += period) {
        onset += energy(start, start + static_cast<std::size_t>(rate * 0.01));
        tail += energy(start + static_cast<std::size_t>(rate * 0.1), start + static_cast<std::size_t>(rate * 0.2));
    }
}

} // namespace

TEST(Transient, TableAndMappings)
{
    zqStreamInfo info;
    Transient t(nullptr, &info);
    t.prepare(&info);
    EXPECT_EQ(t.getParameterCount(false), 5);
    EXPECT_EQ(t.getParameterCount(true), 10);
    dyntest::expectRows(t, {
        {"Attack", "Attack", 0.5f, 0, "0", "%"},           {"AttackLength", "Attack Shape", 0.5f, 0, "50", "%"},
        {"Sustain", "Sustain", 0.5f, 0, "0", "%"},         {"Output", "Output", 0.5f, 0, "0.0", "dB"},
        {"Limit", "Limit", 1.0f, 0, "On", nullptr},        {"FastEnv", "Fast Env", 0.5f, 0, "1.00", "ms"},
        {"SlowEnv", "Slow Env", 0.8f, 0, "15.8", "ms"},    {"Smooth", "Smooth", 0.8f, 0, "15.8", "ms"},
        {"HPFilterCutoff", "HP Filter", 0.5f, 0, "100", "Hz"}, {"Curve", "Curve", 0.35f, 0, "35", "%"},
    });
    EXPECT_EQ(rowType(t.getParameterInfo(5)), rowType(t.getParameterInfo(6)));
    EXPECT_EQ(rowType(t.getParameterInfo(6)), rowType(t.getParameterInfo(7)));

    // The filter: type 6 tuned to 100 Hz, full damping, f2 = fm = f.
    const StageChain& f = t.filter();
    EXPECT_EQ(f.type, 6);
    EXPECT_EQ(f.damping, 1.5f);
    EXPECT_EQ(f.f2, f.f);
    EXPECT_EQ(f.fm, f.f);
    const float w = static_cast<float>(M_PI) * 100.0f / 44100.0f;
    EXPECT_NEAR(f.f, w - 0.0416f * w * w * w, 1e-7f);

    // Attack +100 % gives an amount of 2.5; a fast/slow ratio of 3 with Curve 0.35
    // (curve 0.415) gives r = 2.415 and q = 4.5375.
    t.setParameter(Transient::kAttack, 1.0f);
    EXPECT_FLOAT_EQ(t.attackAmount(), 2.5f);
    EXPECT_FALSE(t.attackInverted());
    EXPECT_FLOAT_EQ(t.curve(), 0.415f);
    EXPECT_NEAR(Transient::shapeGain(3.0f, t.curve(), t.attackAmount()), 4.5375f, 1e-5f);
    t.setParameter(Transient::kAttack, 0.0f);
    EXPECT_TRUE(t.attackInverted());
    EXPECT_FLOAT_EQ(t.attackAmount(), 2.5f);
    // The sustain amount reaches 5 at both ends.
    t.setParameter(Transient::kSustain, 0.0f);
    EXPECT_FLOAT_EQ(t.sustainAmount(), 5.0f);
    EXPECT_TRUE(t.sustainInverted());
    t.setParameter(Transient::kSustain, 1.0f);
    EXPECT_FLOAT_EQ(t.sustainAmount(), 5.0f);
    EXPECT_FALSE(t.sustainInverted());
    t.setParameter(Transient::kLimit, 0.5f); // halfway is the upper step, as the row shows it
    EXPECT_TRUE(t.limit());
    t.setParameter(Transient::kLimit, 0.4f);
    EXPECT_FALSE(t.limit());
}

// At 0 % attack and sustain the filter split recombines exactly: the output is the
// input times the output gain.
TEST(Transient, NeutralSettingsPassTheInput)
{
    const auto in = plucks(24000, 48000.0, 0.8f);
    const auto out = renderTransient("<Output>0.75</Output><Limit>0</Limit>", in);
    const float gain = std::pow(10.0f, 0.5f) * kEngineGain; // +10 dB
    for (std::size_t i = 4800; i < in.size(); i += 7)
        ASSERT_NEAR(out.left[i], in.left[i] * gain, 2e-5f) << i;
}

// Attack +100 % raises the onsets against the tails; -100 % lowers them. Sustain +100 %
// raises the tails.
TEST(Transient, ShapesOnsetsAndTails)
{
    const double rate = 48000.0;
    const auto in = plucks(60000, rate, 0.25f);
    double inOnset, inTail;
    onsetAndTail(in.left, rate, inOnset, inTail);
    // Energy ratios against the input, and the onset's emphasis over the tail.
    struct Case { const char* settings; double onsetMin, onsetMax, tailMin, tailMax, emphasisMin, emphasisMax; } cases[] = {
        {"<Attack>1</Attack>", 2.0, 100.0, 0.8, 1.25, 2.0, 100.0},
        {"<Attack>0</Attack>", 0.0, 0.5, 0.8, 1.25, 0.0, 0.5},
        {"<Sustain>1</Sustain>", 0.8, 10.0, 2.0, 1000.0, 0.0, 0.5},
        {"<Sustain>0</Sustain>", 0.0, 1.25, 0.0, 0.5, 2.0, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const auto out = renderTransient(std::string(c.settings) + "<Limit>0</Limit>", in);
        double onset, tail;
        onsetAndTail(out.left, rate, onset, tail);
        const double onsetRatio = onset / inOnset, tailRatio = tail / inTail;
        EXPECT_GT(onsetRatio, c.onsetMin);
        EXPECT_LT(onsetRatio, c.onsetMax);
        EXPECT_GT(tailRatio, c.tailMin);
        EXPECT_LT(tailRatio, c.tailMax);
        EXPECT_GT(onsetRatio / tailRatio, c.emphasisMin);
        EXPECT_LT(onsetRatio / tailRatio, c.emphasisMax);
    }
}

TEST(Transient, LimitAndSilence)
{
    // Limit on clips beyond full scale to exactly +/-1; off passes.
    const auto hot = dyntest::sine(9600, 100.0, 48000.0, 1.5f);
    const auto limited = renderTransient("", hot);
    EXPECT_FLOAT_EQ(dyntest::peakOf(limited.left, 0, 9600), kEngineGain);
    int clipped = 0;
    for (float v : limited.left)
        clipped += std::fabs(v) == dyntest::peakOf(limited.left, 0, 9600) ? 1 : 0;
    EXPECT_GT(clipped, 1000); // a flat top, not a single peak
    const auto open = renderTransient("<Limit>0</Limit>", hot);
    EXPECT_GT(dyntest::peakOf(open.left, 4800, 9600), 1.4f);

    // Envelope rows below 0.001 give coefficient 1; silent input is processed for one
    // second before the output is flagged silent.
    zqStreamInfo info;
    info.setMaxBlockSize(500);
    Transient t(nullptr, &info);
    t.setParameter(Transient::kSmooth, 0.0f);
    t.prepare(&info);
    std::vector<float> l(500, 0.5f), r(500, 0.5f);
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    t.process(ch, ch, 500, &flags, 0);
    int processed = 0;
    for (int b = 0; b < 100; ++b) {
        std::fill(l.begin(), l.end(), 0.0f);
        flags = zelPlugin::kProcessInputSilent;
        t.process(ch, ch, 500, &flags, 0);
        if (flags & zelPlugin::kProcessOutputSilent)
            break;
        ++processed;
    }
    EXPECT_EQ(processed, 89); // 44100 samples of tail in blocks of 500
}

// Instant envelopes starting on silence: the peak follower, set from 1 to the 1e-8 floor
// at once, must not round to 0 (a sustain ratio over 0 made the output non-finite).
TEST(Transient, InstantEnvelopesOnSilenceStayFinite)
{
    zqStreamInfo info;
    info.setMaxBlockSize(256);
    Transient t(nullptr, &info);
    for (const std::int32_t row : {Transient::kFastEnv, Transient::kSmooth})
        t.setParameter(row, 0.0f);
    t.setParameter(Transient::kSlowEnv, 1.0f);
    t.setParameter(Transient::kSustain, 1.0f);
    t.prepare(&info);
    std::vector<float> l(256), r(256);
    for (int i = 0; i < 256; ++i)
        l[i] = r[i] = i < 128 ? 0.0f : 0.5f * static_cast<float>(std::sin(0.1 * i));
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    t.process(ch, ch, 256, &flags, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
}
