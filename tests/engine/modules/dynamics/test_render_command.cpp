// Every dynamics module renders audio through the n4-render command with an input file.
#include "dynamics_render.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/dynamics/Compressor.h"
#include "engine/modules/dynamics/DeEsser.h"
#include "engine/modules/dynamics/Dyn3Compressor.h"
#include "engine/modules/dynamics/Gate.h"
#include "engine/modules/dynamics/Maximizer.h"
#include "engine/modules/dynamics/Transient.h"
#include "tools/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(DynamicsRegistry, EveryModuleIsCreatedByItsTypeNameAsAnAudioEffect)
{
    using namespace Zel::N4;
    dyntest::registerTestParts();
    zqStreamInfo info;
    zqDSP patch(nullptr, &info);
    struct Case {
        const char* type;
        bool (*is)(zqDSP*);
    } cases[] = {
        {"Compressor", [](zqDSP* d) { return dynamic_cast<Compressor*>(d) != nullptr; }},
        {"Dyn3Compressor", [](zqDSP* d) { return dynamic_cast<Dyn3Compressor*>(d) != nullptr; }},
        {"Maximizer", [](zqDSP* d) { return dynamic_cast<Maximizer*>(d) != nullptr; }},
        {"Gate", [](zqDSP* d) { return dynamic_cast<Gate*>(d) != nullptr; }},
        {"DeEsser", [](zqDSP* d) { return dynamic_cast<DeEsser*>(d) != nullptr; }},
        {"Transient", [](zqDSP* d) { return dynamic_cast<Transient*>(d) != nullptr; }},
    };
    for (const Case& c : cases) {
        N4ModuleCreation made;
        ASSERT_TRUE(N4ModuleRegistry::instantiate(c.type, &patch, &info, made)) << c.type;
        EXPECT_TRUE(c.is(made.object)) << c.type;
        EXPECT_EQ(made.kind, 4) << c.type;
        EXPECT_EQ(made.receivesMidi, 0) << c.type;
        EXPECT_STREQ(made.typeName, c.type);
        made.object->release();
    }
}

TEST(DynamicsRenderCommand, EveryModuleProcessesTheInputFile)
{
    const fs::path dir = fs::temp_directory_path() / ("torvix_dynamics_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A 0.5 s tone that swells from quiet to loud.
    torvix::host::WavData wav;
    wav.sampleRate = 48000;
    wav.channels = 2;
    wav.format = torvix::host::WavSampleFormat::Float32;
    for (int i = 0; i < 24000; ++i) {
        const float v = static_cast<float>((i / 24000.0) * 0.8 * std::sin(2.0 * M_PI * 330.0 * i / 48000.0));
        wav.samples.push_back(v);
        wav.samples.push_back(-v);
    }
    std::string error;
    const std::string input = (dir / "in.wav").string();
    ASSERT_TRUE(torvix::host::writeWavFile(input, wav, error)) << error;

    const char* types[] = {"Compressor", "Dyn3Compressor", "Maximizer", "Gate", "DeEsser", "Transient"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        const std::string patch = (dir / (std::string(type) + ".xml")).string();
        std::ofstream(patch) << dyntest::patchOf(std::string("<N4Part Type=\"") + type + "\"/>");
        n4render::CommandOptions o;
        o.patch = patch;
        o.input = input;
        o.out = (dir / (std::string(type) + ".wav")).string();
        o.floatOutput = true;
        std::ostringstream out, err;
        ASSERT_EQ(n4render::runCommand(o, out, err), n4render::kCommandOk) << err.str();
        torvix::host::WavData result;
        ASSERT_TRUE(torvix::host::readWavFile(o.out, result, error)) << error;
        float peak = 0.0f;
        for (float v : result.samples)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 4.0f);
    }
    fs::remove_all(dir);
}

} // namespace

// Values outside 0..1 (and NaN) in every row, hot and odd input, blocks of zero frames
// and longer than prepared: every module keeps its output finite and answers unknown
// data codes with nothing.
TEST(DynamicsHostileInput, OutOfRangeValuesAndOddBlocks)
{
    using namespace Zel::N4;
    dyntest::registerTestParts();
    const char* types[] = {"Compressor", "Dyn3Compressor", "Maximizer", "Gate", "DeEsser", "Transient"};
    const float odd[] = {std::nanf(""), -3.0f, 7.0f, 1.0f, 0.0f};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        zqStreamInfo info;
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(128);
        zqDSP patch(nullptr, &info);
        N4ModuleCreation made;
        ASSERT_TRUE(N4ModuleRegistry::instantiate(type, &patch, &info, made));
        zqDSP* m = made.object;
        const int rows = m->getParameterCount(true);
        std::vector<float> l(300), r(300);
        float* ch[2] = {l.data(), r.data()};
        for (float v : odd) {
            for (int i = 0; i < rows; ++i)
                m->setParameter(i, v);
            m->setParameter(rows + 3, v); // beyond the table: ignored
            m->prepare(&info);
            for (int block = 0; block < 6; ++block) {
                const int frames = block == 0 ? 0 : (block == 3 ? 300 : 128);
                for (int i = 0; i < 300; ++i) {
                    l[i] = (i % 7 == 0) ? 1e6f : static_cast<float>(std::sin(0.3 * i)) * (block + 1);
                    r[i] = (i % 11 == 0) ? -1e6f : 0.0f;
                }
                std::uint32_t flags = 0;
                m->process(ch, ch, frames, &flags, 0);
                for (int i = 0; i < frames; ++i) {
                    ASSERT_TRUE(std::isfinite(l[i])) << "value " << v << " block " << block << " frame " << i;
                    ASSERT_TRUE(std::isfinite(r[i])) << "value " << v << " block " << block << " frame " << i;
                }
            }
        }
        std::int32_t size = 9;
        EXPECT_EQ(m->getData('zzzz', &size), nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_FALSE(m->setData('zzzz', nullptr, 0));
        m->release();
    }
}
