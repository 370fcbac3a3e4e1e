// Every registered instrument type over every key at velocity 127, at sample rates from
// 8 to 384 kHz and blocks of 1 to 4096 frames, with its rows at their defaults, all at 0
// and all at 1: no render hangs (a watchdog ends the program when one does), no sample
// is non-finite and none rises above +24 dBFS. Types that play content get generated
// content: a wheel file for the organ, a sample for the others. (The drum synthesizer's
// sweep, which needs its noise library, is with its own tests.)
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "framework/zqParameterInfo.h"
#include "instrument_sweep.h"
#include "sample_files.h"
#include "tests/common/watchdog.h"
#include "wheel_file.h"

using namespace Zel::N4;

namespace {

// 10 ms of full-scale noise, then a sine at middle C fading over some 30 ms: something
// to pluck, play, loop and stretch.
std::string writeSample(insttest::SampleFolder& folder)
{
    const int rate = 44100;
    std::vector<std::int16_t> v(static_cast<std::size_t>(rate / 4));
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = i < static_cast<std::size_t>(rate / 100)
                   ? static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768)
                   : static_cast<std::int16_t>(std::lround(29000.0 * std::exp(-static_cast<double>(i) / (0.03 * rate)) *
                                                           std::sin(2.0 * 3.14159265358979 * 261.63 * i / rate)));
    }
    return folder.write16("content.wav", v, 1, rate);
}

std::vector<std::string> instrumentTypes()
{
    n4render::registerModules();
    int count = 0;
    const N4ModuleType* types = N4ModuleRegistry::builtinTypes(&count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        if (types[i].kind == 2 && types[i].factory && std::string(types[i].name) != "DrumSynth")
            names.push_back(types[i].name);
    return names;
}

} // namespace

TEST(InstrumentSweep, EveryTypeKeyRateBlockAndExtremeStaysFiniteAndBounded)
{
    insttest::SampleFolder folder;
    const std::string sample = writeSample(folder);
    const std::string wheels = insttest::WheelFile::make().write(folder, "organ.wheels");
    const std::vector<std::string> types = instrumentTypes();
    ASSERT_GE(types.size(), 15u);
    // Each rate with its own block size, so every size is met without the full product.
    const struct { double rate; int block; } streams[] = {
        {8000.0, 1}, {44100.0, 512}, {48000.0, 7}, {96000.0, 64}, {192000.0, 7}, {384000.0, 4096}};
    testcommon::Watchdog watchdog(20.0);
    for (const std::string& type : types) {
        const std::string& content = type == "TonewheelOrgan" ? wheels : sample;
        auto setUp = [&](zqDSP* part, insttest::Player& player) {
            for (int i = 0; i < part->getParameterCount(true); ++i) {
                const zqParameterInfo* info = part->getParameterInfo(i);
                if (info && info->kind == kParameterKindText && info->key && std::string(info->key) == "Content")
                    part->setData(i, content.c_str(), static_cast<std::int32_t>(content.size() + 1));
            }
            player.idle();
        };
        for (const auto& stream : streams)
            for (insttest::SweepRows rows :
                 {insttest::SweepRows::Defaults, insttest::SweepRows::AllZero, insttest::SweepRows::AllOne}) {
                const std::string label = type + " at " + std::to_string(static_cast<int>(stream.rate)) + " Hz, blocks of " +
                                          std::to_string(stream.block) + ", " + insttest::sweepRowsName(rows);
                SCOPED_TRACE(label);
                watchdog.next(label);
                const insttest::SweepOutcome o = insttest::sweepEveryKey(type, stream.rate, stream.block, rows, setUp);
                EXPECT_EQ(o.nonFinite, 0);
                EXPECT_EQ(o.silencedBlocks, 0);
                EXPECT_LE(o.peak, insttest::kSweepCeiling);
            }
    }
}
