/*
 * Supplies what a VST 3 audio processor can answer without knowing its signal code: bus lists,
 * arrangements, the accepted setup, and neutral replies for latency, tail and processing. A
 * derived effect adds its buses first, because setBusArrangements accepts an offer only when its
 * counts equal the buses already in the lists. The lists come from the component base, so adding,
 * lookup and negotiation all work on the same buses. A setup reaches processSetup only after
 * canProcessSampleSize agrees to its sample size.
 */
#include "platform/vst3/audioeffect.h"

namespace Steinberg {
namespace Vst {

namespace {

// The cast is unchecked: the caller must name the bus type that the list really holds, as the
// getters below do by pairing AudioBus with audio lists and EventBus with event lists.
template <typename BusT>
BusT* busAt(BusList& list, int32 index)
{
    if (index < 0 || index >= static_cast<int32>(list.size()))
        return nullptr;
    return static_cast<BusT*>(list.at(static_cast<size_t>(index)).get());
}

template <typename BusT, typename... Args>
BusT* appendBus(BusList& list, Args&&... args)
{
    // The common arguments come first (name, bus type, flags) and the type's own comes last: the
    // arrangement for audio, the channel count for events.
    auto* bus = new BusT(std::forward<Args>(args)...);
    // False stops the smart pointer from adding a reference to the one the new bus starts with;
    // with true the count would be 2 and the bus would outlive its list.
    list.push_back(IPtr<Vst::Bus>(bus, false));   // the list holds the only reference
    return bus;
}

} // namespace

AudioEffect::AudioEffect()
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    return appendBus<AudioBus>(audioInputs, name, busType, flags, arr);
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    return appendBus<AudioBus>(audioOutputs, name, busType, flags, arr);
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return appendBus<EventBus>(eventInputs, name, busType, flags, channels);
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return appendBus<EventBus>(eventOutputs, name, busType, flags, channels);
}

AudioBus* AudioEffect::getAudioInput(int32 index) { return busAt<AudioBus>(audioInputs, index); }
AudioBus* AudioEffect::getAudioOutput(int32 index) { return busAt<AudioBus>(audioOutputs, index); }
EventBus* AudioEffect::getEventInput(int32 index) { return busAt<EventBus>(eventInputs, index); }
EventBus* AudioEffect::getEventOutput(int32 index) { return busAt<EventBus>(eventOutputs, index); }

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts)
{
    // A null array is fine as long as its count is 0, as for an instrument without audio inputs.
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    // Both counts are compared before any bus changes. With one input and one output declared, an
    // offer of 1 and 2 is refused and the input keeps its arrangement. Equality also guarantees
    // that busAt finds a bus for every index in the loops below.
    if (numIns != static_cast<int32>(audioInputs.size()) || numOuts != static_cast<int32>(audioOutputs.size()))
        return kResultFalse;
    for (int32 i = 0; i < numIns; ++i)
        busAt<AudioBus>(audioInputs, i)->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        busAt<AudioBus>(audioOutputs, i)->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    BusList* list = getBusList(kAudio, dir);
    AudioBus* bus = list ? busAt<AudioBus>(*list, index) : nullptr;
    if (!bus)
        return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API AudioEffect::getLatencySamples() { return 0; }

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // This is a virtual call, so a derived class that overrides canProcessSampleSize also changes
    // which setups are accepted here.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool) { return kNotImplemented; }

tresult PLUGIN_API AudioEffect::process(ProcessData&) { return kNotImplemented; }

uint32 PLUGIN_API AudioEffect::getTailSamples() { return kNoTail; }

uint32 PLUGIN_API AudioEffect::getProcessContextRequirements() { return processContextRequirements; }

} // namespace Vst
} // namespace Steinberg
