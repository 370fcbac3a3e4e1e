// Settings of the dynamics family that used to turn into runaway or non-finite output:
// at low sample rates filters tuned at or above the Nyquist frequency, one-pole and
// state-variable coefficients past their stable range, a table read with a non-finite
// position; at every rate the amp simulator with every row at 1. Each module is run
// directly (the engine's guard would silence a runaway part) on full-scale noise, in
// blocks of several sizes; its peak stays below +24 dBFS. The values are set after the
// module is prepared, so filters glide to their new designs as they do when a host moves them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "framework/zqStreamInfo.h"
#include "tools/n4render/N4Render.h"

namespace {

// Peak of the output of the module for noise of the amplitude (full scale unless given;
// infinity when a sample is not finite).
double peakOf(const char* type, const std::vector<std::pair<const char*, float>>& values, float rate, int block,
              float amplitude = 1.0f)
{
    zqStreamInfo info;
    info.setSampleRate(rate);
    info.setMaxBlockSize(block);
    Zel::N4::N4ModuleCreation made;
    if (!Zel::N4::N4ModuleRegistry::instantiate(type, nullptr, &info, made))
        return -1.0;
    zqDSP* dsp = made.object;
    dsp->prepare(&info);
    for (const auto& v : values)
        dsp->setParameter(dsp->indexOfParameter(v.first, 0), v.second);
    // Eight channels, as the engine hands its parts (a surround module reads five).
    std::vector<std::vector<float>> buffers(8, std::vector<float>(static_cast<std::size_t>(block)));
    float* ch[8];
    for (int c = 0; c < 8; ++c)
        ch[c] = buffers[static_cast<std::size_t>(c)].data();
    std::vector<float>& l = buffers[0];
    std::vector<float>& r = buffers[1];
    std::uint32_t seed = 5;
    double peak = 0.0;
    for (int done = 0; done < static_cast<int>(rate / 2); done += block) {
        for (int i = 0; i < block; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            seed = seed * 1664525u + 1013904223u;
            r[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        std::uint32_t flags = 0;
        dsp->process(ch, ch, block, &flags, 0);
        for (int i = 0; i < block; ++i) {
            if (!std::isfinite(l[i]) || !std::isfinite(r[i])) {
                dsp->release();
                return INFINITY;
            }
            peak = std::max(peak, static_cast<double>(std::max(std::fabs(l[i]), std::fabs(r[i]))));
        }
    }
    dsp->release();
    return peak;
}

TEST(DynamicsBounds, LowRatesKeepFiltersStable)
{
    n4render::registerModules();
    struct Case {
        const char* type;
        std::vector<std::pair<const char*, float>> values;
    } cases[] = {
        {"GraphicEQ", {}},                                    // bands above Nyquist
        {"GraphicEQ", {{"Band16k", 1.0f}, {"Band8k", 0.0f}}}, //
        {"ThreeBandEQ", {{"HighFreq", 1.0f}}},                // 20 kHz high shelf
        {"ThreeBandEQ", {{"LowFreq", 1.0f}, {"LowGain", 0.0f}}},
        {"ThreeBandEQ", {{"MidFreq", 1.0f}, {"MidQ", 1.0f}}},
        {"FuzzWah", {{"ModMode", 1.0f}}},                     // the level detector
        {"FuzzWah", {{"MinFreq", 1.0f}, {"MaxFreq", 1.0f}, {"MinReso", 0.0f}, {"MaxReso", 0.0f}}},
        {"AmpSimulator", {{"MidF", 1.0f}}},                   // the cabinet's sections
        {"AmpSimulator", {{"LowF", 1.0f}, {"LowQ", 0.0f}, {"MidQ", 0.0f}}},
        {"AmpSimulator", {{"MidFreq", 1.0f}, {"Treble", 1.0f}, {"HighF", 1.0f}}},
        {"DiodeClip", {{"OutLP", 1.0f}, {"OutHP", 1.0f}, {"Level", 1.0f}}}, // output filters moved up while it runs
        {"DiodeClip", {{"InHP", 1.0f}, {"EnvRate", 1.0f}, {"OutHP", 1.0f}, {"OutLP", 1.0f}, {"Wide", 1.0f},
                       {"Level", 1.0f}}},
    };
    for (const float rate : {8000.0f, 11025.0f, 22050.0f}) {
        for (const Case& c : cases) {
            for (const int block : {1, 64, 4096}) {
                const double peak = peakOf(c.type, c.values, rate, block);
                std::string settings;
                for (const auto& v : c.values)
                    settings += std::string(" ") + v.first + "=" + std::to_string(v.second);
                EXPECT_LT(peak, 15.85) << c.type << settings << " at " << rate << " Hz, blocks of " << block; // +24 dBFS
                EXPECT_GE(peak, 0.0) << c.type;
            }
        }
    }
}

TEST(DynamicsBounds, AmpSimulatorWithEveryRowAtOne)
{
    n4render::registerModules();
    std::vector<std::pair<const char*, float>> all;
    for (const char* key : {"Drive", "SoftClip", "TopBoost", "Bias", "Feedback", "Bass", "Mid", "MidFreq", "Treble",
                            "Output", "CabModel", "Stereo", "LowF", "LowQ", "MidF", "MidQ", "MidG", "MidShelf", "Comb1",
                            "Comb2", "CombMix", "HighF", "HighQ", "Trim"})
        all.push_back({key, 1.0f});
    for (const float rate : {8000.0f, 44100.0f, 48000.0f, 192000.0f})
        for (const int block : {7, 512})
            EXPECT_LT(peakOf("AmpSimulator", all, rate, block), 15.85) << rate << " Hz, blocks of " << block;
}

// Equalisers' gains stacked on their output gain, and a transient shaper without its
// limit, stay below +24 dBFS for full-scale noise; output levels up to +12 dBFS keep
// their sound (at their defaults the equalisers stay linear for hot noise).
TEST(DynamicsBounds, StackedGainsStayBelowTheCeilingAndHotLevelsPassUntouched)
{
    n4render::registerModules();
    struct Case {
        const char* type;
        std::vector<const char*> keys; // every row at 1
    } cases[] = {
        {"ParametricEQ", {"LowGain", "LowMidGain", "HighMidGain", "HighGain", "Gain", "LowType"}},
        {"SurroundParametricEQ", {"LowGain", "LowMidGain", "HighMidGain", "HighGain", "Gain"}},
        {"GraphicEQ", {"Band31", "Band63", "Band125", "Band250", "Band500", "Band1k", "Band2k", "Band4k", "Band8k",
                       "Band16k", "Output"}},
        {"ThreeBandEQ", {"LowGain", "MidGain", "HighGain", "Output"}},
        {"KillEQ", {"LowGain", "MidGain", "HighGain", "Output"}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<const char*, float>> up;
        for (const char* key : c.keys)
            up.push_back({key, 1.0f});
        for (const float rate : {44100.0f, 96000.0f})
            EXPECT_LT(peakOf(c.type, up, rate, 256), 15.85) << c.type << " at " << rate;
        // Linear at the defaults: +3.5 dBFS noise (output peaks up to about +10 dBFS behind
        // the kill EQ's allpasses) comes out as 0.5 noise does, scaled.
        EXPECT_NEAR(peakOf(c.type, {}, 48000.0f, 256, 1.5f) / 1.5, peakOf(c.type, {}, 48000.0f, 256, 0.5f) / 0.5, 1e-4)
            << c.type;
    }
    // The transient shaper with its "fast" envelope slower than its "slow" one, no limit.
    const std::vector<std::pair<const char*, float>> reversed = {
        {"Sustain", 1.0f}, {"Output", 1.0f}, {"Limit", 0.0f}, {"FastEnv", 1.0f}, {"SlowEnv", 0.0f}, {"Curve", 1.0f}};
    EXPECT_LT(peakOf("Transient", reversed, 96000.0f, 4096), 15.85);
}

} // namespace
