#pragma once
// Interface ids handed to CInterfaceComponent::getInterface. Component ids and map keys
// are independent: only addComponent files a component under its own id.
#include <cstdint>

namespace zel {
namespace InterfaceId {

constexpr std::int32_t StreamInfo = 1;          // zqStreamInfo -> zelPlugin::IStreamInfoInterface
constexpr std::int32_t Automation = 2;          // host adapter -> zelPlugin::IAutomationInterface
constexpr std::int32_t MidiInput = 3;           // InstanceAssignments -> zelPlugin::IMIDIInterface
constexpr std::int32_t AsyncMidi = 4;           // family DSP -> zelPlugin::IDSPAsyncMidiInterface
constexpr std::int32_t ProgramList = 5;         // preset controller -> zelPlugin::IProgramListInterface
constexpr std::int32_t ProgramChange = 6;       // preset controller -> zelPlugin::IProgramChangeInterface
constexpr std::int32_t PostInit = 7;            // plug-in object -> zelPlugin::IPostInitInterface
constexpr std::int32_t Router = 1002;           // Router -> zelPlugin::IDSPInterface
constexpr std::int32_t DSPParent = 1003;        // host adapter -> zelPlugin::IDSPParentInterface
constexpr std::int32_t PluginInfo = 1004;       // init object -> zelPlugin::IRTASPluginInfoInterface
constexpr std::int32_t Editor = 1005;           // editor -> zelPlugin::IRTASGUIInterface
constexpr std::int32_t VendorSpecificInit = 5001;   // IZelVstVendorSpecificInitialization
constexpr std::int32_t ParameterProperties = 5002;  // IZelVstParameterProperties

} // namespace InterfaceId
} // namespace zel
