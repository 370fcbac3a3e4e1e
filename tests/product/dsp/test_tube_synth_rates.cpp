// The tube synth across sample rates: every oscillator range and shape, notes over the
// keyboard, filters wide open and resonant, from the lowest rate a host may ask for
// (1234.5678 Hz) up to 384 kHz. No voice may turn non-finite (the fault guard would
// silence it and the note would be lost) and the output stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tube_synth_rig.h"

using namespace tubetest;

namespace {

struct RateCase {
    float range;    // both oscillators' range row (0 Wide / Lo .. 1 2')
    float shape1;   // oscillator 1 shape row
    float shape2;   // oscillator 2 shape row
    float ampShape; // amplifier shape row (its tube stage is heard only above 0)
};

TEST(TubeSynthRates, EveryRangeAndShapeStaysFiniteAtEveryRate)
{
    const float rates[] = {1234.5678f, 8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
    // ranges paired (Wide/Lo, 32', 16', 8', 4', 2'); shapes: triangle/noise, saw, square,
    // narrowest pulse, and mixed pairs
    std::vector<RateCase> cases;
    const float shapes[][2] = {{0.0f, 0.0f}, {1.0f / 3.0f, 1.0f / 3.0f}, {2.0f / 3.0f, 2.0f / 3.0f}, {1.0f, 1.0f},
                               {0.0f, 1.0f}, {1.0f, 0.15f}};
    for (int r = 0; r < 6; ++r)
        for (const auto& s : shapes)
            cases.push_back({static_cast<float>(r) / 5.0f, s[0], s[1], (r & 1) ? 0.0f : 0.7f});

    for (float sr : rates) {
        for (const RateCase& c : cases) {
            SynthRig rig(sr, 256);
            rig.set(V::kOsc1Range, c.range);
            rig.set(V::kOsc2Range, c.range);
            rig.set(V::kOsc1Fine, 1.0f); // the highest pitch of the range
            rig.set(V::kOsc2Fine, 1.0f);
            rig.set(V::kOsc1Shape, c.shape1);
            rig.set(V::kOsc2Shape, c.shape2);
            rig.set(V::kMixOsc2, 1.0f);
            rig.set(V::kHpfCutoff, 0.0f);
            rig.set(V::kLpfCutoff, 1.0f);
            rig.set(V::kHpfReso, 0.9f);
            rig.set(V::kLpfReso, 0.9f);
            rig.set(V::kHpfKey, 1.0f);
            rig.set(V::kLpfKey, 1.0f);
            rig.set(V::kAmpShape, c.ampShape);
            const int frames = static_cast<int>(sr * 0.05f) + 256;
            for (int key = 36; key <= 96; key += 6) {
                rig.note(key, 127);
                const std::vector<float> out = rig.render(frames);
                rig.off(key);
                float peak = 0.0f;
                for (float x : out) {
                    ASSERT_TRUE(std::isfinite(x)) << sr << " Hz, key " << key << ", range " << c.range;
                    peak = std::max(peak, std::fabs(x));
                }
                ASSERT_LT(peak, 20.0f) << sr << " Hz, key " << key << ", range " << c.range << ", shapes "
                                       << c.shape1 << "/" << c.shape2;
                ASSERT_EQ(rig.synth->voicesSilencedForFaults(), 0)
                    << sr << " Hz, key " << key << ", range " << c.range << ", shapes " << c.shape1 << "/"
                    << c.shape2;
            }
        }
    }
}

} // namespace
