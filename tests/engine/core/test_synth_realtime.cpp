// The synth base allocates nothing while it plays: notes (more than its voice cap, so
// voices are stolen), pedals, controllers, pitch states and a matrix full of stateful
// operations, with every C++ allocation counted during the engine's blocks and MIDI.
// Sanitizer builds bring their own allocator; there the test is left out.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include "synth_probe.h"

#include "engine/core/N4Patch.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/counting_allocator.h"

TEST(SynthBaseRealtime, PlayingAllocatesNothing)
{
    synthprobe::SynthProbe::registerModule();
    n4render::RenderSettings settings;
    settings.blockSize = 128;
    n4render::PatchRenderer renderer(settings);
    std::string rows = "<MaxPoly>6</MaxPoly><KeyPoly>2</KeyPoly><GlideMode>On</GlideMode>";
    const char* ops[] = {"S&amp;H", "Drift", "Fade In", "Lag", "Smooth", "Peak Hold", "X-Fade", "Quantize"};
    const char* dests[] = {"Pitch", "Cutoff", "Amp", "Pan", "Amp Attack", "LFO 3 Rate", "Bus A", "Delay"};
    for (int r = 0; r < 8; ++r) {
        const std::string n = std::to_string(r + 1);
        rows += "<ModSource" + n + ">LFO 3</ModSource" + n + "><ModModifier" + n + ">" + ops[r] + "</ModModifier" + n +
                "><ModDest" + n + ">" + dests[r] + "</ModDest" + n + "><ModDepth" + n + ">0.6</ModDepth" + n + ">";
    }
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"BaseSynthProbe\">" + rows + "</N4Part></N4Patch>", error))
        << error;
    auto* probe = dynamic_cast<synthprobe::SynthProbe*>(renderer.patch()->getPartObject(0));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->matrix.usedRows, 8);
    EXPECT_EQ(probe->matrix.rows[0].modifier, Zel::N4::kModOpSampleHold);
    EXPECT_EQ(probe->matrix.rows[7].modifier, Zel::N4::kModOpQuantize);

    std::vector<float> buffers[2] = {std::vector<float>(128), std::vector<float>(128)};
    std::vector<float> inputs[2] = {std::vector<float>(128), std::vector<float>(128)};
    float* out[2] = {buffers[0].data(), buffers[1].data()};
    float* in[2] = {inputs[0].data(), inputs[1].data()};
    renderer.renderBlock(in, out, 128); // the first block sets the engine up

    // The counter sees allocations made while it counts.
    t_counting = true;
    ::operator delete(::operator new(16));
    t_counting = false;
    ASSERT_EQ(g_allocations.load(), 1);

    g_allocations = 0;
    t_counting = true;
    for (int step = 0; step < 200; ++step) {
        const std::uint8_t key = static_cast<std::uint8_t>(48 + (step * 5) % 24);
        const std::uint8_t on[3] = {0x90, key, static_cast<std::uint8_t>(20 + step % 100)};
        const std::uint8_t off[3] = {0x80, static_cast<std::uint8_t>(48 + (step * 7) % 24), 64};
        const std::uint8_t pedal[3] = {0xB0, static_cast<std::uint8_t>(step % 3 ? 64 : 66), static_cast<std::uint8_t>(step % 2 ? 127 : 0)};
        const std::uint8_t wheel[3] = {0xB0, 1, static_cast<std::uint8_t>(step % 128)};
        const std::uint8_t bend[3] = {0xE0, 0, static_cast<std::uint8_t>(step % 128)};
        for (const std::uint8_t* m : {on, off, pedal, wheel, bend})
            renderer.sendMidi(m);
        renderer.renderBlock(in, out, 128);
    }
    t_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(probe->started, 50);
}
#endif
