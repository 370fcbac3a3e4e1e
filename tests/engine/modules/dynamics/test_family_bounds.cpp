// Settings of the dynamics family that used to turn into runaway or non-finite output:
// at low sample rates filters tuned at or above the Nyquist frequency, one-pole and
// state-variable coefficients past their stable range, a table read with a non-finite
// position; at every rate the amp simulator with every row at 1. Each module is run
// directly (the engine's guard would silence a runaway part) on full-scale noise, in
// blocks of several sizes; its peak stays below +24 dBFS.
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

// Peak of the output of the module for full-scale noise (infinity when a sample is not
// finite).
double peakOf(const char* type, const std::vector<std::pair<const char*, float>>& values, float rate, int block)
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
    std::vector<float> l(static_cast<std::size_t>(block)), r(l);
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t seed = 5;
    double peak = 0.0;
    for (int done = 0; done < static_cast<int>(rate / 2); done += block) {
        for (int i = 0; i < block; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            seed = seed * 1664525u + 1013904223u;
            r[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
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

} // namespace
