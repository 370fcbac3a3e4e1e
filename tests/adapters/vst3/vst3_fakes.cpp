/*
 * Plays both sides of the VST 3 adapter: a plug-in whose parts write what reaches them into logs,
 * and a host that feeds them blocks and records edits. The factories registered here let the
 * adapter create TestInit and TestPlugin, and TestPlugin builds its DSP, MIDI, program and editor
 * parts when they are first asked for. The fakes read their behaviour from the one object behind
 * options(), so a test changes it after SetUp and before start(). The instance must be gone before
 * TearDown checks the live lists.
 */
#include "vst3_fakes.h"

#include <algorithm>
#include <cstdio>

namespace vst3test {

Options& options()
{
    static Options o;
    return o;
}

std::vector<std::string> Log::with(const std::string& prefix) const
{
    std::vector<std::string> out;
    // An entry shorter than the prefix compares unequal, so it is skipped without a length check.
    for (const auto& e : entries)
        if (e.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e);
    return out;
}

namespace {

zqParameterTypePercent s_percent;
zqParameterTypeString s_modes("Low|Mid|High");

// index, key, kind, default, display name, type, description, flags, short name
const zqParameterInfo s_rows[TestDsp::kParams] = {
    {0, "Cutoff", 0, 0.5f, "Cutoff Frequency", &s_percent, nullptr, 0, "Cut"},
    {1, "Mode", 0, 0.0f, "Mode", &s_modes, nullptr, 0, nullptr},
    {2, "Level", 0, 0.25f, "Level", nullptr, nullptr, 0, nullptr},
    {3, "Hidden", 0, 0.0f, "Hidden", &s_percent, nullptr, kParameterNotAutomatable, nullptr},
};

// Takes doubles only, so integers must be printed with %g: 2 gives "2", but 1000000 gives "1e+06".
// Arguments the format does not use are ignored, and text past 95 characters is cut.
std::string fmt(const char* f, double a, double b = 0, double c = 0)
{
    char text[96];
    std::snprintf(text, sizeof(text), f, a, b, c);
    return text;
}

// A four-letter data code as its letters.
std::string codeText(std::int32_t code)
{
    // The first letter sits in the highest byte: 'prst' is 0x70727374, which gives p, r, s, t.
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

} // namespace

// ---------------------------------------------------------------------------------------

TestDsp::TestDsp(Log& l) : zel::CInterfaceComponent(0), zqDSP(nullptr, nullptr), log(l)
{
    setParameterTable(s_rows, kParams, kParams);
}

TestDsp::~TestDsp() = default;

// Logs every call, but a null or empty block leaves an earlier one under the same code in place.
// Only 'prst' reports success, though other codes are stored too.
bool TestDsp::setData(std::int32_t code, const void* bytes, std::int32_t size)
{
    log.add("data " + codeText(code) + " " + std::to_string(size));
    if (size > 0 && bytes)
        data[code].assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
    return code == 'prst';
}

// The pointer is borrowed from the map or from the options, so it lasts only until that block is
// set again or the options are reset.
const void* TestDsp::getData(std::int32_t code, std::int32_t* size)
{
    // Latency comes from the options alone; a 'ltcy' block stored through setData is not what is
    // returned here.
    if (code == 'ltcy') {
        *size = static_cast<std::int32_t>(options().latency.size());
        return options().latency.empty() ? nullptr : options().latency.data();
    }
    auto it = data.find(code);
    if (it == data.end()) {
        *size = 0;
        return nullptr;
    }
    *size = static_cast<std::int32_t>(it->second.size());
    return it->second.data();
}

std::int32_t TestDsp::getDataCode(std::int32_t n) { return (n == 0 && options().listPrst) ? 'prst' : 0; }

void TestDsp::transport(std::uint32_t flags, double jump) { log.add(fmt("transport %g %g", flags, jump)); }

void TestDsp::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t)
{
    log.add("process " + std::to_string(frames));
    pieces.push_back(frames);
    // With 0 frames a 0 is recorded instead of reading a sample, so firstInputs stays in step with
    // pieces. Otherwise both input channels must be present.
    for (int c = 0; c < 2; ++c)
        firstInputs[c].push_back(frames > 0 ? inputs[c][0] : 0.f);
    for (int c = 0; c < 2; ++c)
        for (std::int32_t i = 0; i < frames; ++i)
            outputs[c][i] = outputValue;
    *flags &= ~4u;
    // The report is made inside the process call, so the parent receives it on the processing
    // thread, before process returns.
    if (reportTo)
        reportTo->parameterChanged(this, 0, reportedValue);
}

// Setting index 2 to 0.25 logs "param 2 0.2500". The base call keeps the DSP's own value up to
// date.
void TestDsp::setParameter(std::int32_t index, float value)
{
    ++parameterSets;
    log.add(fmt("param %g %.4f", index, value));
    zqDSP::setParameter(index, value);
}

bool TestDsp::isParameterAutomatable(std::int32_t index)
{
    // The range test comes first because it guards the table lookup. Of the four rows, only index
    // 3 is refused.
    return index >= 0 && index < kParams && !(s_rows[index].flags & kParameterNotAutomatable);
}

bool TestMidiInput::midiIn(const std::uint8_t* m, std::int32_t, bool)
{
    char text[32];
    // Three bytes are read whatever length is passed, so even a short message needs a buffer of
    // three.
    std::snprintf(text, sizeof(text), "midi %02x %02x %02x", m[0], m[1], m[2]);
    log.add(text);
    return true;
}

// Splits a stored message into offset and bytes: {16, 0x90, 60, 100} gives offset 16, size 3 and a
// pointer to 0x90. The offset is one byte, so it ends at 255, and an entry needs at least that
// byte. Past the last message the size is 0 and the offset is left alone.
const std::uint8_t* TestMidiInput::getMidiOutput(std::int32_t index, std::int32_t, std::int32_t* size,
                                                 std::int32_t* offset)
{
    const auto& out = options().midiOutput;
    if (index < 0 || index >= static_cast<std::int32_t>(out.size())) {
        *size = 0;
        return nullptr;
    }
    *offset = out[index][0];
    *size = static_cast<std::int32_t>(out[index].size()) - 1;
    return out[index].data() + 1;
}

bool TestEditor::restoreState(const char* bytes, std::int32_t size, bool isPreset)
{
    state.assign(bytes, bytes + size);
    restores.push_back(isPreset);
    return true;
}

// With no state the size is not written, so the caller must test the pointer first. The returned
// bytes belong to the editor and change with the next restoreState.
const char* TestEditor::saveState(std::int32_t* size)
{
    if (state.empty())
        return nullptr;
    *size = static_cast<std::int32_t>(state.size());
    return state.data();
}

bool TestPrograms::setProgram(std::uint32_t index)
{
    current = static_cast<std::int32_t>(index);
    return true;
}

bool TestPrograms::getProgramName(std::uint32_t index, char* buffer, std::uint32_t* length)
{
    // Recorded before the checks and before the length is overwritten, so refused calls show up as
    // well.
    lengthsAsked.push_back(*length);
    if (index >= options().programNames.size() || *length == 0)
        return false;
    const std::string& name = options().programNames[index];
    // The length goes in as the buffer's capacity and comes out as the full name length. A
    // capacity of 3 for "Init" writes "In" and a terminator and returns 4. The zero check above
    // keeps the subtraction from wrapping.
    const std::size_t n = std::min<std::size_t>(name.size(), *length - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    *length = static_cast<std::uint32_t>(name.size());
    return true;
}

bool TestPrograms::getProgramNameAlt(std::uint32_t index, char* buffer, std::uint32_t* length)
{
    if (index >= options().programNames.size() || *length < 5)
        return false;
    // The four bytes include the terminator; the caller's length is not changed.
    std::memcpy(buffer, "alt", 4);
    return true;
}

// ---------------------------------------------------------------------------------------

std::vector<TestPlugin*>& TestPlugin::live()
{
    static std::vector<TestPlugin*> l;
    return l;
}

TestPlugin::TestPlugin(zelPlugin::CExternalInterfaceAdapter* a) : adapter(a), streamInfo(new zqStreamInfo)
{
    addComponent(streamInfo);
    // Read in the constructor, so the hooks must be set before the plug-in object is created. Both
    // ids lead to the same object.
    if (options().vendorHooks) {
        addInterface(options().vendorHooks, 5001);
        addInterface(options().vendorHooks, 5002);
    }
    live().push_back(this);
}

TestPlugin::~TestPlugin()
{
    // The base is cleared while the parts it was given still exist. Parts never asked for are
    // null, which delete accepts; the vendor hooks are not deleted because they are borrowed.
    clear();
    delete dsp;
    delete midi;
    delete editor;
    delete programs;
    delete streamInfo;
    auto& l = live();
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

// Creates parts on demand. The first request for 1002 also brings the MIDI input and, if enabled,
// the programs under 5 and 6, so those cannot be found earlier. Later requests reuse the same
// objects.
zel::CInterfaceComponent* TestPlugin::getInterface(const std::int32_t& id)
{
    if (id == 1002 && !dsp) {
        dsp = new TestDsp(log);
        addInterface(dsp, 1002);
        midi = new TestMidiInput(log);
        addComponent(midi);
        if (options().withPrograms) {
            programs = new TestPrograms;
            addInterface(programs, 5);
            addInterface(programs, 6);
        }
    }
    if (id == 1005 && !editor && options().withEditor) {
        editor = new TestEditor;
        addComponent(editor);
    }
    return zelPlugin::CPlugin::getInterface(id);
}

bool TestPlugin::setChunk(std::int32_t code, const void* bytes, std::int32_t size)
{
    log.add("chunk " + codeText(code) + " " + std::to_string(size));
    if (inStateLoad)
        loads.add(codeText(code));
    // 'plfi' is logged but not stored, so getChunk has nothing to return for it.
    if (code == 'plfi')
        return true;
    // A 'chna' block is filed as 'chnk' and replaces what was there; the logs still show the code
    // that arrived.
    const std::int32_t key = code == 'chna' ? 'chnk' : code;
    chunks[key].assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
    // Before the DSP exists a 'prst' block is only stored in chunks; it is not passed on later.
    if (dsp && code == 'prst')
        dsp->setData(code, bytes, size);
    return true;
}

void TestPlugin::beginStateLoad(bool continuesLast)
{
    inStateLoad = true;
    loads.add(continuesLast ? "continue" : "open");
}

void TestPlugin::endStateLoad()
{
    inStateLoad = false;
    loads.add("end");
}

bool TestPlugin::checkChunk(std::int32_t, const void* bytes, std::int32_t size)
{
    // An empty block is accepted without touching the pointer.
    return size <= 0 || static_cast<const std::uint8_t*>(bytes)[0] != 0xBD;
}

const void* TestPlugin::getChunk(std::int32_t code, std::int32_t* size)
{
    auto it = chunks.find(code);
    if (it == chunks.end())
        return nullptr;
    // The copy is kept nowhere here, so the caller owns it and must free it with delete[]. The
    // spare byte is neither set nor counted in the size.
    auto* copy = new char[it->second.size() + 1];
    std::memcpy(copy, it->second.data(), it->second.size());
    *size = static_cast<std::int32_t>(it->second.size());
    return copy;
}

TestInit::TestInit() : zelPlugin::CInitObject(1004) { ++liveCount(); }
TestInit::~TestInit() { --liveCount(); }

int& TestInit::liveCount()
{
    static int n = 0;
    return n;
}

void registerTestClasses()
{
    zel::CFactory<zelPlugin::CInitObject>::registerClass(
        "ZELInitObject", []() -> zelPlugin::CInitObject* { return new TestInit; });
    zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>::registerClass(
        "ZELPluginInstance",
        [](zelPlugin::CExternalInterfaceAdapter* a) -> zelPlugin::CPlugin* { return new TestPlugin(a); });
}

// ---------------------------------------------------------------------------------------

tresult PLUGIN_API TestHost::queryInterface(const TUID iid, void** obj)
{
    // With a negative type the interface is hidden, and the request goes to the base as for any
    // unknown id.
    if (hostType >= 0 && FUnknownPrivate::iidEqual(iid, IVstHostType::iid)) {
        addRef();
        *obj = static_cast<IVstHostType*>(this);
        return kResultOk;
    }
    return HostApplication::queryInterface(iid, obj);
}

tresult PLUGIN_API TestHandler::beginEdit(ParamID id)
{
    // The thread id lets a test check which thread an edit came from. The list has no lock.
    calls.push_back({"begin", id, 0, plat::currentThreadId()});
    return kResultOk;
}

tresult PLUGIN_API TestHandler::performEdit(ParamID id, ParamValue value)
{
    calls.push_back({"perform", id, value, plat::currentThreadId()});
    return kResultOk;
}

tresult PLUGIN_API TestHandler::endEdit(ParamID id)
{
    calls.push_back({"end", id, 0, plat::currentThreadId()});
    return kResultOk;
}

tresult PLUGIN_API TestHandler::restartComponent(int32 flags)
{
    // The flags travel in the value field, with 0 as the id.
    calls.push_back({"restart", 0, static_cast<ParamValue>(flags), plat::currentThreadId()});
    return kResultOk;
}

tresult PLUGIN_API TestHandler::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IComponentHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// ---------------------------------------------------------------------------------------

Block::Block(int32 n, int32 inputChannels) : frames(n)
{
    for (int c = 0; c < 2; ++c) {
        in[c].assign(static_cast<std::size_t>(n), 0.f);
        // Outputs start at -1 so that samples nobody wrote stand out from silence and from the
        // DSP's 0.25.
        out[c].assign(static_cast<std::size_t>(n), -1.f);
        inPtrs[c] = in[c].data();
        outPtrs[c] = out[c].data();
    }
    inBus.numChannels = inputChannels;
    // The buses point into this object's own arrays, so a copied Block would still refer to the
    // original. Two input buffers exist whatever the channel count, which must not exceed 2.
    inBus.channelBuffers32 = inPtrs;
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outPtrs;
    // The state flags stay 0, so tempo and time signature are not marked valid until a test sets
    // their bits.
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.sampleRate = 44100.0;
}

// Only sets pointers and sizes. Queued points and events stay, so a second call presents them
// again unless they are cleared.
ProcessData& Block::prepare()
{
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.outputEvents = &outEvents;
    data.processContext = &context;
    return data;
}

void Block::addPoint(ParamID id, int32 offset, double value)
{
    int32 index = 0;
    // Points for the same id share one queue. The index is reused to receive the point's position,
    // and a point without a queue is dropped.
    if (IParamValueQueue* q = changes.addParameterData(id, index))
        q->addPoint(offset, value, index);
}

void Block::addNoteOn(int32 offset, int16 channel, int16 pitch, float velocity)
{
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    events.addEvent(e);
}

// Results are kept rather than checked, so a test can also look at an initialization that fails.
Instance::Instance(FUnknown* context, bool withController)
{
    processor = new ZelVstProcess;
    processorResult = processor->initialize(context);
    if (withController) {
        controller = new ZelVstController;
        controllerResult = controller->initialize(context);
    }
}

Instance::~Instance()
{
    if (controller) {
        controller->terminate();
        controller->release();
    }
    if (processor) {
        processor->terminate();
        processor->release();
    }
}

// Links both directions. It needs an instance made with a controller, and start() does not call
// it.
void Instance::connect()
{
    processor->connect(static_cast<IConnectionPoint*>(static_cast<EditController*>(controller)));
    controller->connect(static_cast<IConnectionPoint*>(static_cast<AudioEffect*>(processor)));
}

TestPlugin* Instance::plugin() const { return dynamic_cast<TestPlugin*>(processor->getPluginObject()); }

void Vst3Fixture::SetUp()
{
    // Reset first, so settings from an earlier test cannot reach the objects of this one.
    options() = Options{};
    registerTestClasses();
    plat::setManualTimerDrive(true);
    // The host starts with one reference, which owned() takes over without adding another.
    host = owned(new TestHost);
}

void Vst3Fixture::TearDown()
{
    // Destroys the instance before the checks, since its plug-in object would otherwise still be
    // listed as live.
    inst.reset();
    EXPECT_TRUE(TestPlugin::live().empty());
    EXPECT_EQ(ZelVstRegistry::processorCount(), 0);
}

void Vst3Fixture::start(bool withController)
{
    inst = std::make_unique<Instance>(host, withController);
    // A failed assertion leaves only this function, so plugin stays unset and the test body goes
    // on.
    ASSERT_EQ(inst->processorResult, kResultOk);
    if (withController) {
        ASSERT_EQ(inst->controllerResult, kResultOk);
    }
    plugin = inst->plugin();
}

std::vector<std::uint8_t> bytesOf(MemoryStream& stream)
{
    return std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(stream.getData()),
                                     reinterpret_cast<std::uint8_t*>(stream.getData()) + stream.getSize());
}

IPtr<MemoryStream> streamOf(const std::vector<std::uint8_t>& bytes)
{
    IPtr<MemoryStream> s = owned(new MemoryStream);
    if (!bytes.empty()) {
        int32 written = 0;
        s->write(const_cast<std::uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    }
    // Writing moved the position to the end; without the seek a reader would find no bytes.
    s->seek(0, IBStream::kIBSeekSet, nullptr);
    return s;
}

} // namespace vst3test
