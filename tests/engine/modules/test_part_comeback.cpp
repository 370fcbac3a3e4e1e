// Every effect type's part comes back from a prepare with nothing of the sound before it:
// unmuted after the patch prepared it (it went off), and after the host reactivated the
// engine, behind both kinds of input part (the measure and the sequence are in
// ParameterClickRig.h). The types are the registry's own effect types, so a new type is
// heard as soon as it is supplied.
#include "ParameterClickRig.h"

using namespace clicktest;
using namespace clicktest::comeback;

namespace {

// Settings under which a type is heard besides its defaults.
const std::vector<TypeCase> kBases = {
    // No surface noise or pops: they are random, and a pop of one render in the stretch
    // the step is measured over is no step of the other.
    {"Vinyl", "<Noise>0</Noise><Pops>0</Pops>"},
};

const std::vector<RunsOn> kRunsOn = {
    {"VocalDoubler", "its voices' pitch and delay wander draw from its own random generator, which runs on"},
};

TEST(PartComeback, UnmutedAfterItsPrepareAsIfItNeverPlayed)
{
    const std::vector<std::string> types = effectTypes();
    const std::vector<Row> rows = runTable(types, {PreparedBy::Mute}, kBases);
    expectComesBackClean(rows, kRunsOn);
}

TEST(PartComeback, ReactivatedAsIfItNeverPlayed)
{
    const std::vector<std::string> types = effectTypes();
    const std::vector<Row> rows = runTable(types, {PreparedBy::Reactivation}, kBases);
    expectComesBackClean(rows, kRunsOn);
}

} // namespace
