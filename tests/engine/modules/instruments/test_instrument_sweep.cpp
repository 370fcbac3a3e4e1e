// Every registered instrument type over every key at velocity 127, at sample rates from
// 8 to 384 kHz and blocks of 1 to 4096 frames, with its rows at their defaults, all at 0
// and all at 1: no render hangs (a watchdog ends the program when one does), no sample
// is non-finite and none rises above +24 dBFS. Types that play content get generated
// content: a wheel file for the organ, a sample for the others. (The drum synthesizer's
// sweep, which needs its noise library, is with its own tests.) And every type releases
// its notes on controllers 120 and 123.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4PartList.h"
#include "engine/core/N4Patch.h"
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

void setContent(zqDSP* part, const std::string& content)
{
    for (int i = 0; i < part->getParameterCount(true); ++i) {
        const zqParameterInfo* info = part->getParameterInfo(i);
        if (info && info->kind == kParameterKindText && info->key && std::string(info->key) == "Content")
            part->setData(i, content.c_str(), static_cast<std::int32_t>(content.size() + 1));
    }
}

} // namespace

TEST(InstrumentSweep, EveryTypeReleasesItsNotesOnAllSoundOffAndAllNotesOff)
{
    // A sequencer that stops sends All Notes Off (controller 123) or All Sound Off (120):
    // PhysicalModel ignored 123, the electric piano 120 and FMSynth both, and their notes
    // rang on. Two held notes of every type that plays notes (on a looped sample where it
    // plays one, over input audio for the live-input instrument, whose Thru is shut), then
    // the controller: a second later all is quiet. The preview player and the tuning
    // reference play no notes.
    insttest::SampleFolder folder;
    const std::string sample = folder.sine("held.wav", 261.63, 4.0, 44100, true);
    const std::string wheels = insttest::WheelFile::make().write(folder, "organ.wheels");
    const double rate = 48000.0;
    n4render::InputAudio input;
    input.channels = 2;
    for (int i = 0; i < static_cast<int>(2.0 * rate); ++i) {
        const auto v = static_cast<float>(0.3 * std::sin(2.0 * 3.14159265358979 * 220.0 * i / rate));
        input.samples.push_back(v);
        input.samples.push_back(v);
    }
    for (const std::string& type : instrumentTypes()) {
        if (type == "Preview" || type == "TuningReference")
            continue;
        for (const std::uint8_t controller : {std::uint8_t(120), std::uint8_t(123)}) {
            SCOPED_TRACE(type + ", controller " + std::to_string(controller));
            insttest::Player player(rate, 256);
            ASSERT_TRUE(player.load(type, type == "AudioInputSynth" ? "<Thru>0</Thru>" : ""));
            setContent(player.part<zqDSP>(), type == "TonewheelOrgan" ? wheels : sample);
            player.idle();
            // Key 48 plays the slice player's first slice, key 60 a scratch pattern.
            const std::vector<n4render::TimedMidi> events = {
                {0.0, {0x90, 48, 100}}, {0.0, {0x90, 60, 100}}, {0.4, {0xB0, controller, 0}}};
            n4render::RenderResult out;
            player.renderer().render(1.6, events, &input, out);
            auto level = [&](double from, double to) {
                double sum = 0.0;
                const auto a = static_cast<std::size_t>(from * rate) * 2, b = static_cast<std::size_t>(to * rate) * 2;
                for (std::size_t i = a; i < b && i < out.samples.size(); ++i)
                    sum += static_cast<double>(out.samples[i]) * out.samples[i];
                return std::sqrt(sum / static_cast<double>(b - a));
            };
            const double held = level(0.2, 0.4);
            EXPECT_GT(held, 1e-3) << "the held notes sound";
            EXPECT_LT(level(1.4, 1.6), held * 1e-3) << "the notes go on after the controller";
        }
    }
}

TEST(InstrumentSweep, AMutedTypeGivesItsVoicesBackBeforeTheIdleWorkResetsIt)
{
    // A muted part fades out and then is reset by the idle work on the editor's thread,
    // while the audio thread plays the other parts from the patch's voice list: its voices
    // go back on the audio thread as it stops, so that the reset finds none to unlink.
    insttest::SampleFolder folder;
    const std::string sample = folder.sine("held.wav", 261.63, 4.0, 44100, true);
    const std::string wheels = insttest::WheelFile::make().write(folder, "organ.wheels");
    int typesWithVoices = 0;
    for (const std::string& type : instrumentTypes()) {
        SCOPED_TRACE(type);
        insttest::Player player(48000.0, 256);
        ASSERT_TRUE(player.load(type));
        setContent(player.part<zqDSP>(), type == "TonewheelOrgan" ? wheels : sample);
        player.idle();
        n4render::PatchRenderer& renderer = player.renderer();
        N4Patch* patch = renderer.patch();
        std::vector<float> buffer[2];
        float* channels[2];
        for (int c = 0; c < 2; ++c) {
            buffer[c].assign(256, 0.0f);
            channels[c] = buffer[c].data();
        }
        const std::uint8_t on[2][3] = {{0x90, 48, 100}, {0x90, 60, 100}};
        renderer.sendMidi(on[0]);
        renderer.sendMidi(on[1]);
        for (int b = 0; b < 4; ++b)
            renderer.renderBlock(channels, channels, 256);
        if (patch->voiceCount == 0)
            continue; // plays without the patch's voices
        ++typesWithVoices;
        patch->setPartParameterAt(0, 'mute', 1.0f);
        for (int b = 0; b < 100 && patch->getPartRecord(0)->runState != kRunOff; ++b)
            renderer.renderBlock(channels, channels, 256);
        ASSERT_EQ(patch->getPartRecord(0)->runState, kRunOff);
        EXPECT_EQ(patch->voiceCount, 0);
        EXPECT_EQ(patch->voiceList, nullptr);
        player.idle(); // the reset, with nothing left to free
        EXPECT_EQ(patch->voiceCount, 0);
    }
    EXPECT_GE(typesWithVoices, 5);
}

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
            setContent(part, content);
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
