#pragma once
// Offline rendering through a VST 2 effect, with the same options and results as the
// VST 3 renderer: notes as MIDI events (effProcessEvents) before each processReplacing
// call, the host's transport playing from bar 1 in 4/4, parameters (the VST 2 index in
// ParameterSetting::id) set before the first block, the first two output channels kept.
#include "tools/Renderer.h"
#include "tools/Vst2Host.h"

#include <string>

namespace torvix {
namespace host {

// Prepares the effect (when it is not prepared), renders, and unprepares it again when it
// was not prepared before. False with a reason for bad options or an effect without
// outputs.
bool renderVst2Plugin(Vst2Plugin& plugin, const RenderOptions& options, RenderResult& result, std::string& error);

} // namespace host
} // namespace torvix
