#pragma once
// The process-wide table that maps a module type name to its factory and its part kind.
// The engine's built-in types are registered the first time a part is created; a
// product registers its own types before that. The first registration of a name wins.
//
// Built-in modules are supplied by code, never by static initialisers (a static link
// drops object files that nothing references): each module family has one function
// that calls provideBuiltin for its modules, and provideEngineModules
// (engine/modules/N4Modules.h) calls them all. The plug-in, the tools, the tests and
// the benches call that once before they build an engine. A built-in name whose module
// has not been supplied answers null (the record stays as the caller prepared it) with
// a debug line.
//
// Instruments name the size of their voice object when they are registered; the
// largest of those is the size of every voice slot (N4VoiceManager::setVoiceSize).
//
// An instrument that reads the extension of an extended note (type 0x60) itself says so
// with kTraitReadsNoteExtension; every other instrument is handed such a note as the
// plain note it carries (N4MidiPart::deliver).
#include <cstddef>
#include <cstdint>
#include <vector>

class zqDSP;
class zqStreamInfo;

namespace Zel {
namespace N4 {

// Builds one part: (the DSP node that will own it, the patch's stream information).
using N4ModuleFactory = zqDSP* (*)(zqDSP* parent, zqStreamInfo* streamInfo);

// Bits of N4ModuleType::traits.
enum N4ModuleTrait : std::uint32_t {
    kTraitReadsNoteExtension = 1u, // takes type-0x60 notes with their extension as they are
};

struct N4ModuleType {
    const char* name;        // the caller's constant string (never copied)
    N4ModuleFactory factory; // null: a built-in whose module is not available
    std::int32_t kind;       // N4PartKind 0..4
    std::uint32_t traits = 0; // N4ModuleTrait bits
};

// A row whose default a module changed. Patch documents leave out the rows that stand at
// their default, so a document written before the change (version 1.0, see
// N4Patch::kDocumentVersion) that leaves the row out meant this former value.
struct N4FormerDefault {
    const char* key;
    float value;
};

// What a successful create hands to the caller's part record.
struct N4ModuleCreation {
    zqDSP* object = nullptr;
    const char* typeName = nullptr; // the registry's string
    std::int32_t kind = 0;
    std::uint8_t receivesMidi = 0;  // kinds 0..3
    std::uint8_t secondFlag = 0;    // kinds 0 and 1 (carries no behaviour)
    std::uint8_t readsNoteExtension = 0; // kTraitReadsNoteExtension
};

class N4ModuleRegistry {
public:
    static constexpr int kBuiltinCount = 123;

    // Adds an entry unless one with an equal name exists (exact, case-sensitive).
    // voiceBytes: the size of the voice object an instrument places in voice slots;
    // traits: N4ModuleTrait bits.
    static void registerModule(const char* name, N4ModuleFactory factory, std::int32_t kind,
                               std::size_t voiceBytes = 0, std::uint32_t traits = 0);
    // Registers the built-in types in their fixed order; true.
    static bool registerBuiltins();
    // Builds one part of typeName into the caller's record (fields object, typeName,
    // kind, receivesMidi, secondFlag, readsNoteExtension). An unknown name, or a built-in that is not
    // available, leaves the record exactly as the caller prepared it.
    template <class Record>
    static void create(Record& record, const char* typeName, zqDSP* parent, zqStreamInfo* streamInfo)
    {
        N4ModuleCreation made;
        if (!instantiate(typeName, parent, streamInfo, made))
            return;
        record.typeName = made.typeName;
        record.object = made.object;
        record.kind = static_cast<decltype(record.kind)>(made.kind);
        record.receivesMidi = made.receivesMidi;
        record.secondFlag = made.secondFlag;
        record.readsNoteExtension = made.readsNoteExtension;
    }
    // The same, into a plain result; false when nothing was created.
    static bool instantiate(const char* typeName, zqDSP* parent, zqStreamInfo* streamInfo, N4ModuleCreation& out);

    // A built-in module's factory, from its family's provide function. False for a name
    // that is not a built-in type. Supplied after the built-ins were registered, it fills
    // the built-in's entry unless a product registered the name first.
    static bool provideBuiltin(const char* name, N4ModuleFactory factory, std::size_t voiceBytes = 0,
                               std::uint32_t traits = 0);
    // The rows of a type whose defaults changed since version 1.0 documents were written
    // (the caller's constant table, never copied); a later call for the name replaces it.
    static void provideFormerDefaults(const char* name, const N4FormerDefault* rows, int count);
    // Those rows, or null with *count 0.
    static const N4FormerDefault* formerDefaults(const char* name, int* count);
    // The largest voice object any registered or supplied module named (0: none).
    static std::size_t largestVoiceSize();

    // The kind a registered name creates, -1 when it is not registered (the built-ins
    // count as registered once a part was created or registerBuiltins ran).
    static std::int32_t kindOf(const char* name);
    // Whether a name is registered with a factory.
    static bool isAvailable(const char* name);
    // The full built-in table in registration order (factories as supplied so far).
    static const N4ModuleType* builtinTypes(int* count);
    // Every registered type in registration order (the built-ins are registered first if
    // no part was created yet), for tools and tests that visit each type.
    static std::vector<N4ModuleType> registeredTypes();
    static bool builtinsRegistered();
};

} // namespace N4
} // namespace Zel
