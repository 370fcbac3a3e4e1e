/*
 * Hosts VST 2 effects: it loads one, drives it through its dispatcher and answers the calls it
 * makes back. Calls from the effect enter through the static callback, which finds the right
 * Vst2Host and lets answer reply from that host's fields or record the request in its lists and
 * counters. Vst2Plugin goes the other way, from opening through prepare and unprepare to closing,
 * and shares the host object with the callback, so the host must outlive the plug-in. Vst2Buffers
 * and Vst2MidiBlock supply audio and MIDI in the pointer layouts the interface expects.
 */
#include "tools/Vst2Host.h"

#include "tools/Vst3Module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace torvix {
namespace host {

namespace {

// The host whose effect is being created (its record does not carry the host yet).
thread_local Vst2Host* tLoadingHost = nullptr;

// Cuts the text to maxLength characters and then adds the terminator, so ptr needs room for
// maxLength + 1 bytes.
void putText(void* ptr, const std::string& text, std::size_t maxLength)
{
    char* dest = static_cast<char*>(ptr);
    const std::size_t n = std::min(text.size(), maxLength);
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

bool isOneOf(const char* what, std::initializer_list<const char*> list)
{
    for (const char* item : list)
        if (what && std::strcmp(what, item) == 0)
            return true;
    return false;
}

} // namespace

// Fills the record that audioMasterGetTime hands out, so call it before the block it describes.
// The sample rate must already be set, as it is the divisor: sample 96000 at 48000 Hz and tempo
// 150 is quarter 5, in the bar starting at 4.
void Vst2Host::setTransport(double samplePosition, double tempo, bool playing)
{
    time.samplePos = samplePosition;
    time.sampleRate = sampleRate;
    time.tempo = tempo;
    time.ppqPos = samplePosition / sampleRate * tempo / 60.0;
    time.barStartPos = std::floor(time.ppqPos / 4.0) * 4.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid | (playing ? kVstTransportPlaying : 0);
}

// One observer for all hosts in the process, called with each opcode before any host is looked up.
// It is atomic because effects may call back from several threads.
std::atomic<Vst2Host::Watch> Vst2Host::watch{nullptr};

VstIntPtr Vst2Host::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (Watch w = watch.load())
        w(opcode);
    // Once open has stored the host in resvd1, the effect's record leads to it. Before that, or
    // when the effect passes null, the host being loaded on this thread answers; without one the
    // reply is 0.
    Vst2Host* host = effect && effect->resvd1 ? reinterpret_cast<Vst2Host*>(effect->resvd1) : tLoadingHost;
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

// Replies with the host's settable fields, so the caller can change what an effect is told.
// Opcodes without a case get 0, the interface's answer for an unsupported request.
VstIntPtr Vst2Host::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterVersion:
        ++versionQueries;
        return version;
    case audioMasterAutomate:
        automation.push_back({index, opt});
        return 0;
    case audioMasterBeginEdit:
        beginEdits.push_back(index);
        return 1;
    case audioMasterEndEdit:
        endEdits.push_back(index);
        return 1;
    case audioMasterGetTime:
        // The effect receives the address of the host's own record, not a copy, so later
        // setTransport calls show through it. A 0 tells it that no time is available.
        return giveTime ? reinterpret_cast<VstIntPtr>(&time) : 0;
    case audioMasterProcessEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        VstEvent* const* eventSlots = events ? vstEventSlots(events) : nullptr;
        // Only MIDI events are kept, and they are copied because the effect's event block need not
        // last beyond this call. Null blocks and null slots are skipped.
        for (VstInt32 i = 0; events && i < events->numEvents; ++i)
            if (eventSlots[i] && eventSlots[i]->type == kVstMidiType)
                midiOut.push_back(*reinterpret_cast<const VstMidiEvent*>(eventSlots[i]));
        return 1;
    }
    case audioMasterIOChanged:
        ++ioChanges;
        return 1;
    case audioMasterSizeWindow:
        // The request is recorded even when the reply refuses it.
        windowSizes.emplace_back(index, value);
        return acceptWindowSize ? 1 : 0;
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(sampleRate);
    case audioMasterGetBlockSize:
        return blockSize;
    case audioMasterGetCurrentProcessLevel:
        return processLevel;
    case audioMasterGetVendorString:
    case audioMasterGetProductString: {
        const std::string& text = opcode == audioMasterGetVendorString ? vendor : product;
        if (!ptr || text.empty())
            return 0;
        putText(ptr, text, kVstMaxVendorStrLen - 1);
        return 1;
    }
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterVendorSpecific:
        vendorCalls.push_back(index);
        return 0;
    case audioMasterCanDo:
        return isOneOf(static_cast<const char*>(ptr), {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                                       "receiveVstEvents", "receiveVstMidiEvent", "sizeWindow"})
                   ? 1
                   : 0;
    case audioMasterGetLanguage:
        return 1; // English
    case audioMasterUpdateDisplay:
        ++displayUpdates;
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<Vst2Plugin> Vst2Plugin::open(EntryPoint entry, Vst2Host& host, std::string& error)
{
    // The entry point may call back before it returns an effect, so the host is put in place
    // first. The earlier value is restored, which keeps one load nested inside another correct.
    Vst2Host* before = tLoadingHost;
    tLoadingHost = &host;
    AEffect* effect = entry(&Vst2Host::callback);
    tLoadingHost = before;
    if (!effect) {
        error = "the plug-in gives no VST 2 effect";
        return nullptr;
    }
    if (effect->magic != kEffectMagic || !effect->dispatcher) {
        error = "the plug-in's VST 2 effect record is not valid";
        return nullptr;
    }
    // Must precede effOpen: callbacks made while the effect opens find their host through this
    // field, as tLoadingHost no longer names it.
    effect->resvd1 = reinterpret_cast<VstIntPtr>(&host);
    std::unique_ptr<Vst2Plugin> plugin(new Vst2Plugin);
    plugin->effect_ = effect;
    plugin->host_ = &host;
    plugin->dispatch(effOpen);
    return plugin;
}

std::unique_ptr<Vst2Plugin> Vst2Plugin::create(EntryPoint entry, Vst2Host& host, std::string& error)
{
    if (!entry) {
        error = "no entry point";
        return nullptr;
    }
    return open(entry, host, error);
}

// Until open succeeds, the library handle belongs to this function, which closes it on each
// failure. After that the plug-in holds it and the destructor closes it.
std::unique_ptr<Vst2Plugin> Vst2Plugin::load(const std::string& bundleOrLibrary, Vst2Host& host, std::string& error)
{
    const std::string path = bundleLibraryPath(bundleOrLibrary);
    if (path.empty()) {
        error = "no plug-in library in " + bundleOrLibrary;
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason ? reason : "unknown reason");
        return nullptr;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "VSTPluginMain"));
    if (!entry) {
        error = path + " has no VSTPluginMain";
        dlclose(handle);
        return nullptr;
    }
    std::unique_ptr<Vst2Plugin> plugin = open(entry, host, error);
    if (!plugin) {
        dlclose(handle);
        return nullptr;
    }
    plugin->handle_ = handle;
    plugin->libraryPath_ = path;
    return plugin;
}

// The order matters: processing stops, the effect closes, and only then is the library unloaded,
// because the effect's code lives in it.
Vst2Plugin::~Vst2Plugin()
{
    if (effect_) {
        unprepare();
        dispatch(effClose);   // the effect deletes itself
        effect_ = nullptr;
    }
    if (handle_)
        dlclose(handle_);
}

VstIntPtr Vst2Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

std::string Vst2Plugin::text(VstInt32 opcode, VstInt32 index)
{
    // Room beyond every limit of the interface; the effect's text is cut at the end.
    char buffer[256] = {};
    dispatch(opcode, index, 0, buffer);
    buffer[sizeof(buffer) - 1] = 0;
    return buffer;
}

VstInt32 Vst2Plugin::canDo(const char* what)
{
    return static_cast<VstInt32>(dispatch(effCanDo, 0, 0, const_cast<char*>(what)));
}

// When already prepared, it returns true without applying the new rate or block size; call
// unprepare first to change them.
bool Vst2Plugin::prepare(double sampleRate, VstInt32 blockSize, std::string& error)
{
    if (prepared_)
        return true;
    // The host's fields are updated first, so an effect that asks for the rate or block size
    // during the calls below gets the new values.
    host_->sampleRate = sampleRate;
    host_->blockSize = blockSize;
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32);
    if (!effect_->processReplacing || !(effect_->flags & effFlagsCanReplacing)) {
        error = "the effect does not process replacing";
        return false;
    }
    // Rate, block size and precision are set while the effect is still switched off. Switching on
    // comes before the start of processing, and unprepare undoes the two in reverse order.
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    prepared_ = true;
    return true;
}

void Vst2Plugin::unprepare()
{
    if (!prepared_)
        return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    prepared_ = false;
}

// The memory belongs to the effect, so the bytes are copied at once. On failure chunk keeps its
// old content.
bool Vst2Plugin::getChunk(std::vector<char>& chunk, bool preset)
{
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data)
        return false;
    chunk.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    return true;
}

bool Vst2Plugin::setChunk(const std::vector<char>& chunk, bool preset)
{
    if (chunk.empty())
        return false;
    std::vector<char> copy = chunk;   // the host's buffer, writable as the interface has it
    // The copy lasts only for this call, so the effect must take what it needs before returning.
    // Only a reply of exactly 1 counts as success.
    return dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(copy.size()), copy.data()) == 1;
}

// Negative channel counts are treated as 0. The pointers are gathered once every channel has its
// final size, so they stay valid as long as the vectors are not resized.
Vst2Buffers::Vst2Buffers(const AEffect* effect, VstInt32 frames)
    : ins_(static_cast<std::size_t>(std::max(effect->numInputs, 0)), std::vector<float>(static_cast<std::size_t>(frames))),
      outs_(static_cast<std::size_t>(std::max(effect->numOutputs, 0)), std::vector<float>(static_cast<std::size_t>(frames)))
{
    for (auto& c : ins_)
        inPtrs_.push_back(c.data());
    for (auto& c : outs_)
        outPtrs_.push_back(c.data());
}

// The storage holds the VstEvents header followed by one pointer per event, and a capacity below 1
// becomes 1. It is sized from midi_, which must therefore be declared before storage_.
Vst2MidiBlock::Vst2MidiBlock(int capacity)
    : midi_(static_cast<std::size_t>(capacity > 0 ? capacity : 1)),
      storage_(sizeof(VstEvents) + midi_.size() * sizeof(VstEvent*))
{
    clear();
}

void Vst2MidiBlock::clear()
{
    VstEvents* block = events();
    block->numEvents = 0;
    block->reserved = 0;
}

// Returns false when the block is full and leaves it unchanged. The offset is in frames from the
// start of the block.
bool Vst2MidiBlock::add(unsigned char status, unsigned char data1, unsigned char data2, VstInt32 offset)
{
    VstEvents* block = events();
    if (block->numEvents >= static_cast<VstInt32>(midi_.size()))
        return false;
    VstMidiEvent& m = midi_[static_cast<std::size_t>(block->numEvents)];
    std::memset(&m, 0, sizeof m);
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.deltaFrames = offset;
    m.midiData[0] = static_cast<char>(status);
    m.midiData[1] = static_cast<char>(data1);
    m.midiData[2] = static_cast<char>(data2);
    // Slot i points at midi_[i], so midi_ must not be resized while the block is in use. The count
    // rises only after the event is filled in.
    vstEventSlots(block)[block->numEvents++] = reinterpret_cast<VstEvent*>(&m);
    return true;
}

VstEvents* Vst2MidiBlock::events() { return reinterpret_cast<VstEvents*>(storage_.data()); }

} // namespace host
} // namespace torvix
