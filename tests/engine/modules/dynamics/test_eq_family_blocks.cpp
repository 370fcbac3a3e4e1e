// Every module of the EQ family under hostile calls: blocks longer than the prepared
// maximum (no buffer is sized by it, so none may be overrun), offsets into longer
// buffers, parameters at their extremes and indices outside the table, unknown data
// codes, and silent input: outputs stay finite and the silent flag is honoured.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "framework/zqStreamInfo.h"
#include "tests/engine/modules/dynamics/eq_render_support.h"

using namespace Zel::N4;

namespace {

TEST(EqFamily, LongBlocksOffsetsAndOutOfRangeValues)
{
    n4render::registerModules();
    const char* types[] = {"ParametricEQ", "SurroundParametricEQ", "ThreeBandEQ", "GraphicEQ",
                           "KillEQ",       "Enhancer",             "AmpSimulator"};
    for (const char* type : types) {
        zqStreamInfo info;
        info.setSampleRate(44100.0f);
        info.setMaxBlockSize(64);
        N4ModuleCreation made;
        ASSERT_TRUE(N4ModuleRegistry::instantiate(type, nullptr, &info, made)) << type;
        zqDSP* dsp = made.object;
        dsp->prepare(&info);
        const int count = dsp->getParameterCount(true);
        for (int i = 0; i < count; ++i)
            dsp->setParameter(i, (i % 3 == 0) ? 1.0f : (i % 3 == 1 ? 0.0f : 0.93f)); // the extremes
        dsp->setParameter(count, 0.5f);
        dsp->setParameter(-1, 0.5f);
        std::int32_t size = 5;
        EXPECT_EQ(dsp->getData(0x7fff, &size), nullptr) << type;
        EXPECT_EQ(size, 0) << type;
        const int frames = 4096, offset = 100;
        std::vector<std::vector<float>> buffers(8, std::vector<float>(frames + offset + 16));
        float* ch[8];
        for (int c = 0; c < 8; ++c) {
            for (std::size_t i = 0; i < buffers[c].size(); ++i)
                buffers[c][i] = 0.5f * static_cast<float>(std::sin(0.37 * static_cast<double>(i * (c + 1))));
            ch[c] = buffers[c].data();
        }
        for (int round = 0; round < 4; ++round) {
            std::uint32_t flags = round == 3 ? zelPlugin::kProcessInputSilent : 0u;
            dsp->process(ch, ch, frames, &flags, offset);
            dsp->process(ch, ch, 1, &flags, offset); // a one-sample block too
        }
        for (int c = 0; c < 8; ++c) {
            for (int i = 0; i < frames + offset + 16; ++i)
                ASSERT_TRUE(std::isfinite(buffers[c][i])) << type << " channel " << c << " sample " << i;
            // The guard samples after the block are untouched.
            for (int i = frames + offset + 1; i < frames + offset + 16; ++i)
                ASSERT_EQ(buffers[c][i], 0.5f * static_cast<float>(std::sin(0.37 * static_cast<double>(i * (c + 1)))))
                    << type << " channel " << c;
        }
        // Long silence: every module ends up flagging its output silent.
        std::uint32_t flags = 0;
        for (int k = 0; k < 400; ++k) {
            flags = zelPlugin::kProcessInputSilent;
            dsp->process(ch, ch, 64, &flags, 0);
        }
        EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent) << type;
        dsp->release();
    }
}

} // namespace

#include "engine/modules/dynamics/KillEQ.h"
#include "engine/modules/dynamics/ThreeBandEQ.h"

namespace {

// The glides step once per sample by (target - current) x ramp step, a step computed for
// blocks up to the prepared maximum. A longer block used to carry the value past its
// target (three times the distance for 4096 samples after a 64-sample preparation) and
// could leave a filter unstable; now it ends the glide at the target.
TEST(EqFamily, GlidesInLongBlocksStopAtTheirTargets)
{
    zqStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setMaxBlockSize(64);
    ThreeBandEQ three(nullptr, &info);
    three.prepare(&info);
    KillEQ kill(nullptr, &info);
    kill.prepare(&info);
    const float before = three.current(ThreeBandEQ::kMidFactor);
    three.setParameter(ThreeBandEQ::kMidGain, 1.0f);
    kill.setParameter(KillEQ::kMidGain, 1.0f);
    std::vector<float> l(4096, 0.1f), r(4096, -0.1f);
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = 0;
    three.process(ch, ch, 4096, &flags, 0);
    kill.process(ch, ch, 4096, &flags, 0);
    const float target = three.target(ThreeBandEQ::kMidFactor);
    EXPECT_GT(target, before);
    EXPECT_NEAR(three.current(ThreeBandEQ::kMidFactor), target, 1e-4f * target);
    EXPECT_NEAR(kill.currentGain(KillEQ::kMidBand), kill.targetGain(KillEQ::kMidBand), 1e-3f);
    for (float v : l)
        ASSERT_TRUE(std::isfinite(v));
    // In blocks of the prepared size the gain sets off along its raised-cosine ramp (50 ms):
    // after 64 samples it has gone (1 - cos(pi 64 / 2205)) / 2 of the way, no corner.
    kill.setParameter(KillEQ::kMidGain, 0.5f);
    const float start = kill.currentGain(KillEQ::kMidBand);
    const float goal = kill.targetGain(KillEQ::kMidBand);
    kill.process(ch, ch, 64, &flags, 0);
    const float share = 0.5f * (1.0f - std::cos(3.14159265f * 64.0f / 2205.0f));
    EXPECT_NEAR(kill.currentGain(KillEQ::kMidBand) - start, (goal - start) * share, 1e-5f);
}

} // namespace
