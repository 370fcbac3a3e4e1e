// The bass synthesizers, the electric piano and the live-input instrument under values
// outside 0..1 (NaN among them): rendered straight from the module, so that nothing
// between it and the test hides a non-finite sample, they sound again once every value
// is back at its default, without a new prepare.
#include <cmath>
#include <string>

#include "instrument_render.h"
#include "mono_bass_helpers.h"

TEST(ClassicInstrumentsHostile, RecoverFromOutOfRangeValues)
{
    const float odd[] = {std::nanf(""), -3.0f, 7.0f, INFINITY, -INFINITY};
    for (const char* type : {"VintageBassline", "BasslineMKII", "ElectricPianoModel", "AudioInputSynth"}) {
        SCOPED_TRACE(type);
        insttest::Player player(44100.0, 256);
        ASSERT_TRUE(player.load(type));
        zqDSP* d = player.renderer().patch()->getPartObject(0);
        ASSERT_NE(d, nullptr);
        const int n = d->getParameterCount(true);
        for (float v : odd) {
            for (int i = 0; i < n; ++i)
                d->setParameter(i, v);
            for (int key : {0, 30, 60, 127}) {
                const Zel::N4::N4Event on = Zel::N4::N4Event::noteOn(static_cast<std::uint8_t>(key), 127, 1.0f);
                d->midiEvent(&on);
            }
            monotest::renderBlock(d, 256);
            const Zel::N4::N4Event allOff = monotest::raw(0xB0, 123, 0);
            d->midiEvent(&allOff);
            monotest::renderBlock(d, 256);
        }
        for (int i = 0; i < n; ++i)
            d->setParameter(i, d->getParameterInfo(i)->defaultValue);
        if (std::string(type) == "AudioInputSynth")
            d->setParameter(3, 1.0f); // noise as its input
        for (int i = 0; i < 40; ++i)
            monotest::renderBlock(d, 256);
        const Zel::N4::N4Event on = Zel::N4::N4Event::noteOn(60, 100, 1.0f);
        d->midiEvent(&on);
        double sum = 0.0;
        for (int b = 0; b < 20; ++b) {
            const monotest::Block block = monotest::renderBlock(d, 256);
            for (std::size_t i = 0; i < block.left.size(); ++i) {
                ASSERT_TRUE(std::isfinite(block.left[i]) && std::isfinite(block.right[i])) << b << " " << i;
                sum += block.left[i] * block.left[i] + block.right[i] * block.right[i];
            }
        }
        EXPECT_GT(sum, 1e-6);
    }
}
