#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "engine/modules/N4Modules.h"
#include "framework/N4ObserverChain.h"
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Zel::N4;

namespace {

// The fields of the patch's part record that the registry fills, plus a marker.
struct Record {
    zqDSP* object = nullptr;
    const char* typeName = "untouched";
    std::uint32_t kind = 99;
    std::uint8_t receivesMidi = 7;
    std::uint8_t secondFlag = 7;
    std::uint8_t readsNoteExtension = 7;
    ~Record()
    {
        if (object)
            object->release();
    }
};

bool untouched(const Record& r)
{
    return !r.object && std::strcmp(r.typeName, "untouched") == 0 && r.kind == 99 && r.receivesMidi == 7 &&
           r.secondFlag == 7 && r.readsNoteExtension == 7;
}

TEST(ModuleRegistry, BuiltinTableOrderAndKinds)
{
    int count = 0;
    const N4ModuleType* types = N4ModuleRegistry::builtinTypes(&count);
    ASSERT_EQ(count, 123);
    int perKind[5] = {};
    for (int i = 0; i < count; ++i) {
        ASSERT_GE(types[i].kind, 0);
        ASSERT_LE(types[i].kind, 4);
        ++perKind[types[i].kind];
        for (int j = 0; j < i; ++j)
            ASSERT_STRNE(types[i].name, types[j].name);
    }
    EXPECT_EQ(perKind[MidiGroup], 9);
    EXPECT_EQ(perKind[MidiProcessor], 17);
    EXPECT_EQ(perKind[Instrument], 18);
    EXPECT_EQ(perKind[MidiDrivenEffect], 2);
    EXPECT_EQ(perKind[AudioEffect], 77);

    struct Position { int index; const char* name; int kind; } positions[] = {
        {0, "N4Part", 4},        {16, "VocalSynth", 0},    {17, "DrumSynth", 2}, {18, "BasslineMKII", 2},
        {19, "AmpSimulator", 3}, {45, "Harmonizer", 3},    {58, "SafetyLimiter", 4},
        {76, "TuningReference", 2}, {97, "HalfTime", 4},   {98, "AlternationControl", 0},
        {100, "Arpeggiator", 1}, {106, "FilterGroup", 0},  {122, "PolyArp", 1},
    };
    for (const Position& p : positions) {
        EXPECT_STREQ(types[p.index].name, p.name) << p.index;
        EXPECT_EQ(types[p.index].kind, p.kind) << p.name;
    }
    EXPECT_NE(types[0].factory, nullptr); // the plain part is always available
}

// Counts the notices that a part is gone.
class GoneWatch : public zqObserver {
public:
    void notify(zqDSP*, int type, int, float, void*, int) override
    {
        if (type == kSourceDestroyed)
            ++gone;
    }
    int gone = 0;
};

TEST(ModuleRegistry, EveryBuiltinPartIsDeletedWhenReleased)
{
    // A module whose own member function hides the part's release() would never be
    // deleted: its memory leaks with every part a patch drops.
    provideEngineModules();
    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(256);
    zqDSP parent(nullptr, &info);
    int count = 0;
    const N4ModuleType* types = N4ModuleRegistry::builtinTypes(&count);
    int made = 0;
    for (int i = 0; i < count; ++i) {
        Record r;
        N4ModuleRegistry::create(r, types[i].name, &parent, &info);
        if (!r.object)
            continue;
        ++made;
        GoneWatch watch;
        r.object->ensureObserverChain()->add(&watch);
        r.object->release();
        r.object = nullptr;
        EXPECT_EQ(watch.gone, 1) << types[i].name;
    }
    EXPECT_EQ(made, count);
}

TEST(ModuleRegistry, PlainPartIsAnAudioEffectThatTakesNoMidi)
{
    zqStreamInfo info;
    zqDSP parent(nullptr, &info);
    Record r;
    N4ModuleRegistry::create(r, "N4Part", &parent, &info);
    ASSERT_NE(r.object, nullptr);
    EXPECT_STREQ(r.typeName, "N4Part");
    EXPECT_EQ(r.kind, static_cast<std::uint32_t>(AudioEffect));
    EXPECT_EQ(r.receivesMidi, 0);
    EXPECT_EQ(r.secondFlag, 0);
    EXPECT_EQ(r.object->getOwner(), &parent);
    EXPECT_EQ(r.object->getParameterCount(true), 0);
    EXPECT_TRUE(N4ModuleRegistry::builtinsRegistered());
}

TEST(ModuleRegistry, NamesAreCaseSensitiveAndUnknownNamesLeaveTheRecord)
{
    for (const char* name : {"n4part", "N4PART", "NoSuchModule", "", static_cast<const char*>(nullptr)}) {
        Record r;
        N4ModuleRegistry::create(r, name, nullptr, nullptr);
        EXPECT_TRUE(untouched(r)) << (name ? name : "(null)");
    }
    EXPECT_EQ(N4ModuleRegistry::kindOf("n4part"), -1);
    EXPECT_FALSE(N4ModuleRegistry::provideBuiltin("NotAModule", &N4Part::create));
}

// --- the order of registrations, in a fresh process ---------------------------------

int g_productCalls = 0;
int g_delayCalls = 0;
std::string g_lines;

zqDSP* productSynth(zqDSP* parent, zqStreamInfo* info)
{
    ++g_productCalls;
    return new N4Part(parent, info);
}
zqDSP* productDelay(zqDSP* parent, zqStreamInfo* info)
{
    ++g_delayCalls;
    return new N4Part(parent, info);
}

#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            std::exit(1);                                                \
        }                                                                \
    } while (0)

void registrationScenario()
{
    plat::setDebugOutputHook([](const char* text, void*) { g_lines += text; }, nullptr);
    CHECK(!N4ModuleRegistry::builtinsRegistered());

    // The product's types come first, one of them under a built-in name.
    N4ModuleRegistry::registerModule("TorvixTubeSynth", &productSynth, Instrument);
    N4ModuleRegistry::registerModule("TorvixTubeSynth", &productDelay, AudioEffect); // ignored
    N4ModuleRegistry::registerModule("Delay", &productDelay, AudioEffect);
    // A module family supplies its built-in.
    CHECK(N4ModuleRegistry::provideBuiltin("SafetyLimiter", &N4Part::create));

    {
        Record r; // the first create registers the built-ins
        N4ModuleRegistry::create(r, "SafetyLimiter", nullptr, nullptr);
        CHECK(N4ModuleRegistry::builtinsRegistered());
        CHECK(r.object && r.kind == AudioEffect && r.receivesMidi == 0 && r.secondFlag == 0);
    }
    {
        Record r;
        const std::string callersName = "TorvixTubeSynth";
        N4ModuleRegistry::create(r, callersName.c_str(), nullptr, nullptr);
        CHECK(r.object && g_productCalls == 1);
        CHECK(r.kind == Instrument && r.receivesMidi == 1 && r.secondFlag == 0);
        CHECK(r.typeName != callersName.c_str() && std::strcmp(r.typeName, "TorvixTubeSynth") == 0);
    }
    {
        Record r; // the product's Delay replaced the built-in
        N4ModuleRegistry::create(r, "Delay", nullptr, nullptr);
        CHECK(r.object && g_delayCalls == 1);
    }
    {
        // After the first create a product cannot replace a built-in any more.
        N4ModuleRegistry::registerModule("Gate", &productDelay, MidiProcessor);
        CHECK(N4ModuleRegistry::kindOf("Gate") == AudioEffect);
        CHECK(!N4ModuleRegistry::isAvailable("Gate"));
    }
    {
        // A known built-in whose module is not there: nothing, with a debug line.
        Record r;
        g_lines.clear();
        N4ModuleRegistry::create(r, "Arpeggiator", nullptr, nullptr);
        CHECK(untouched(r));
        CHECK(g_lines.find("Arpeggiator") != std::string::npos);
        // Supplied later, it becomes available under its own kind.
        CHECK(N4ModuleRegistry::provideBuiltin("Arpeggiator", &N4Part::create));
        N4ModuleRegistry::create(r, "Arpeggiator", nullptr, nullptr);
        CHECK(r.object && r.kind == MidiProcessor && r.receivesMidi == 1 && r.secondFlag == 1);
    }
    {
        // A built-in supplied after registration does not displace a product's entry.
        CHECK(N4ModuleRegistry::provideBuiltin("Delay", &N4Part::create));
        Record r;
        N4ModuleRegistry::create(r, "Delay", nullptr, nullptr);
        CHECK(g_delayCalls == 2);
    }
    {
        Record r;
        N4ModuleRegistry::create(r, "safetylimiter", nullptr, nullptr);
        CHECK(untouched(r));
    }
    std::exit(0);
}

TEST(ModuleRegistryDeathTest, ProductTypesFirstThenLazyBuiltinsFirstRegistrationWins)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no registrations yet
    EXPECT_EXIT(registrationScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
