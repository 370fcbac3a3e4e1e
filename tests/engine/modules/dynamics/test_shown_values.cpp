// Shown values that tell what acts: for each row of the table, the text a setting shows
// is read back as a number, and the action is measured from audio rendered through the
// engine: bit depth from the quantiser's step, times from gain curves, gains from level
// ratios, frequencies from the filters' responses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "tests/engine/modules/dynamics/eq_render_support.h"

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 48000.0;

Channels constantThen(std::size_t first, float a, std::size_t second, float b)
{
    std::vector<float> x(first, a);
    x.insert(x.end(), second, b);
    return {x, x};
}

// The gain of the patch's own output stage.
double patchGain()
{
    const Channels out = eqtest::render("", constantThen(256, 0.5f, 0, 0.0f), kRate);
    return out[0][128] / 0.5;
}

// The row of a type's table with the key (its parameter type), from an instance prepared
// at the rate. The instance is kept to the end of the run: a module may own the types of
// its rows.
const zqParameterType* rowType(const char* type, const char* key, double rate = kRate)
{
    n4render::registerModules();
    struct Kept {
        zqStreamInfo info;
        zqDSP* dsp = nullptr;
        ~Kept()
        {
            if (dsp)
                dsp->release();
        }
    };
    static std::vector<std::unique_ptr<Kept>> kept;
    kept.push_back(std::make_unique<Kept>());
    zqStreamInfo& info = kept.back()->info;
    info.setSampleRate(static_cast<float>(rate));
    info.setMaxBlockSize(512);
    Zel::N4::N4ModuleCreation made;
    if (!Zel::N4::N4ModuleRegistry::instantiate(type, nullptr, &info, made))
        return nullptr;
    kept.back()->dsp = made.object;
    made.object->prepare(&info);
    const zqParameterType* t = nullptr;
    for (int i = 0; i < made.object->getParameterCount(true); ++i)
        if (std::string(made.object->getParameterInfo(i)->key) == key)
            t = made.object->getParameterInfo(i)->type;
    return t;
}

std::string partWith(const char* type, std::vector<std::pair<std::string, std::string>> values, const char* key, float x)
{
    values.push_back({key, eqtest::num(x)});
    return eqtest::part(type, values);
}

// Bits of the quantiser: a slow full-scale ramp, the quantiser's step from the jumps of
// the output (the DC tracker behind the quantiser moves by about one ramp slope per
// sample), bits = log2(2 / step).
double decimatorBits(float x, double shown)
{
    const double slope = std::pow(2.0, 1.0 - shown) / 40.0;
    const std::size_t n = static_cast<std::size_t>(std::min(1.8 / slope, 40000.0));
    std::vector<float> ramp(n + 2000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(-0.9 + slope * static_cast<double>(i < 2000 ? 0 : i - 2000));
    const Channels out = eqtest::render(partWith("Decimator", {}, "BitDepth", x), {ramp, ramp}, kRate);
    double sum = 0.0;
    int jumps = 0;
    for (std::size_t i = 2001; i < out[0].size(); ++i) {
        const double d = out[0][i] - out[0][i - 1];
        if (d > 3.0 * slope) {
            sum += d + slope;
            ++jumps;
        }
    }
    return jumps > 2 ? std::log2(2.0 / (sum / jumps)) : 0.0;
}

// Bits of the quantiser from its noise: a quiet sine (within 40 steps of the grid's
// offset, so every sample truncates the same way) rendered at the depth and at the top
// depth (24 bit), the same path otherwise; the difference is the quantiser's error, of
// power step^2 / 12 for a plain grid, bits = log2(2 / step).
double decimatorNoiseBits(float x, const std::vector<std::pair<std::string, std::string>>& settings, double rate)
{
    const double levels = std::exp(15.942 * x * x);
    const double amplitude = std::min(0.5, 40.0 / levels);
    const std::size_t n = 24000, from = 4000;
    std::vector<float> sine(n);
    for (std::size_t i = 0; i < n; ++i)
        sine[i] = static_cast<float>(amplitude * std::sin(2.0 * eqtest::kPi * 437.0 * static_cast<double>(i) / rate));
    const Channels coarse = eqtest::render(partWith("Decimator", settings, "BitDepth", x), {sine, sine}, rate);
    const Channels fine = eqtest::render(partWith("Decimator", settings, "BitDepth", 1.0f), {sine, sine}, rate);
    double power = 0.0;
    for (std::size_t i = from; i < n; ++i)
        power += (coarse[0][i] - fine[0][i]) * (coarse[0][i] - fine[0][i]);
    return std::log2(2.0 / std::sqrt(12.0 * power / static_cast<double>(n - from)));
}

// Release time constant in seconds: a burst pulls the gain down, then the gain recovers
// on a quiet level; the time until the gain's distance to 1 has fallen by e.
double maximizerRelease(float x)
{
    const std::size_t burst = 4800;
    const Channels out = eqtest::render(
        partWith("Maximizer", {{"Threshold", "1"}, {"Ceiling", "1"}, {"LookAhead", "0"}}, "Release", x),
        constantThen(burst, 0.8f, static_cast<std::size_t>(3.0 * kRate), 0.1f), kRate);
    const double full = 0.2 * out[0][burst - 100]; // gain 1 on the quiet level (the burst sits at the ceiling)
    const std::size_t start = burst + 64;          // past the delay and the peak's decay
    const double d0 = 1.0 - out[0][start] / full;
    for (std::size_t i = start; i < out[0].size(); ++i)
        if (1.0 - out[0][i] / full <= d0 / std::exp(1.0))
            return static_cast<double>(i - start) / kRate;
    return 1e9;
}

// Side-signal attenuation (dB) of the LF Mono filter at a frequency, against 2 kHz.
double sideAttenuation(float x, double hz)
{
    const double rate = 8000.0; // long, slow sines
    auto side = [&](double f) {
        const std::size_t n = static_cast<std::size_t>(rate * std::max(6.0, 8.0 / f));
        Channels in(2, std::vector<float>(n));
        for (std::size_t i = 0; i < n; ++i) {
            in[0][i] = 0.1f * static_cast<float>(std::sin(2.0 * eqtest::kPi * f * static_cast<double>(i) / rate));
            in[1][i] = -in[0][i];
        }
        const Channels out = eqtest::render(partWith("Maximizer", {{"Threshold", "1"}}, "LowMono", x), in, rate);
        const std::size_t whole = static_cast<std::size_t>(std::round(4.0 / f * rate)); // four cycles
        double c = 0.0, s = 0.0;
        for (std::size_t i = n - whole; i < n; ++i) {
            const double w = 2.0 * eqtest::kPi * f * static_cast<double>(i) / rate;
            c += out[0][i] * std::cos(w);
            s += out[0][i] * std::sin(w);
        }
        return 2.0 * std::sqrt(c * c + s * s) / static_cast<double>(whole);
    };
    return eqtest::dB(side(hz) / side(2000.0));
}

// Gain in dB of a steady quiet level (below the threshold: only the make-up acts).
double dyn3MakeUp(float x)
{
    const Channels out = eqtest::render(
        partWith("Dyn3Compressor", {{"Threshold", "0"}, {"Knee", "0"}}, "Output", x), constantThen(24000, 0.01f, 0, 0), kRate);
    return eqtest::dB(out[0][20000] / 0.01 / patchGain());
}

// The gate's gain on the first sample of a step from silence: 1 - exp(-1 / (t sr)) for
// an attack time t, 1 for an attack that acts at once.
double gateFirstGain(float x)
{
    const Channels out =
        eqtest::render(partWith("Gate", {}, "Attack", x), constantThen(4800, 0.0f, 4800, 0.5f), kRate);
    return out[0][4800] / 0.5 / patchGain();
}

// Output gain in dB against the same render at full output.
double saturationOutput(float x)
{
    std::vector<float> sine(9600);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const Channels a = eqtest::render(partWith("SaturationFilter", {}, "OutputGain", x), {sine, sine}, kRate);
    const Channels b = eqtest::render(partWith("SaturationFilter", {}, "OutputGain", 1.0f), {sine, sine}, kRate);
    double sa = 0.0, sb = 0.0;
    for (std::size_t i = 4800; i < sine.size(); ++i) {
        sa += a[0][i] * a[0][i];
        sb += b[0][i] * b[0][i];
    }
    return 10.0 * std::log10(sa / sb);
}

// The de-esser's high band (heard with Key Listen on) at a frequency, in dB.
double deEsserHighBand(float x, double hz, double rate = kRate)
{
    const auto m = eqtest::measure(partWith("DeEsser", {{"Mode", "1"}}, "Freq", x), {hz}, rate,
                                   static_cast<std::size_t>(rate));
    return eqtest::dB(std::abs(m.left[0]));
}

TEST(ShownValues, EachTextTellsWhatActs)
{
    struct Row {
        const char* type;
        const char* key;
        const char* unit; // the base unit the text is read in
        std::vector<float> values;
        double tolerance;
        // How far the action measured for the value x is from what its text, read as
        // `shown`, says (0 when they agree).
        std::function<double(float x, double shown)> deviation;
    } rows[] = {
        {"Decimator", "BitDepth", "bit", {0.3f, 0.5f, 0.7f}, 0.1,
         [](float x, double shown) { return decimatorBits(x, shown) - shown; }},
        {"Maximizer", "Release", "s", {0.2f, 0.5f, 0.8f}, 0.03, // relative
         [](float x, double shown) { return maximizerRelease(x) / shown - 1.0; }},
        // The side filter's attenuation at its shown frequency is the same wherever it sits.
        {"Maximizer", "LowMono", "Hz", {0.0f, 0.2f}, 0.5,
         [](float x, double shown) { return sideAttenuation(x, shown) - sideAttenuation(0.5f, 100.0); }},
        {"Dyn3Compressor", "Output", "dB", {0.0f, 0.25f, 0.5f, 1.0f}, 0.1,
         [](float x, double shown) { return dyn3MakeUp(x) - shown; }},
        {"Gate", "Attack", "s", {0.0f, 0.3f, 0.5f}, 0.005,
         [](float x, double shown) {
             const double expected = shown > 0.0 ? 1.0 - std::exp(-1.0 / (shown * kRate)) : 1.0;
             return gateFirstGain(x) - expected;
         }},
        {"SaturationFilter", "OutputGain", "dB", {0.25f, 0.5f, 0.75f}, 0.06,
         [](float x, double shown) { return saturationOutput(x) - shown; }},
        // The split: the high band is 3 dB down at the shown frequency.
        {"DeEsser", "Freq", "Hz", {0.2f, 0.5f, 0.8f}, 0.2,
         [](float x, double shown) { return deEsserHighBand(x, shown) + 3.0103; }},
    };
    for (const Row& r : rows) {
        const zqParameterType* type = rowType(r.type, r.key);
        ASSERT_NE(type, nullptr) << r.type << " " << r.key;
        for (const float x : r.values) {
            const double shown = eqtest::shown(type, x).in(r.unit);
            EXPECT_NEAR(r.deviation(x, shown), 0.0, r.tolerance) << r.type << " " << r.key << " at " << x << " shows " << shown;
        }
    }
}

// The decimator's Bit Depth tells the depth that acts in both paths: with Anti-Alias on,
// the band-limited steps and the post filter change the quantiser's noise (by -0.5 to
// +0.25 bit with the Sample Rate and Post settings), and the text follows, at 44.1, 48
// and 96 kHz.
TEST(ShownValues, DecimatorBitDepthInBothPaths)
{
    using Settings = std::vector<std::pair<std::string, std::string>>;
    const Settings cases[] = {
        {},
        {{"AntiAlias", "1"}},
        {{"AntiAlias", "1"}, {"SampleRate", "0.6"}, {"PostFilter", "0"}},
    };
    n4render::registerModules();
    const float x = 0.7f;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Settings& settings : cases) {
            zqStreamInfo info;
            info.setSampleRate(static_cast<float>(rate));
            info.setMaxBlockSize(512);
            Zel::N4::N4ModuleCreation made;
            ASSERT_TRUE(Zel::N4::N4ModuleRegistry::instantiate("Decimator", nullptr, &info, made));
            zqDSP* d = made.object;
            d->prepare(&info);
            std::string name;
            for (const auto& v : settings) {
                const int index = d->indexOfParameter(v.first.c_str(), 0);
                d->setParameter(index, static_cast<float>(std::atof(v.second.c_str())));
                name += " " + v.first + "=" + v.second;
            }
            const double shown = eqtest::shown(d->getParameterInfo(d->indexOfParameter("BitDepth", 0))->type, x).in("bit");
            d->release();
            EXPECT_NEAR(decimatorNoiseBits(x, settings, rate), shown, 0.12) << rate << " Hz," << name;
        }
    }
}

// The de-esser's Tune at every rate: its text is the split that acts, also where the
// split is held below the Nyquist frequency (at 22.05 kHz the top of the range, 12 kHz,
// splits at 0.9 of the Nyquist frequency).
TEST(ShownValues, DeEsserTuneShowsTheSplitAtEveryRate)
{
    for (const double rate : {22050.0, 44100.0, 96000.0}) {
        const zqParameterType* type = rowType("DeEsser", "Freq", rate);
        ASSERT_NE(type, nullptr);
        for (const float x : {0.5f, 0.9f, 1.0f}) {
            const double shown = eqtest::shown(type, x).in("Hz");
            ASSERT_LT(shown, rate / 2) << "at " << x << ", " << rate << " Hz";
            EXPECT_NEAR(deEsserHighBand(x, shown, rate), -3.0103, 0.2) << "at " << x << ", " << rate << " Hz: shows " << shown;
        }
    }
}

} // namespace
