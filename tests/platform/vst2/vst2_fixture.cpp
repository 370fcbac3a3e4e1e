/*
 * Supplies the VST 3 test plug-in and the simulated VST 2 host between which the wrapper is
 * tested. SetUp clears the shared Seen record, installs the host and builds the factory; then
 * make() creates the effect, resume() switches it on and process() runs one block. Calls travel
 * through the wrapper to the processor, controller and view, which note in Seen what reached them
 * and read from it how to behave. Calls in the other direction end in Host::callback, which
 * answers queries and logs the rest as text. TearDown closes the effect and checks that no timer
 * survived.
 */
#include "vst2_fixture.h"

#include "platform/vst2/vstplugmain.h"
#include "platform/vst3/windowless_timer.h"

#include "base/source/fstreamer.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <cstring>
#include <sstream>

namespace vst2test {

const FUID kProcessorCid(0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00);
const FUID kControllerCid(0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0);

// The factory builds the plug-in objects itself, so a test has no pointer to hand them; this one
// record carries switches in and observations out. The reference lets SetUp overwrite it as a
// whole.
Seen& seen()
{
    static Seen s;
    return s;
}

namespace {

// Stream output keeps six significant digits and drops trailing zeros, so 0.75 logs as "0.75" and
// a float 0.8 as "0.8"; std::to_string would give "0.750000".
std::string number(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// A processor with predictable output: it ignores audio input and notes when rendering and writes
// half the gain to each sample, so a test can work out the expected value by hand.
class TestProcessor : public Steinberg::Vst::AudioEffect {
public:
    TestProcessor() { setControllerClass(kControllerCid); }
    // The base class reaches FUnknown along several paths, so the conversion has to name one
    // interface to be unambiguous.
    static FUnknown* create(void*) { return static_cast<IAudioProcessor*>(new TestProcessor); }

    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        const tresult r = Steinberg::Vst::AudioEffect::initialize(context);
        if (r != kResultOk)
            return r;
        // The stereo buses are what the record shows as two inputs and two outputs, and the 16
        // event channels are the answer to effGetNumMidiInputChannels.
        addAudioInput(STR16("In"), SpeakerArr::kStereo);
        addAudioOutput(STR16("Out"), SpeakerArr::kStereo);
        addEventInput(STR16("Events"), 16);
        addEventOutput(STR16("Events Out"), 16);
        return kResultOk;
    }
    tresult PLUGIN_API terminate() override
    {
        // The shared counter records order, not just the fact: when the controller goes first it
        // gets 1 and the component 2. It stays 0 when neither was terminated.
        seen().componentTerminated = ++seen().terminations;
        return Steinberg::Vst::AudioEffect::terminate();
    }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getLatencySamples() override { return seen().latency; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override
    {
        // Noted before the refusal, so a rejected rate shows up too: with a limit of 100000,
        // asking for 192000 and falling back logs 192000 and then 48000. A limit of 0 refuses
        // nothing.
        seen().setupRates.push_back(setup.sampleRate);
        if (seen().refuseRatesAbove > 0.0 && setup.sampleRate > seen().refuseRatesAbove)
            return kResultFalse;
        return Steinberg::Vst::AudioEffect::setupProcessing(setup);
    }

    tresult PLUGIN_API process(ProcessData& data) override
    {
        Seen& s = seen();
        s.blockSizes.push_back(data.numSamples);
        // Copied by value, because the context belongs to the caller and may change once this
        // block is done.
        if (data.processContext)
            s.contexts.push_back(*data.processContext);
        // Parameters are taken before the audio is written, so a new gain holds for the whole
        // block whatever its offset, and the last point wins. A line reads like "param 10 0.75
        // @0".
        if (IParameterChanges* changes = data.inputParameterChanges) {
            for (int32 q = 0; q < changes->getParameterCount(); ++q) {
                IParamValueQueue* queue = changes->getParameterData(q);
                for (int32 p = 0; queue && p < queue->getPointCount(); ++p) {
                    int32 offset = 0;
                    ParamValue value = 0;
                    queue->getPoint(p, offset, value);
                    s.log.push_back("param " + std::to_string(queue->getParameterId()) + " " + number(value) + " @" +
                                    std::to_string(offset));
                    if (queue->getParameterId() == kGain)
                        s.gain = static_cast<float>(value);
                }
            }
        }
        if (IEventList* events = data.inputEvents) {
            for (int32 i = 0; i < events->getEventCount(); ++i) {
                Event e{};
                events->getEvent(i, e);
                // Velocity arrives as 0 to 1. Adding 0.5 before the cut to int restores the MIDI
                // number even when 100 / 127 * 127 lands just below 100.
                if (e.type == Event::kNoteOnEvent)
                    s.log.push_back("note+ " + std::to_string(e.noteOn.pitch) + " " +
                                    std::to_string(static_cast<int>(e.noteOn.velocity * 127.f + 0.5f)) + " ch" +
                                    std::to_string(e.noteOn.channel) + " @" + std::to_string(e.sampleOffset));
                else if (e.type == Event::kNoteOffEvent)
                    s.log.push_back("note- " + std::to_string(e.noteOff.pitch) + " @" + std::to_string(e.sampleOffset));
                else if (e.type == Event::kPolyPressureEvent)
                    s.log.push_back("pressure " + std::to_string(e.polyPressure.pitch));
                else if (e.type == Event::kDataEvent)
                    s.log.push_back("sysex " + std::to_string(e.data.size) + " " +
                                    std::to_string(static_cast<int>(e.data.bytes[0])));
            }
        }
        // A gain of 0.75 gives 0.375 in each frame of each channel.
        for (int32 b = 0; b < data.numOutputs; ++b)
            for (int32 c = 0; c < data.outputs[b].numChannels; ++c)
                for (int32 f = 0; f < data.numSamples; ++f)
                    data.outputs[b].channelBuffers32[c][f] = 0.5f * s.gain;
        // A negative meterOut means there is nothing to send, and it is set back below so that the
        // value goes out with one block only.
        if (s.meterOut >= 0.0 && data.outputParameterChanges) {
            int32 index = 0;
            if (IParamValueQueue* q = data.outputParameterChanges->addParameterData(kMeter, index))
                q->addPoint(0, s.meterOut, index);
            // Gain is sent beside the meter because the host is offered only Gain: 0.25 must reach
            // the host, while the meter value reaches just the controller.
            if (IParamValueQueue* q = data.outputParameterChanges->addParameterData(kGain, index))
                q->addPoint(0, 0.25, index);
            s.meterOut = -1.0;
        }
        // Also sent once. The host should see 0x90, 64, 64, 3: velocity 0.5 * 127 is 63.5, rounded
        // to 64, and the last number is the sample offset.
        if (s.noteOut && data.outputEvents) {
            Event e{};
            e.type = Event::kNoteOnEvent;
            e.sampleOffset = 3;
            e.noteOn.pitch = 64;
            e.noteOn.velocity = 0.5f;
            data.outputEvents->addEvent(e);
            s.noteOut = false;
        }
        return kResultOk;
    }

    tresult PLUGIN_API setState(IBStream* state) override
    {
        IBStreamer in(state, kLittleEndian);
        int32 magic = 0;
        float gain = 0;
        // Both fields must be read and the tag must match before the gain is touched, so a damaged
        // state changes nothing.
        if (!in.readInt32(magic) || magic != 'TGan' || !in.readFloat(gain))
            return kResultFalse;
        seen().gain = gain;
        seen().log.push_back("component state " + number(gain));
        return kResultOk;
    }
    tresult PLUGIN_API getState(IBStream* state) override
    {
        // Eight bytes, a tag and a float, little-endian. setState() here and setComponentState()
        // in TestController both read this layout, so the three change together.
        IBStreamer out(state, kLittleEndian);
        out.writeInt32('TGan');
        out.writeFloat(seen().gain);
        return kResultOk;
    }
};

// A view without drawing that logs what it is sent. It is its own timer handler, which lets a test
// see whether the host's idle calls reach the plug-in.
class TestView : public CPluginView, public Linux::ITimerHandler {
public:
    TestView() : CPluginView(nullptr) { rect = ViewRect(0, 0, 400, 300); }
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override
    {
        return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API attached(void* parent, FIDString type) override
    {
        seen().viewAttached = true;
        seen().viewLog.push_back("attached " + std::to_string(reinterpret_cast<std::uintptr_t>(parent)));
        const tresult result = CPluginView::attached(parent, type);
        // grow() needs the frame, so setFrame() must come before attached(); without one the
        // request ends as kResultFalse.
        if (seen().growOnAttach)
            grow();
        return result;
    }
    tresult PLUGIN_API removed() override
    {
        seen().viewAttached = false;
        seen().viewLog.push_back("removed");
        return CPluginView::removed();
    }
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override
    {
        // The timer lives as long as the frame. The old registration goes first, so a change of
        // frame never leaves two, and setFrame(nullptr) is how the timer and the run loop
        // reference are given up.
        if (loop) {
            loop->unregisterTimer(this);
            loop->release();
            loop = nullptr;
        }
        // queryInterface hands over a counted reference in loop, which the release above balances.
        if (frame && frame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) == kResultOk)
            loop->registerTimer(this, 10);
        return CPluginView::setFrame(frame);
    }
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override
    {
        seen().viewLog.push_back("key " + std::to_string(key) + " " + std::to_string(keyCode) + " " +
                                 std::to_string(modifiers));
        return kResultTrue;
    }
    void PLUGIN_API onTimer() override { seen().viewLog.push_back("tick"); }
    // The editor asks for another size.
    tresult grow()
    {
        ViewRect r(0, 0, 500, 350);
        return plugFrame ? plugFrame->resizeView(this, &r) : kResultFalse;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        // The base class does not know this interface. The cast matters: the handler part sits at
        // another address than the view part, and a raw this stored in obj would lead callers to
        // the wrong function table.
        if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid)) {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        return CPluginView::queryInterface(iid, obj);
    }
    // Both bases declare the counting functions; sending them to CPluginView keeps one count for
    // the object, whichever interface is used.
    uint32 PLUGIN_API addRef() override { return CPluginView::addRef(); }
    uint32 PLUGIN_API release() override { return CPluginView::release(); }

    Linux::IRunLoop* loop = nullptr;
};

// Holds five parameters of which the VST 2 side should offer one, Gain; the others test that the
// read-only meter, the bypass and the MIDI proxies are kept out.
class TestController : public EditControllerEx1, public IMidiMapping {
public:
    static FUnknown* create(void*) { return static_cast<IEditController*>(new TestController); }

    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        const tresult r = EditControllerEx1::initialize(context);
        if (r != kResultOk)
            return r;
        // Four steps mean five positions, 0, 0.25, 0.5, 0.75 and 1, which the host sees as a float
        // step of 0.25.
        parameters.addParameter(STR16("Gain"), STR16("dB"), 4, 0.5, ParameterInfo::kCanAutomate, kGain);
        parameters.addParameter(STR16("Meter"), nullptr, 0, 0, ParameterInfo::kIsReadOnly, kMeter);
        parameters.addParameter(STR16("Bypass"), nullptr, 1, 0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass,
                                kBypass);
        // These two exist only as targets for getMidiControllerAssignment(), and the flag keeps
        // them off the host's list.
        parameters.addParameter(STR16("CC 7"), nullptr, 0, 0, kNotForWrapperFlag, kVolumeProxy);
        parameters.addParameter(STR16("Bend"), nullptr, 0, 0, kNotForWrapperFlag, kBendProxy);
        return kResultOk;
    }
    tresult PLUGIN_API terminate() override
    {
        seen().controllerTerminated = ++seen().terminations;
        return EditControllerEx1::terminate();
    }
    tresult PLUGIN_API setComponentState(IBStream* state) override
    {
        IBStreamer in(state, kLittleEndian);
        int32 magic = 0;
        float gain = 0;
        if (!in.readInt32(magic) || magic != 'TGan' || !in.readFloat(gain))
            return kResultFalse;
        // Brings the controller in line with a gain that was restored in the processor, so both
        // sides show the same value after a chunk is loaded.
        setParamNormalized(kGain, gain);
        return kResultOk;
    }
    tresult PLUGIN_API getState(IBStream* state) override
    {
        IBStreamer out(state, kLittleEndian);
        out.writeInt32('TCtl');
        return kResultOk;
    }
    tresult PLUGIN_API setState(IBStream* state) override
    {
        IBStreamer in(state, kLittleEndian);
        int32 magic = 0;
        // The result is kResultOk either way, so the log text is what tells a test whether the tag
        // survived the round trip.
        seen().log.push_back(in.readInt32(magic) && magic == 'TCtl' ? "controller state" : "controller state bad");
        return kResultOk;
    }
    IPlugView* PLUGIN_API createView(FIDString name) override
    {
        // withView has to be set before make(), because the editor flag is already expected in the
        // new record. The caller receives the view's first reference.
        return seen().withView && name && std::strcmp(name, ViewType::kEditor) == 0 ? new TestView : nullptr;
    }
    tresult PLUGIN_API getMidiControllerAssignment(int32 bus, int16 channel, CtrlNumber ctrl, ParamID& id) override
    {
        // Just the first channel of the first bus is mapped, and there only CC 7 and pitch bend;
        // other controllers are refused, which is why CC 8 leaves no trace in the MIDI test.
        if (bus != 0 || channel != 0)
            return kResultFalse;
        if (ctrl == 7)
            id = kVolumeProxy;
        else if (ctrl == kPitchBend)
            id = kBendProxy;
        else
            return kResultFalse;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IMidiMapping::iid)) {
            addRef();
            *obj = static_cast<IMidiMapping*>(this);
            return kResultOk;
        }
        return EditControllerEx1::queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return EditControllerEx1::addRef(); }
    uint32 PLUGIN_API release() override { return EditControllerEx1::release(); }
};

} // namespace

// Each call returns a new factory with one reference that the caller must release.
IPluginFactory* testFactory()
{
    static const PFactoryInfo info("Test Vendor", "https://example.invalid", "", PFactoryInfo::kUnicode);
    auto* f = new CPluginFactory(info);
    // The name has 40 characters, so the effect name query has to cut it to 32 while the product
    // query gives it whole. The "Instrument|Synth" category is what makes the effect a synth.
    const PClassInfo2 processor(kProcessorCid.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass,
                                "Wrapped Test Instrument With A Long Name", kDistributable, "Instrument|Synth", "",
                                "1.0.0", kVstVersionString);
    f->registerClass(&processor, &TestProcessor::create);
    const PClassInfo2 controller(kControllerCid.toTUID(), PClassInfo::kManyInstances, kVstComponentControllerClass,
                                 "Wrapped Test", 0, "", "", "1.0.0", kVstVersionString);
    f->registerClass(&controller, &TestController::create);
    return f;
}

// ---------------------------------------------------------------------------------------

Host*& Host::current()
{
    // The host callback is a plain function without a context argument, so it finds the running
    // test's host here. Returning a reference to the pointer lets SetUp and TearDown assign it.
    static Host* h = nullptr;
    return h;
}

// Matches at the start of a line only. An opcode should be followed by a space in the prefix,
// since "4" would count "43 0 0 0" as well.
int Host::count(const std::string& prefix) const
{
    int n = 0;
    for (const std::string& c : calls)
        n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

VstIntPtr Host::callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Host* h = current();
    if (!h)
        return 0;
    // Runs on the calling thread before the call is handled, so a test can check which thread it
    // is or take a lock there.
    if (h->onCall)
        h->onCall(opcode);
    switch (opcode) {
    case audioMasterVersion:
        return h->version;
    case audioMasterGetTime:
        // The pointer leads into the Host object itself, so changes to time are visible without
        // another setup; 0 tells the plug-in that there is no time information.
        return h->giveTime ? reinterpret_cast<VstIntPtr>(&h->time) : 0;
    case audioMasterGetProductString:
    case audioMasterGetVendorString: {
        const std::string& text = opcode == audioMasterGetProductString ? h->product : h->vendor;
        if (text.empty())
            return 0;
        // 63 characters and the terminator need a buffer of 64 bytes.
        vst_strncpy(static_cast<char*>(ptr), text.c_str(), 63);
        return 1;
    }
    case audioMasterGetCurrentProcessLevel:
        return h->processLevel;
    case audioMasterProcessEvents: {
        auto* events = static_cast<VstEvents*>(ptr);
        for (int32 i = 0; i < events->numEvents; ++i) {
            auto* m = reinterpret_cast<VstMidiEvent*>(vstEventSlots(events)[i]);
            h->midiOut.push_back({static_cast<unsigned char>(m->midiData[0]), static_cast<unsigned char>(m->midiData[1]),
                                  static_cast<unsigned char>(m->midiData[2]),
                                  static_cast<unsigned char>(m->deltaFrames)});
        }
        return 1;
    }
    case audioMasterSizeWindow:
        // Index is the width and value the height. The request is logged even when acceptSize then
        // refuses it.
        h->calls.push_back("size " + std::to_string(index) + " " + std::to_string(value));
        return h->acceptSize ? 1 : 0;
    default: {
        // A line holds opcode, index, value and opt, so the start of an edit on parameter 0 reads
        // "43 0 0 0". Queries answered above leave no line, which keeps whole-list comparisons
        // short.
        std::ostringstream s;
        s << opcode << " " << index << " " << value << " " << opt;
        h->calls.push_back(s.str());
        return opcode == audioMasterIOChanged || opcode == audioMasterUpdateDisplay ? 1 : 0;
    }
    }
}

// ---------------------------------------------------------------------------------------

void Vst2Fixture::SetUp()
{
    seen() = Seen{};
    Host::current() = &host;
    // Timers now fire only when a test drives them, so it can look at the state before and after a
    // tick.
    plat::setManualTimerDrive(true);
    host.time.sampleRate = 48000.0;
    // 90 in 3/4 differs from the tempo of 120 expected without time information, so a transport
    // that was not passed on shows.
    host.time.tempo = 90.0;
    host.time.ppqPos = 8.5;
    host.time.barStartPos = 8.0;
    host.time.timeSigNumerator = 3;
    host.time.timeSigDenominator = 4;
    host.time.samplePos = 1234.0;
    host.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    factory = testFactory();
}

void Vst2Fixture::TearDown()
{
    // A test that closes the effect itself must set it to null, or it would be closed twice.
    // Closing comes before the host is taken away, so calls made on the way out still find it.
    if (effect)
        dispatch(effClose);
    effect = nullptr;
    if (factory)
        factory->release();
    Host::current() = nullptr;
    EXPECT_EQ(plat::activeTimerCount(), 0);
}

AEffect* Vst2Fixture::make(VstInt32 id)
{
    // Overwrites the pointer without closing an earlier effect, so call it once per test. On
    // failure it stays null and dispatch() must not be used.
    effect = Vst2Wrapper::create(factory, kProcessorCid.toTUID(), id, &Host::callback);
    if (effect)
        dispatch(effOpen);
    return effect;
}

VstIntPtr Vst2Fixture::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void Vst2Fixture::resume(float rate, VstInt32 block)
{
    // Rate and block size go in while the effect is still suspended; effMainsChanged with value 1
    // then starts it.
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effSetBlockSize, 0, block);
    dispatch(effMainsChanged, 0, 1);
}

std::vector<float> Vst2Fixture::process(VstInt32 frames)
{
    std::vector<std::vector<float>> ins(static_cast<std::size_t>(effect->numInputs), std::vector<float>(frames, 0.f));
    // Prefilled with -9, which the plug-in does not produce here, so a buffer left alone cannot
    // pass for silence.
    std::vector<std::vector<float>> outs(static_cast<std::size_t>(effect->numOutputs), std::vector<float>(frames, -9.f));
    std::vector<float*> inPtrs, outPtrs;
    for (auto& v : ins)
        inPtrs.push_back(v.data());
    for (auto& v : outs)
        outPtrs.push_back(v.data());
    effect->processReplacing(effect, inPtrs.data(), outPtrs.data(), frames);
    // Only the first channel is returned.
    return outs.empty() ? std::vector<float>() : outs[0];
}

Vst2Wrapper* Vst2Fixture::wrapper() const
{
    // The global AudioEffect is the VST 2 base class, not the VST 3 one TestProcessor derives
    // from; the cast gives null if the effect is not a Vst2Wrapper.
    return dynamic_cast<Vst2Wrapper*>(::AudioEffect::fromAeffect(effect));
}

} // namespace vst2test

// The entry point's effect for these tests: the wrapped test plug-in.
namespace {

AEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    Steinberg::IPluginFactory* f = vst2test::testFactory();
    AEffect* e = Steinberg::Vst::Vst2Wrapper::create(f, vst2test::kProcessorCid.toTUID(), 'Main', audioMaster);
    // Drops this function's own reference whether or not an effect came out, so the effect has to
    // hold whatever it needs from the factory.
    f->release();
    return e;
}

// The comma expression installs the creator during static initialization, before the tests call
// VSTPluginMain; the bool only gives the call a place to run.
const bool s_effectCreatorInstalled = (setVst2EffectCreator(&createEffectInstance), true);

} // namespace
