#pragma once
// One plug-in instance as a host drives it: component and controller created through
// the module's factory, initialised with the host context, connected, the component's
// state handed to the controller; then buses, processing set-up, activation, blocks of
// audio, and state save and restore. Tear-down runs in the reverse order.
#include "tools/HostContext.h"
#include "tools/Vst3Module.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <memory>
#include <string>
#include <vector>

namespace torvix {
namespace host {

struct PluginState
{
    std::vector<char> component;
    std::vector<char> controller;   // empty when there is no separate controller
};

class PluginInstance
{
public:
    // Creates the first audio-processor class of the module (or the class given by
    // classId). Null with a reason in error when creation or initialisation fails. A
    // missing or failing controller is not an error: the instance runs without one
    // (see controllerProblem()).
    static std::unique_ptr<PluginInstance> create(Vst3Module& module, HostContext* context, std::string& error,
                                                  const Steinberg::TUID classId = nullptr);
    ~PluginInstance();

    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }
    ComponentHandler& componentHandler() const { return *handler_; }
    HostContext* hostContext() const { return context_; }
    const std::string& controllerProblem() const { return controllerProblem_; }

    // Activates every bus, offers the buses' own arrangements, sets up processing
    // (32-bit, real-time) and switches processing on.
    bool prepare(double sampleRate, Steinberg::int32 maxBlockSize, std::string& error);
    // Processing off and deactivation; nothing when not prepared.
    void unprepare();
    bool prepared() const { return prepared_; }

    // Audio bus layout after prepare: channel count of each bus.
    const std::vector<Steinberg::int32>& inputChannels() const { return inputChannels_; }
    const std::vector<Steinberg::int32>& outputChannels() const { return outputChannels_; }

    // The processor's and the controller's state streams.
    bool getState(PluginState& state, std::string& error) const;
    // Restores the processor's state, hands it to the controller, then restores the
    // controller's own state (when there is one).
    bool setState(const PluginState& state, std::string& error);

private:
    PluginInstance() = default;
    void collectBuses();

    HostContext* context_ = nullptr;            // one reference
    ComponentHandler* handler_ = nullptr;       // one reference
    Steinberg::Vst::IComponent* component_ = nullptr;
    Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
    Steinberg::Vst::IEditController* controller_ = nullptr;
    bool separateController_ = false;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    Steinberg::Vst::IConnectionPoint* componentConnection_ = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection_ = nullptr;
    bool prepared_ = false;
    std::vector<Steinberg::int32> inputChannels_;
    std::vector<Steinberg::int32> outputChannels_;
    std::string controllerProblem_;
};

} // namespace host
} // namespace torvix
