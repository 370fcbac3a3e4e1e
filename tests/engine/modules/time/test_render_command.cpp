// Every delay and the chorus through the n4-render command: a patch file with the
// audio input in front of the module, an impulse as the input WAV file, the echo in
// the rendered WAV file.
#include "tools/WavFile.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(RenderCommand, EveryModuleProcessesTheInputFile)
{
    struct Case {
        const char* type;
        const char* params;
        double lo, hi; // seconds after the input impulse where the first echo peaks
    } cases[] = {
        {"Delay", "<Mix>1</Mix>", 0.49, 0.51},                  // "4" at 120 bpm
        {"DynamicDelay", "<Mix>1</Mix><EnvMix>0.5</EnvMix>", 0.49, 0.51},
        {"FinalDelay", "<Mix>1</Mix>", 0.37, 0.38},             // "8D"
        {"TorvixDelay", "<Mix>1</Mix>", 0.37, 0.38},            // "8D"
        {"TapeDelay", "<Mix>1</Mix><Flutter>0</Flutter>", 0.248, 0.256}, // tap 4 at the full 251 ms
        {"Chorus", "<Mix>1</Mix>", 0.0059, 0.0077},             // Delay 6 ms + up to 1.5 ms
        {"MultiTapDelay", "<Mix>1</Mix><Feedback>0</Feedback><Tap2>0</Tap2><Tap5>0</Tap5>", 0.249, 0.251}, // tap 1
        {"MultiTapSurround", "<Mix>1</Mix><Feedback>0</Feedback><Tap2>0</Tap2><Tap5>0</Tap5>", 0.249, 0.251},
        {"FilterTapDelay",
         "<Sync>0</Sync><MasterDelay>0.683647</MasterDelay><Feedback>0</Feedback><Mix>1</Mix><Tap1>0</Tap1>"
         "<Tap2Filter>Off</Tap2Filter><Tap3>0</Tap3><Tap4>0</Tap4><Tap5>0</Tap5><Tap6>0</Tap6><Tap7>0</Tap7><Tap8>0</Tap8>",
         0.249, 0.251},                                          // tap 2 at a quarter of 1 s
        {"GrainCloud", "<Mix>1</Mix><Delay>0.5</Delay><Length>0.25</Length>", 0.94, 1.06}, // grains 1 s back
        {"DiffusorDelayMKII", "<Mix>1</Mix><Diffusion>0</Diffusion>", 0.186, 0.19}, // "1/16D"
        {"DiffuserDelay", "<Mix>1</Mix><Diffusion>0</Diffusion>", 0.186, 0.19},
        {"Stutter", "", 0.024, 0.101},                          // steps 2 to 5 replay the cycle start
    };
    const std::string dir = ::testing::TempDir();
    torvix::host::WavData in;
    in.sampleRate = 44100;
    in.channels = 2;
    in.format = torvix::host::WavSampleFormat::Float32;
    in.samples.assign(2 * 44100, 0.0f);
    const std::size_t at = 11025;
    in.samples[2 * at] = in.samples[2 * at + 1] = 0.5f;
    std::string error;
    ASSERT_TRUE(torvix::host::writeWavFile(dir + "impulse.wav", in, error)) << error;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string patch = dir + c.type + ".xml";
        std::ofstream(patch) << "<N4Patch><N4Part Type=\"AudioInput\"/><N4Part Type=\"" << c.type << "\">" << c.params
                             << "</N4Part></N4Patch>";
        n4render::CommandOptions o;
        ASSERT_TRUE(n4render::parseCommandLine({"--patch", patch, "--input", dir + "impulse.wav", "--rate", "44100",
                                                "--seconds", "2.5", "--float", "--out", dir + c.type + ".wav"},
                                               o, error))
            << error;
        std::ostringstream report, problems;
        ASSERT_EQ(n4render::runCommand(o, report, problems), n4render::kCommandOk) << problems.str();
        torvix::host::WavData out;
        ASSERT_TRUE(torvix::host::readWavFile(dir + c.type + ".wav", out, error)) << error;
        ASSERT_EQ(out.channels, 2);
        std::size_t best = at + 1;
        float peak = 0.0f;
        for (std::size_t f = at + 1; f < out.frames(); ++f) {
            const float v = std::fabs(out.samples[2 * f]) + std::fabs(out.samples[2 * f + 1]);
            ASSERT_TRUE(std::isfinite(v));
            if (v > peak) {
                peak = v;
                best = f;
            }
        }
        const double seconds = static_cast<double>(best - at) / 44100.0;
        EXPECT_GT(peak, 0.02f);
        EXPECT_GE(seconds, c.lo);
        EXPECT_LE(seconds, c.hi);
    }
}

// n4-render starts the transport with its first block, as a host does on Play: a hit 0 or
// 20 ms into the input file, behind the renderer's input part or the engine's own, echoes
// through Delay and DynamicDelay at the level of the hit, at small and large blocks.
TEST(RenderCommand, HitsRightAfterLoadingEchoInFull)
{
    const std::string dir = ::testing::TempDir();
    std::string error;
    for (const char* feed : {"RenderInput", "AudioInput"})
        for (const char* type : {"Delay", "DynamicDelay"})
            for (const char* block : {"512", "4096"})
                for (const double hit : {0.0, 0.02}) {
                    SCOPED_TRACE(std::string(feed) + " " + type + " in blocks of " + block + ", a hit at " +
                                 std::to_string(hit) + " s");
                    torvix::host::WavData in;
                    in.sampleRate = 44100;
                    in.channels = 2;
                    in.format = torvix::host::WavSampleFormat::Float32;
                    in.samples.assign(2 * 22050, 0.0f);
                    const auto at = static_cast<std::size_t>(hit * 44100.0);
                    in.samples[2 * at] = in.samples[2 * at + 1] = 0.5f;
                    const std::string input = dir + "early_hit.wav";
                    ASSERT_TRUE(torvix::host::writeWavFile(input, in, error)) << error;
                    const std::string patch = dir + "early_hit.xml";
                    std::ofstream(patch) << "<N4Patch><N4Part Type=\"" << feed << "\"/><N4Part Type=\"" << type
                                         << "\"><Mix>1</Mix></N4Part></N4Patch>";
                    n4render::CommandOptions o;
                    ASSERT_TRUE(n4render::parseCommandLine({"--patch", patch, "--input", input, "--rate", "44100",
                                                            "--block", block, "--seconds", "0.8", "--float", "--out",
                                                            dir + "early_hit_out.wav"},
                                                           o, error))
                        << error;
                    std::ostringstream report, problems;
                    ASSERT_EQ(n4render::runCommand(o, report, problems), n4render::kCommandOk) << problems.str();
                    torvix::host::WavData out;
                    ASSERT_TRUE(torvix::host::readWavFile(dir + "early_hit_out.wav", out, error)) << error;
                    ASSERT_EQ(out.channels, 2);
                    // The first echo, one beat ("4" at 120 bpm) after the hit.
                    float echo = 0.0f;
                    for (std::size_t f = at + 21600; f < at + 22500 && f < out.frames(); ++f)
                        echo = std::max(echo, std::fabs(out.samples[2 * f]));
                    EXPECT_GT(echo, 0.45f);
                    EXPECT_LT(echo, 0.55f);
                }
}

} // namespace
