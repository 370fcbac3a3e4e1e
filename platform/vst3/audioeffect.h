#pragma once
// Audio-processor base over the SDK component: bus helpers and default answers of
// IAudioProcessor and IProcessContextRequirements. The SDK set on this machine has the
// component and the bus classes but not this layer, so it lives here under the SDK's
// namespace and name.
#include "public.sdk/source/vst/vstcomponent.h"
#include "public.sdk/source/vst/vstbus.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace Steinberg {
namespace Vst {

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements
{
public:
    AudioEffect();

    // Bus declaration. The bus lists own the buses; the pointers stay valid until the
    // buses are removed (removeAudioBusses / removeEventBusses / terminate).
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);

    // Null for an index out of range.
    AudioBus* getAudioInput(int32 index);
    AudioBus* getAudioOutput(int32 index);
    EventBus* getEventInput(int32 index);
    EventBus* getEventOutput(int32 index);

    // The setup last accepted by setupProcessing (44100 Hz, 1024 frames, real-time,
    // 32-bit until then).
    const ProcessSetup& getProcessSetup() const { return processSetup; }

    //--- IAudioProcessor
    // Accepted when numIns and numOuts equal the declared audio input and output bus
    // counts; each bus then takes the offered arrangement (kResultTrue). A count
    // mismatch answers kResultFalse and changes nothing; negative counts or missing
    // arrays with a positive count answer kInvalidArgument.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) SMTG_OVERRIDE;
    // The arrangement of an audio bus; kInvalidArgument for a bus that does not exist.
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) SMTG_OVERRIDE;
    // 32-bit samples only.
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) SMTG_OVERRIDE;
    uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;   // 0
    // Stores the setup when its sample size is supported (kResultOk), else kResultFalse
    // and the previous setup stays.
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) SMTG_OVERRIDE;
    tresult PLUGIN_API setProcessing(TBool state) SMTG_OVERRIDE;   // kNotImplemented
    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE;   // kNotImplemented
    uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE;              // kNoTail

    //--- IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE;   // processContextRequirements

    OBJ_METHODS(AudioEffect, Component)
    DEFINE_INTERFACES
        DEF_INTERFACE(IAudioProcessor)
        DEF_INTERFACE(IProcessContextRequirements)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    ProcessSetup processSetup;
    uint32 processContextRequirements = 0;   // IProcessContextRequirements flags to announce
};

} // namespace Vst
} // namespace Steinberg
