// The instruments allocate nothing while they play: notes beyond their voice caps (so
// voices are stolen and killed), pedals, controllers, all-notes-off, bends and transport
// jumps, with every C++ allocation counted during the engine's blocks and MIDI.
// Sanitizer builds bring their own allocator; there the test is left out.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/core/N4Instance.h"
#include "engine/modules/instruments/AnaloguePoly.h"
#include "instrument_render.h"
#include "sample_files.h"

#include "engine/counting_allocator.h"

TEST(InstrumentsRealtime, PlayingAllocatesNothing)
{
    insttest::SampleFolder folder;
    const std::string sample = folder.sine("loop.wav", 220.0, 0.5, 48000, true);
    struct Case { const char* type; std::string children; };
    const Case cases[] = {
        {"Sampler", "<Content>" + sample + "</Content><MaxPoly>4</MaxPoly>"},
        {"SuperAnalog", "<MaxPoly>4</MaxPoly>"},
        {"AnaloguePoly", ""},
        {"VintageBassline", ""},
        {"BasslineMKII", ""},
        {"ElectricPianoModel", "<MaxPoly>4</MaxPoly>"},
        {"AudioInputSynth", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        insttest::Player player(48000.0, 128);
        ASSERT_TRUE(player.load(c.type, c.children));
        zqDSP* part = player.renderer().patch()->getPartObject(0);
        if (std::string(c.type) == "AnaloguePoly") {
            part->setParameter(Zel::N4::AnaloguePoly::kPolyphony, 3.0f / 7.0f); // 4 voices
            part->setParameter(Zel::N4::AnaloguePoly::kOsc1Quad, 1.0f);
            part->setParameter(Zel::N4::AnaloguePoly::kModLfoMode, 0.5f);
        }
        std::vector<float> buffers[2] = {std::vector<float>(128), std::vector<float>(128)};
        float* out[2] = {buffers[0].data(), buffers[1].data()};
        player.renderer().renderBlock(nullptr, out, 128); // the first block sets the engine up

        g_allocations = 0;
        t_counting = true;
        for (int step = 0; step < 150; ++step) {
            const std::uint8_t key = static_cast<std::uint8_t>(40 + (step * 5) % 36);
            const std::uint8_t on[3] = {0x90, key, static_cast<std::uint8_t>(20 + step % 100)};
            const std::uint8_t off[3] = {0x80, static_cast<std::uint8_t>(40 + (step * 7) % 36), 64};
            const std::uint8_t pedal[3] = {0xB0, 64, static_cast<std::uint8_t>(step % 2 ? 127 : 0)};
            const std::uint8_t bend[3] = {0xE0, 0, static_cast<std::uint8_t>(step % 128)};
            const std::uint8_t allOff[3] = {0xB0, static_cast<std::uint8_t>(step % 2 ? 123 : 121), 0};
            for (const std::uint8_t* m : {on, off, pedal, bend})
                player.renderer().sendMidi(m);
            if (step % 37 == 0)
                player.renderer().sendMidi(allOff);
            if (step % 41 == 0)
                part->transport(4u, 0.0);
            player.renderer().renderBlock(nullptr, out, 128);
        }
        t_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
}
#endif
