// A small instrument for the loader tests, built on the platform layer: every held
// note plays a sine at its pitch; parameter 0 is the output gain. It runs a 40 ms
// window-less timer through the host's run loop and keeps its gain in its state.
#include "platform/vst3/audioeffect.h"
#include "platform/vst3/module_entry.h"
#include "platform/vst3/pluginfactory.h"
#include "platform/vst3/windowless_timer.h"

#include "base/source/fstreamer.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <cmath>
#include <map>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Implements a VST 3 instrument as a processor, which renders the audio, and a controller, which
// publishes the gain parameter. The factory registers both under these ids, and the processor
// names its controller by the second one. The two classes share no memory: the gain reaches the
// processor through parameter changes or its state stream, and the controller reads that same
// stream. In each block the processor applies parameter changes first, then starts and ends voices
// at their sample offsets while it renders.
const FUID kProcessorId(0x556D4F77, 0xC3183AA4, 0xD0874A14, 0xC5E6C474);
const FUID kControllerId(0x008B894E, 0x80D03A22, 0x9C0E5E32, 0x4F148B76);
constexpr int32 kStateMagic = 'TSin';
constexpr ParamID kGainId = 0;
constexpr int kVoices = 16;

// The state stream: the magic code, then the gain.
bool readGain(IBStream* state, float& gain)
{
    // The checks run in stream order and stop at the first failure, so a wrong magic code leaves
    // gain untouched. The byte order must match the one getState writes with.
    IBStreamer s(state, kLittleEndian);
    int32 magic = 0;
    return s.readInt32(magic) && magic == kStateMagic && s.readFloat(gain);
}

class TestSineProcessor : public AudioEffect
{
public:
    TestSineProcessor() { setControllerClass(kControllerId); }

    // FUnknown is reachable through several base interfaces, so the cast picks one path to avoid
    // an ambiguous conversion.
    static FUnknown* create(void*) { return static_cast<IAudioProcessor*>(new TestSineProcessor); }

    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE
    {
        const tresult r = AudioEffect::initialize(context);
        if (r != kResultOk)
            return r;
        addAudioOutput(STR16("Out"), SpeakerArr::kStereo);
        addEventInput(STR16("Events"), 16);
        // The id exists only once the timer is set, so the map entry follows; a tick without an
        // entry is ignored by onTimer.
        timerId = plat::setTimer(40, &TestSineProcessor::onTimer, context);
        timers()[timerId] = this;
        return kResultOk;
    }

    tresult PLUGIN_API terminate() SMTG_OVERRIDE
    {
        // The entry goes before the timer, so a late tick finds nothing instead of an object being
        // shut down.
        timers().erase(timerId);
        plat::killTimer(timerId);
        timerId = 0;
        removeAudioBusses();
        removeEventBusses();
        return AudioEffect::terminate();
    }

    tresult PLUGIN_API setActive(TBool state) SMTG_OVERRIDE
    {
        // Runs on activation and deactivation alike, so no held note survives either change.
        for (Voice& v : voices)
            v = Voice{};
        return AudioEffect::setActive(state);
    }

    tresult PLUGIN_API setProcessing(TBool) SMTG_OVERRIDE { return kResultOk; }

    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE
    {
        // Only the last point of a queue counts, and it applies to the whole block without a ramp.
        // This stands before the output check so that a block without usable outputs still updates
        // the gain.
        if (IParameterChanges* changes = data.inputParameterChanges) {
            for (int32 i = 0; i < changes->getParameterCount(); ++i) {
                IParamValueQueue* q = changes->getParameterData(i);
                int32 offset = 0;
                ParamValue value = 0;
                if (q && q->getParameterId() == kGainId && q->getPointCount() > 0 &&
                    q->getPoint(q->getPointCount() - 1, offset, value) == kResultOk)
                    gain = static_cast<float>(value);
            }
        }
        if (data.numOutputs < 1 || data.outputs[0].numChannels < 2)
            return kResultOk;
        float* left = data.outputs[0].channelBuffers32[0];
        float* right = data.outputs[0].channelBuffers32[1];
        IEventList* events = data.inputEvents;
        const int32 eventCount = events ? events->getEventCount() : 0;
        // Walks the event list once across the block, which relies on events sorted by offset. An
        // event not yet due is fetched again at the next sample: a note at offset 3 leaves samples
        // 0 to 2 unchanged and starts its phase at sample 3.
        int32 next = 0;
        const double rate = processSetup.sampleRate;
        for (int32 s = 0; s < data.numSamples; ++s) {
            Event e{};
            while (next < eventCount && events->getEvent(next, e) == kResultOk && e.sampleOffset <= s) {
                handle(e);
                ++next;
            }
            float sum = 0.0f;
            for (Voice& v : voices) {
                if (!v.on)
                    continue;
                sum += v.level * static_cast<float>(std::sin(v.phase));
                // Pitch 69 is 440 Hz and each 12 steps double it, so 81 gives 880 Hz. The divisor
                // 12.0 keeps the fraction between octaves.
                v.phase += 2.0 * M_PI * 440.0 * std::pow(2.0, (v.pitch - 69) / 12.0) / rate;
                // Keeps the phase small so that long notes lose no precision; one subtraction is
                // enough while the frequency stays below the sample rate.
                if (v.phase > 2.0 * M_PI)
                    v.phase -= 2.0 * M_PI;
            }
            // The factor leaves room for four voices at full level and gain 1 before the sum
            // passes 1.0. At the default gain of 0.5, one such voice peaks at 0.125.
            left[s] = right[s] = 0.25f * gain * sum;
        }
        return kResultOk;
    }

    tresult PLUGIN_API setState(IBStream* state) SMTG_OVERRIDE
    {
        // Read into a local first, so a rejected stream leaves the current gain as it was.
        float value = 0.0f;
        if (!readGain(state, value))
            return kResultFalse;
        gain = value;
        return kResultOk;
    }

    tresult PLUGIN_API getState(IBStream* state) SMTG_OVERRIDE
    {
        IBStreamer s(state, kLittleEndian);
        return s.writeInt32(kStateMagic) && s.writeFloat(gain) ? kResultOk : kResultFalse;
    }

private:
    // One slot of the fixed voice pool; a slot with on false is free, whatever its other fields
    // hold.
    struct Voice
    {
        bool on = false;
        int pitch = 0;
        float level = 0.0f;
        double phase = 0.0;
    };

    // The timer callback receives only an id, so this map, shared by all instances, leads back to
    // the object. Nothing locks it: initialize, terminate and the ticks must not run concurrently.
    static std::map<uint32, TestSineProcessor*>& timers()
    {
        static std::map<uint32, TestSineProcessor*> map;
        return map;
    }

    static void onTimer(uint32 id)
    {
        auto it = timers().find(id);
        if (it != timers().end())
            ++it->second->ticks;
    }

    void handle(const Event& e)
    {
        // A note-on with velocity 0 counts as a note-off, as in MIDI, and falls to the second
        // branch.
        if (e.type == Event::kNoteOnEvent && e.noteOn.velocity > 0.0f) {
            // Takes the first free slot and returns, or one note would fill them all. With all 16
            // in use, the new note is dropped.
            for (Voice& v : voices) {
                if (!v.on) {
                    v = Voice{true, e.noteOn.pitch, e.noteOn.velocity, 0.0};
                    return;
                }
            }
        } else if (e.type == Event::kNoteOffEvent || e.type == Event::kNoteOnEvent) {
            // The two event kinds keep their pitch in different members of a union, so the type
            // decides which one to read.
            const int pitch = e.type == Event::kNoteOffEvent ? e.noteOff.pitch : e.noteOn.pitch;
            // Ends every voice at this pitch at once, whatever its channel or note id, so a note
            // struck twice stops with one note-off.
            for (Voice& v : voices)
                if (v.on && v.pitch == pitch)
                    v.on = false;
        }
    }

    Voice voices[kVoices];
    float gain = 0.5f;
    uint32 timerId = 0;
    long ticks = 0;
};

class TestSineController : public EditController
{
public:
    static FUnknown* create(void*) { return static_cast<IEditController*>(new TestSineController); }

    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE
    {
        const tresult r = EditController::initialize(context);
        if (r != kResultOk)
            return r;
        // The default 0.5 has to equal the processor's initial gain, since neither side tells the
        // other its starting value. A step count of 0 makes the parameter continuous.
        parameters.addParameter(STR16("Gain"), nullptr, 0, 0.5, ParameterInfo::kCanAutomate, kGainId);
        return kResultOk;
    }

    tresult PLUGIN_API setComponentState(IBStream* state) SMTG_OVERRIDE
    {
        float value = 0.0f;
        if (!readGain(state, value))
            return kResultFalse;
        // The stream holds the gain as the normalized value itself, so no conversion is needed.
        setParamNormalized(kGainId, value);
        return kResultOk;
    }
};

} // namespace

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Later calls share the existing factory and add a reference, which the caller must release;
    // the first caller takes the one from construction.
    if (gPluginFactory) {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    static const PFactoryInfo info("Torvix Test", "https://zelzodov.example", "", PFactoryInfo::kUnicode);
    auto* factory = new CPluginFactory(info);
    gPluginFactory = factory;
    // The category marks this class as the processor; the VST 2 door searches the factory for it.
    const PClassInfo2 processor(kProcessorId.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass,
                                "Test Sine", kDistributable, "Instrument|Synth", "", "1.0.0.0 test",
                                kVstVersionString);
    factory->registerClass(&processor, &TestSineProcessor::create);
    const PClassInfo2 controller(kControllerId.toTUID(), PClassInfo::kManyInstances, kVstComponentControllerClass,
                                 "Test Sine", 0, "", "", "1.0.0.0 test", kVstVersionString);
    factory->registerClass(&controller, &TestSineController::create);
    return factory;
}
