// The instruments of the voice-pool family and the organ and scratch player are
// registered as instruments under their type names and build from patch XML.
#include <string>

#include "engine/core/N4ModuleRegistry.h"
#include "instrument_render.h"

using namespace Zel::N4;

TEST(InstrumentTypes, RegisteredAsInstruments)
{
    const char* names[] = {"VocalCords", "FMSynth", "TestSynth", "TonewheelOrgan", "PhysicalModel", "Scratcher"};
    for (const char* name : names) {
        insttest::Player player;
        ASSERT_TRUE(player.load(name)) << name; // the engine supplies its modules
        EXPECT_TRUE(N4ModuleRegistry::isAvailable(name)) << name;
        EXPECT_EQ(N4ModuleRegistry::kindOf(name), 2) << name;
        zqDSP* part = player.part<zqDSP>();
        ASSERT_NE(part, nullptr) << name;
        player.play({60}, 0.1, 0.2);
        EXPECT_EQ(player.nonFinite(), 0) << name;
    }
}
