// The convolution rotary speaker with a response table the test writes into a fresh
// folder (a mono float WAV with a sampler loop giving the response length), run through
// the engine from patch XML; and without the table.
#include "engine/core/N4Patch.h"
#include "engine/modules/modulation/ConvolutionRotavox.h"
#include "tests/common/temp_folder.h"
#include "tools/contentgen/AudioFiles.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace Zel::N4;

namespace {

constexpr double kRate = 44100.0;

// Runs the test body inside a fresh folder that holds (or lacks) the response table at
// the module's content path; the working folder is restored afterwards.
class TableFolder {
public:
    TableFolder() : previous_(std::filesystem::current_path())
    {
        std::filesystem::create_directories(folder_.file("tonewheels"));
        std::filesystem::current_path(folder_.path());
    }
    ~TableFolder() { std::filesystem::current_path(previous_); }

    // count responses of length frames each; response k is responseOf(k, j). The loop
    // covers the first loopFrames frames (none when 0).
    template <class F> void write(int length, int count, int loopFrames, F responseOf)
    {
        std::vector<float> v(static_cast<std::size_t>(length) * static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < length; ++j)
                v[static_cast<std::size_t>(k * length + j)] = responseOf(k, j);
        const contentgen::Loop loop{0, loopFrames};
        ASSERT_TRUE(contentgen::writeLoopedWav(ConvolutionRotavox::kContentPath, v, 1, 44100, 32, 60,
                                               loopFrames > 0 ? &loop : nullptr));
    }

private:
    testcommon::TempFolder folder_{"torvix_rotavox"};
    std::filesystem::path previous_;
};

struct Rendered {
    std::vector<float> left, right;
    bool found = false;         // the patch held the module
    bool hadResponses = false;  // its response table was usable
};

// Input: a unit impulse at frame 100 on the left, 0.5 on the right, then silence.
Rendered render(double seconds, float speed = -1.0f, bool impulse = true,
               const char* xml = "<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"ConvolutionRotavox\"/></N4Patch>")
{
    n4render::RenderSettings settings;
    settings.sampleRate = kRate;
    n4render::PatchRenderer r(settings);
    std::string error;
    Rendered out;
    EXPECT_TRUE(r.loadPatchXml(xml, error)) << error;
    if (!r.patch())
        return out;
    auto* module = dynamic_cast<ConvolutionRotavox*>(r.patch()->getPartObject(1));
    out.found = module != nullptr;
    out.hadResponses = module && module->hasResponses();
    if (module && speed >= 0.0f)
        module->setParameter(ConvolutionRotavox::kSpeed, speed);
    n4render::InputAudio input;
    input.channels = 2;
    const int frames = static_cast<int>(seconds * kRate);
    input.samples.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
    if (impulse) {
        input.samples[200] = 1.0f;
        input.samples[201] = 0.5f;
    } else {
        for (int i = 0; i < frames; ++i)
            input.samples[static_cast<std::size_t>(2 * i)] = input.samples[static_cast<std::size_t>(2 * i + 1)] =
                0.3f * static_cast<float>(std::sin(6.283185307 * 200.0 * i / kRate));
    }
    n4render::RenderResult res;
    EXPECT_TRUE(r.render(seconds, {}, &input, res));
    for (std::size_t i = 0; i < res.frames(); ++i) {
        out.left.push_back(res.samples[2 * i]);
        out.right.push_back(res.samples[2 * i + 1]);
    }
    return out;
}

TEST(ConvolutionRotavox, UnitImpulseResponsesAddTheScaledSumDelayed)
{
    TableFolder folder;
    folder.write(64, 4, 64, [](int, int j) { return j == 0 ? 1.0f : 0.0f; });
    const Rendered out = render(0.05);
    // The engine's own output gain, from the input alone.
    const Rendered dry = render(0.05, -1.0f, true, "<N4Patch><N4Part Type=\"RenderInput\"/></N4Patch>");
    ASSERT_EQ(out.left.size(), static_cast<std::size_t>(0.05 * kRate));
    const float g = dry.left[100];
    ASSERT_NEAR(g, 1.0f, 1e-3f);
    // Dry impulse at 100, wet 0.1 x (1 + 0.5) 63 samples later, on both channels; the
    // rest holds only the tiny positive input noise (at most 1e-6).
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        const float wet = i == 163 ? 0.15f : 0.0f;
        ASSERT_NEAR(out.left[i], dry.left[i] + g * wet, 1.5e-6f) << i;
        ASSERT_NEAR(out.right[i], dry.right[i] + g * wet, 1.5e-6f) << i;
        ASSERT_GE(out.left[i] - dry.left[i] - g * wet, -1e-9f) << i;
    }
}

TEST(ConvolutionRotavox, ResponseTableShapes)
{
    struct Case {
        const char* what;
        int length, count, loop;
        bool usable;
        int expectLength, expectCount;
    };
    const Case cases[] = {
        {"64-frame loop over four responses", 64, 4, 64, true, 64, 4},
        {"loop of the whole 1024-frame file", 1024, 1, 1024, true, 1024, 1},
        {"trailing frames beyond a whole response are ignored", 100, 3, 100, true, 100, 3},
        {"no loop: no content", 64, 4, 0, false, 0, 0},
        {"a loop longer than the history: no content", 2048, 1, 2048, false, 0, 0},
    };
    for (const auto& k : cases) {
        TableFolder folder;
        folder.write(k.length, k.count, k.loop, [](int, int j) { return j == 0 ? 1.0f : 0.0f; });
        n4render::PatchRenderer r;
        std::string error;
        ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"ConvolutionRotavox\"/></N4Patch>", error)) << error;
        auto* m = dynamic_cast<ConvolutionRotavox*>(r.patch()->getPartObject(0));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hasResponses(), k.usable) << k.what;
        EXPECT_EQ(m->responseLength(), k.expectLength) << k.what;
        EXPECT_EQ(m->responseCount(), k.expectCount) << k.what;
    }
}

TEST(ConvolutionRotavox, WithoutTheFileTheBlockIsUnchanged)
{
    TableFolder folder; // empty: the content path does not exist
    const Rendered out = render(0.25, -1.0f, false);
    const Rendered dry = render(0.25, -1.0f, false, "<N4Patch><N4Part Type=\"RenderInput\"/></N4Patch>");
    ASSERT_TRUE(out.found);
    EXPECT_FALSE(out.hadResponses);
    ASSERT_EQ(out.left.size(), dry.left.size());
    EXPECT_EQ(out.left, dry.left);
    EXPECT_EQ(out.right, dry.right);
}

TEST(ConvolutionRotavox, SpeedStepsThroughTheTable)
{
    // Response k is an impulse of height k + 1: the wet level names the response in use.
    TableFolder folder;
    folder.write(16, 8, 16, [](int k, int j) { return j == 0 ? static_cast<float>(k + 1) : 0.0f; });
    n4render::RenderSettings settings;
    settings.sampleRate = kRate;
    settings.blockSize = 441;
    struct Case {
        float speed;
        float responsesPerSecond; // (C + 1) x 10 x speed^2
    };
    for (const Case k : {Case{1.0f, 90.0f}, Case{0.5f, 22.5f}, Case{0.0f, 0.0f}}) {
        n4render::PatchRenderer r(settings);
        std::string error;
        ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"ConvolutionRotavox\"/></N4Patch>", error));
        auto* m = dynamic_cast<ConvolutionRotavox*>(r.patch()->getPartObject(1));
        ASSERT_NE(m, nullptr);
        m->setParameter(ConvolutionRotavox::kSpeed, k.speed);
        EXPECT_NEAR(m->speed() * kRate, k.responsesPerSecond, 1e-3f);
        // A steady DC input of 0.5 per channel: the wet part is 0.1 x 1 x (k + 1).
        n4render::InputAudio input;
        input.channels = 2;
        input.samples.assign(static_cast<std::size_t>(kRate) * 2, 0.5f);
        n4render::RenderResult res;
        ASSERT_TRUE(r.render(0.1, {}, &input, res));
        const float travelled = k.responsesPerSecond * 0.1f;
        const float expected = std::fmod(travelled, 8.0f);
        EXPECT_NEAR(m->position(), expected, 0.01f) << k.speed;
        const float last = res.samples[res.samples.size() - 2];
        const int response = static_cast<int>(std::round((last - 0.5f) / 0.1f)) - 1;
        EXPECT_EQ(response, static_cast<int>(m->position())) << k.speed;
    }
}

// Values of widely spread sizes and both signs: a sum taken in another order than tap
// after tap would round differently.
std::vector<float> spreadValues(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        const float mantissa = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        x = std::ldexp(mantissa, static_cast<int>(seed % 24u) - 12);
    }
    return v;
}

// Passes of outputs sharing a response, vector lanes and all, give each output exactly
// the sum the rotating history gives: the history written downwards, tap 0 meeting the
// oldest value and tap j the value of j - 1 samples ago, taps summed in order.
TEST(ConvolutionRotavox, PassesSumLikeTheRotatingHistory)
{
    for (int L : {1, 2, 5, 31, 64, 1000, 1024}) {
        const std::vector<float> h = spreadValues(static_cast<std::size_t>(L), 7u + static_cast<std::uint32_t>(L));
        const int before = L + 45, n = ConvolutionRotavox::kChunk;
        const std::vector<float> x = spreadValues(static_cast<std::size_t>(before + n), 99u);
        // The rotating history, sample by sample.
        std::vector<float> history(static_cast<std::size_t>(L), 0.0f), expected;
        int write = 0;
        for (int t = 0; t < before + n; ++t) {
            history[static_cast<std::size_t>(write)] = x[static_cast<std::size_t>(t)];
            if (--write < 0)
                write = L - 1;
            float y = 0.0f;
            for (int j = 0; j < L; ++j)
                y += history[static_cast<std::size_t>((write + j) % L)] * h[static_cast<std::size_t>(j)];
            if (t >= before)
                expected.push_back(y);
        }
        // The pass: the L - 1 inputs before it, then its own.
        std::vector<float> line(x.begin() + before - (L - 1), x.end());
        for (const auto& range : {std::pair<int, int>{0, n}, {3, 40}, {0, 33}, {5, 6}, {100, 231}}) {
            std::vector<float> out(static_cast<std::size_t>(n), -1.0f);
            ConvolutionRotavox::convolve(line.data(), h.data(), L, range.first, range.second, out.data());
            for (int i = range.first; i < range.second; ++i)
                ASSERT_EQ(out[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)])
                    << "L " << L << ", output " << i << " of " << range.first << ".." << range.second;
        }
    }
}

// The module rendered in blocks of any size, with the response changing inside them,
// gives the output of rendering it one frame at a time.
TEST(ConvolutionRotavox, BlockSizesDoNotChangeTheOutput)
{
    TableFolder folder;
    const std::vector<float> table = spreadValues(300 * 6, 5u);
    folder.write(300, 6, 300, [&](int k, int j) { return table[static_cast<std::size_t>(k * 300 + j)] * 0.01f; });
    auto run = [](bool single) {
        n4render::PatchRenderer r;
        std::string error;
        EXPECT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"ConvolutionRotavox\"/></N4Patch>", error)) << error;
        auto* m = dynamic_cast<ConvolutionRotavox*>(r.patch()->getPartObject(0));
        std::vector<float> all;
        if (!m || !m->hasResponses())
            return all;
        m->setParameter(ConvolutionRotavox::kSpeed, 1.0f); // a new response every 70 frames or so
        const std::vector<float> input = spreadValues(6000, 3u);
        std::vector<float> inL(1024), inR(1024), outL(1024), outR(1024);
        std::uint32_t seed = 11;
        for (std::size_t at = 0; at < input.size();) {
            seed = seed * 1664525u + 1013904223u;
            const std::size_t n = std::min<std::size_t>(single ? 1 : 1 + (seed >> 8) % 1024, input.size() - at);
            for (std::size_t i = 0; i < n; ++i) {
                inL[i] = input[at + i];
                inR[i] = 0.5f * input[at + i];
                outL[i] = outR[i] = 0.0f;
            }
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {outL.data(), outR.data()};
            std::uint32_t flags = 0;
            m->process(ins, outs, static_cast<std::int32_t>(n), &flags, 0);
            all.insert(all.end(), outL.begin(), outL.begin() + static_cast<long>(n));
            at += n;
        }
        return all;
    };
    const std::vector<float> one = run(true), any = run(false);
    ASSERT_EQ(one.size(), 6000u);
    ASSERT_EQ(any.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i)
        ASSERT_EQ(any[i], one[i]) << i;
}

} // namespace
