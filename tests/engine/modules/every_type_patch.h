#pragma once
// Every registered module type (the registry is the table) and a patch that plays one
// of them alone: effects stand behind the renderer's input, MIDI parts above the
// product's instrument, instruments alone.
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "tools/n4render/N4Render.h"

#include <string>
#include <vector>

namespace everytype {

// The types that can be built (the render tool's modules registered first).
inline std::vector<Zel::N4::N4ModuleType> buildableTypes()
{
    n4render::registerModules();
    std::vector<Zel::N4::N4ModuleType> types;
    for (const Zel::N4::N4ModuleType& t : Zel::N4::N4ModuleRegistry::registeredTypes())
        if (t.factory)
            types.push_back(t);
    return types;
}

inline bool feedsAudio(std::int32_t kind)
{
    return kind == Zel::N4::AudioEffect || kind == Zel::N4::MidiDrivenEffect;
}

inline bool standsAboveInstrument(std::int32_t kind)
{
    return kind == Zel::N4::MidiGroup || kind == Zel::N4::MidiProcessor;
}

// The index of the type's part in patchFor's patch.
inline int partIndex(const Zel::N4::N4ModuleType& t)
{
    return feedsAudio(t.kind) ? 1 : 0;
}

inline std::string patchFor(const Zel::N4::N4ModuleType& t)
{
    const std::string part = std::string("<N4Part Type=\"") + t.name + "\"" +
                             (standsAboveInstrument(t.kind) ? " Children=\"1\"/>" : "/>");
    if (feedsAudio(t.kind))
        return "<N4Patch><N4Part Type=\"RenderInput\"/>" + part + "</N4Patch>";
    if (standsAboveInstrument(t.kind))
        return "<N4Patch>" + part + "<N4Part Type=\"TorvixTubeSynth\"/></N4Patch>";
    return "<N4Patch>" + part + "</N4Patch>";
}

} // namespace everytype
