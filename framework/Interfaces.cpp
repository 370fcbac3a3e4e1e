// Out-of-line destructors of the zelPlugin interfaces.
#include "framework/zelPluginInterfaces.h"

namespace zelPlugin {

IDSPParentInterface::~IDSPParentInterface() = default;
IDSPInterface::~IDSPInterface() = default;
IMIDIInterface::~IMIDIInterface() = default;
IDSPAsyncMidiInterface::~IDSPAsyncMidiInterface() = default;
IAutomationInterface::~IAutomationInterface() = default;
IStreamInfoInterface::~IStreamInfoInterface() = default;
IRTASGUIInterface::~IRTASGUIInterface() = default;
IProgramChangeInterface::~IProgramChangeInterface() = default;
IProgramListInterface::~IProgramListInterface() = default;
IRTASPluginInfoInterface::~IRTASPluginInfoInterface() = default;
IPostInitInterface::~IPostInitInterface() = default;

} // namespace zelPlugin
