// Every modulation effect at sample rates from 1 kHz to 192 kHz and with every
// parameter at either end or out of range: lengths and intervals derived from the rate
// never reach zero, filters stay stable, and the output stays finite and bounded.
#include "engine/modules/modulation/Ensemble.h"
#include "engine/modules/modulation/Flanger.h"
#include "engine/modules/modulation/MultiChorus.h"
#include "engine/modules/modulation/Phaser.h"
#include "engine/modules/modulation/RotarySpeaker.h"
#include "engine/modules/modulation/VintageChorus.h"
#include "engine/modules/modulation/VintageFlanger.h"
#include "engine/modules/modulation/VintagePhaser.h"

#include "effect_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Zel::N4;

namespace {

template <class T> struct ModulationRates : ::testing::Test {};
using Modules = ::testing::Types<Flanger, Phaser, MultiChorus, VintageChorus, Ensemble, VintageFlanger, VintagePhaser,
                                 RotarySpeaker>;
TYPED_TEST_SUITE(ModulationRates, Modules);

TYPED_TEST(ModulationRates, ExtremeRatesAndSettingsStayBounded)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float rate : {1000.0f, 8000.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f}) {
        for (int pattern = 0; pattern < 5; ++pattern) {
            effectrig::EffectRig<TypeParam> rig(rate, 256);
            const int count = rig.effect->getParameterCount(true);
            const float hostile[] = {NAN, INFINITY, -INFINITY, 5.0f, -3.0f};
            for (int i = 0; i < count; ++i) // all low, all high, alternating both ways, out of range
                rig.effect->setParameter(i, pattern == 4 ? hostile[i % 5]
                                                         : pattern < 2 ? static_cast<float>(pattern)
                                                                       : static_cast<float>((i + pattern) % 2));
            rig.effect->prepare(&rig.info);
            const int frames = static_cast<int>(rate * 0.5f);
            std::vector<float> l(static_cast<std::size_t>(frames)), r(l.size());
            for (std::size_t i = 0; i < l.size(); ++i) {
                l[i] = 0.5f * d(rng);
                r[i] = 0.5f * d(rng);
            }
            const auto out = rig.run(l, r);
            float worst = 0.0f;
            for (std::size_t i = 0; i < out.first.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out.first[i]) && std::isfinite(out.second[i])) << rate << " " << pattern;
                worst = std::max({worst, std::fabs(out.first[i]), std::fabs(out.second[i])});
            }
            EXPECT_LT(worst, 50.0f) << rate << " " << pattern;
        }
    }
}

} // namespace
