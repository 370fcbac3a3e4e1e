/*
 * Puts a VST 3 component and its controller behind the VST 2 effect record and editor calls. A
 * static creation step gathers the component, controller and class texts, then builds the effect
 * object, whose init fills the record's counts and flags from the base class. Audio, events,
 * parameters, programs and chunks are translated here and passed to that base, which calls back
 * through the host hooks for transport, output events and edits. Editor calls run at once or are
 * queued for the Qt thread; a mutex guards the last known view rectangle, which answers for calls
 * that cannot wait.
 */
#include "platform/vst2/vst2wrapper.h"

#include <cmath>

#include "platform/vst3/utf_text.h"

#include "pluginterfaces/vst/ivstevents.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

// Text of a fixed-size 8-bit field that may lack its terminating zero.
std::string fieldText(const char* field, std::size_t size)
{
    // The bound is tested before the byte is read, so a field filled to its last byte gives all
    // size bytes and nothing past its end is touched.
    std::size_t n = 0;
    while (n < size && field[n] != 0)
        ++n;
    return std::string(field, n);
}

std::string wideText(const TChar* text, std::size_t size)
{
    // Copying first gives the converter a terminated string even when the text fills all size
    // units.
    std::u16string s;
    for (std::size_t i = 0; i < size && text[i] != 0; ++i)
        s.push_back(static_cast<char16_t>(text[i]));
    return plat::utf16ToUtf8(s.c_str());
}

// Copies text into a host buffer of maxLength bytes plus the zero, cut at a character.
bool putText(char* dest, std::size_t maxLength, const std::string& text)
{
    if (!dest)
        return false;
    // copyUtf8 takes the whole buffer size, zero included, while maxLength counts text bytes only;
    // hence the one added.
    plat::copyUtf8(dest, maxLength + 1, text);
    // Read back from the buffer: false means no character arrived, so the callers that pass this
    // on report an empty name as not given.
    return dest[0] != 0;
}

bool equalsIgnoringCase(const char* text, const char* what)
{
    // A null text matches nothing, so a capability query without a text falls through to the
    // default answer.
    return text && QString::fromUtf8(text).compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

// Rectangle sides are 16 bits wide in ERect: 40000 becomes 32767 here, where a plain cast would
// wrap it to -25536.
VstInt16 clampShort(int32 v) { return static_cast<VstInt16>(std::min(std::max(v, -32768), 32767)); }

// Whether an editor call is made right here: on the Qt thread, or on any host thread where
// the Qt thread is the plug-in's own (the view then runs its Qt work there and waits for
// it). Elsewhere (a Qt host's application, called on another of its threads) the call is
// handed over without waiting.
bool callDirectly() { return plat::onQtThread() || plat::ownQtThread(); }

} // namespace

// ---------------------------------------------------------------------------------------
// Editor

Vst2EditorWrapper::Vst2EditorWrapper(Vst2Wrapper* effect, IEditController* c, const ViewRect* r)
: BaseEditorWrapper(c), ::AEffEditor(effect), wrapper(effect)
{
    if (r) {
        keepRect(*r);
    } else if (callDirectly()) {
        // A host may ask for the rectangle first from another thread: know it from the start.
        ViewRect size;
        if (viewRectNow(size))
            keepRect(size);
        // The base's close is named outright: it ends the size query without the hand-over and
        // host news of this class's own close.
        BaseEditorWrapper::close();
    }
}

Vst2EditorWrapper::~Vst2EditorWrapper()
{
    if (callDirectly()) {
        // What was handed over and not run yet is dropped, before anything it uses goes.
        handOver.shutDown();
        return;
    }
    // Deleted on a thread other than a Qt host's GUI thread: what was handed over and has
    // not run (a close among it) must not be lost, and the view's windows go on the Qt
    // thread. The view leaves this frame now and is removed there. The wait for a piece
    // running now is short: such pieces never wait for the host (their news to it waits).
    handOver.shutDown();
    // Comes after the queue is shut down, so no piece of handed-over work can park more news
    // behind it.
    wrapper->dropParkedHostNews();
    if (view) {
        // This reference, copied into the posted lambda, keeps the view alive after this object is
        // gone, until the Qt thread has run the call.
        IPtr<IPlugView> leaving = view;
        const bool wasAttached = attached;
        // The frame is this object, which is about to go: the view must stop pointing at it before
        // the removal runs later.
        view->setFrame(nullptr);
        view = nullptr;
        attached = false;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [leaving, wasAttached] {
                // removed() pairs with an earlier attach, so a view that was never attached is
                // only released.
                if (wasAttached)
                    leaving->removed();
            }, Qt::QueuedConnection);
    }
}

bool Vst2EditorWrapper::handOverWork(std::function<void()> work)
{
    // The caller returns before this runs, so work must carry its data by value; the callers here
    // capture this, plain numbers and the window pointer.
    return handOver.post([this, work = std::move(work)] {
        // The host may wait for this work on its own thread while holding a lock its
        // callback takes: what the work tells the host goes at the host's next editor call.
        ::AudioEffect::ParkHostNews park(wrapper);
        work();
    });
}

bool Vst2EditorWrapper::beginHostCall()
{
    const bool direct = callDirectly();
    if (direct)
        handOver.runQueued();
    // Has to follow runQueued: the pieces run there park their own news, which would otherwise
    // wait for one more editor call.
    wrapper->deliverParkedHostNews();
    return direct;
}

bool Vst2EditorWrapper::viewRectNow(ViewRect& r)
{
    if (!BaseEditorWrapper::getRect(r))
        return false;
    // Reached only when the view answered; after a failure the last good rectangle stays in place
    // for other threads.
    keepRect(r);
    return true;
}

void Vst2EditorWrapper::keepRect(const ViewRect& r)
{
    // The rectangle and its flag change together under the lock, because getRect may read them on
    // a host thread while the Qt thread writes.
    std::lock_guard<std::mutex> lock(rectMutex);
    known = r;
    haveKnown = true;
}

bool Vst2EditorWrapper::getRect(ERect** out)
{
    *out = nullptr;
    ViewRect r;
    const bool direct = beginHostCall();
    if (direct && !viewRectNow(r))
        return false;
    // Locked only now: viewRectNow above takes the same mutex through keepRect, and std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(rectMutex);
    if (!direct) {
        // No view has given a size yet, so there is nothing to answer; the host's pointer stays
        // null.
        if (!haveKnown)
            return false;
        r = known;
    }
    // The host receives a pointer to this member, not a copy, so the next successful getRect
    // overwrites what it points to.
    rect.top = clampShort(r.top);
    rect.left = clampShort(r.left);
    rect.bottom = clampShort(r.bottom);
    rect.right = clampShort(r.right);
    *out = &rect;
    return true;
}

bool Vst2EditorWrapper::open(void* ptr)
{
    // Once the process ends, nothing would ever paint an editor.
    if (!ptr || plat::processEnding())
        return false;
    if (plat::refusedBesideHostApplication("the editor"))
        return false;
    // From here there are two paths: off the Qt thread the attach is queued and success is
    // reported ahead of it, otherwise the view's real result is returned.
    if (!beginHostCall()) {
        if (!plat::qtThreadServesEvents()) {
            // Handed over, the editor would wait for a loop that never turns: the host's
            // window would stay empty.
            std::fprintf(stderr, "Torvix: no editor: the thread that runs the process's Qt user interface "
                                 "turns no event loop\n");
            return false;
        }
        // The rectangle is read right after the attach, so that later getRect calls from other
        // threads get the size of the view as opened.
        if (!handOverWork([this, ptr] {
                if (BaseEditorWrapper::open(ptr, kPlatformTypeX11EmbedWindowID)) {
                    ViewRect r;
                    viewRectNow(r);
                }
            }))
            return false;
        // Set as soon as the work is queued, before the view is attached: this state follows what
        // the host was told, not what the Qt thread has done so far.
        systemWindow = ptr;
        hostOpen = true;
        return true;
    }
    // The base call is named outright, since a plain open would call this override again.
    if (!BaseEditorWrapper::open(ptr, kPlatformTypeX11EmbedWindowID)) {
        systemWindow = nullptr;
        hostOpen = false;
        return false;
    }
    systemWindow = ptr;
    hostOpen = true;
    return true;
}

void Vst2EditorWrapper::close()
{
    // Cleared before the view goes, so isOpen already answers false while the close is running or
    // still queued.
    systemWindow = nullptr;
    hostOpen = false;
    if (!beginHostCall()) {
        handOverWork([this] { BaseEditorWrapper::close(); });
        return;
    }
    BaseEditorWrapper::close();
}

void Vst2EditorWrapper::idle()
{
    if (beginHostCall()) {
        idleTimers();
        return;
    }
    // One idle call waiting on the Qt thread at a time: the timers catch up by the clock.
    if (!idlePosted.exchange(true))
        handOverWork([this] {
            // Cleared before the timers run, not after: an idle call that arrives while they run
            // can then queue the next round instead of being swallowed.
            idlePosted = false;
            idleTimers();
        });
}

bool Vst2EditorWrapper::onKey(bool down, const VstKeyCode& key)
{
    // The key's fields are copied out here because key refers to the host's record, which may be
    // gone by the time handed-over work runs.
    const auto k = static_cast<char16>(key.character);
    const auto code = static_cast<int16>(key.virt);
    const auto modifiers = static_cast<int16>(key.modifier);
    if (!beginHostCall()) {
        handOverWork([this, down, k, code, modifiers] { down ? keyDown(k, code, modifiers) : keyUp(k, code, modifiers); });
        // The view's answer is not known yet, so the key is reported as unused and the host may
        // act on it as well.
        return false;
    }
    return down ? keyDown(k, code, modifiers) : keyUp(k, code, modifiers);
}

bool Vst2EditorWrapper::onKeyDown(VstKeyCode& key) { return onKey(true, key); }

bool Vst2EditorWrapper::onKeyUp(VstKeyCode& key) { return onKey(false, key); }

bool Vst2EditorWrapper::onWheel(float distance)
{
    if (!beginHostCall()) {
        handOverWork([this, distance] { wheel(distance); });
        return false;
    }
    return wheel(distance);
}

bool Vst2EditorWrapper::setKnobMode(VstInt32 mode)
{
    IPtr<IEditController2> c2 = queryInterfaceOf<IEditController2>(controller);
    // A controller without IEditController2 gives false, the same answer as a knob mode it
    // refuses.
    return c2 && c2->setKnobMode(static_cast<KnobMode>(mode)) == kResultTrue;
}

bool Vst2EditorWrapper::requestHostResize(int32 width, int32 height) { return wrapper->sizeWindow(width, height); }

// ---------------------------------------------------------------------------------------
// Creation

AEffect* Vst2Wrapper::create(IPluginFactory* factory, const TUID cid, VstInt32 vst2Id, audioMasterCallback audioMaster,
                             Creator creator)
{
    if (!factory || !cid)
        return nullptr;
    // Counted pointers in args own what is created below, so each early return releases the
    // objects made up to that point.
    Args args;
    args.config.factory = factory;
    std::memcpy(args.config.componentId, cid, sizeof(TUID));
    args.audioMaster = audioMaster;
    args.vst2Id = vst2Id;

    IAudioProcessor* processor = nullptr;
    if (factory->createInstance(cid, IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk ||
        !processor)
        return nullptr;
    // createInstance already returned a counted reference; owned takes it over without adding
    // another, which would leak the processor.
    args.config.processor = owned(processor);
    // Asked of the same object, not created anew: component and processor must share one instance
    // and its state.
    args.config.component = queryInterfaceOf<IComponent>(processor);
    if (!args.config.component)
        return nullptr;

    // A component that is its own controller is tried first; only when it is not does the class ID
    // it names lead to a separate controller object.
    args.config.controller = queryInterfaceOf<IEditController>(args.config.component);
    if (!args.config.controller) {
        TUID controllerId = {};
        IEditController* c = nullptr;
        if (args.config.component->getControllerClassId(controllerId) == kResultOk &&
            factory->createInstance(controllerId, IEditController::iid, reinterpret_cast<void**>(&c)) == kResultOk && c)
            args.config.controller = owned(c);
    }
    if (!args.config.controller)
        return nullptr;

    PFactoryInfo factoryInfo;
    if (factory->getFactoryInfo(&factoryInfo) == kResultOk)
        args.vendor = fieldText(factoryInfo.vendor, PFactoryInfo::kNameSize);
    // The loop looks for the class record with the same ID as the one created and stops at the
    // first match; without a match the names stay empty and the factory's vendor stands.
    IPtr<IPluginFactory2> factory2 = queryInterfaceOf<IPluginFactory2>(factory);
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        if (factory2) {
            PClassInfo2 info;
            if (factory2->getClassInfo2(i, &info) != kResultOk || std::memcmp(info.cid, cid, sizeof(TUID)) != 0)
                continue;
            args.effectName = fieldText(info.name, PClassInfo::kNameSize);
            args.subCategories = fieldText(info.subCategories, PClassInfo2::kSubCategoriesSize);
            const std::string classVendor = fieldText(info.vendor, PClassInfo2::kVendorSize);
            if (!classVendor.empty())
                args.vendor = classVendor;
        } else {
            PClassInfo info;
            // PClassInfo carries no sub-categories, so a plug-in from a factory without
            // IPluginFactory2 gets neither the synth flag nor a category other than
            // kPlugCategEffect by default.
            if (factory->getClassInfo(i, &info) != kResultOk || std::memcmp(info.cid, cid, sizeof(TUID)) != 0)
                continue;
            args.effectName = fieldText(info.name, PClassInfo::kNameSize);
        }
        args.productName = args.effectName;
        break;
    }

    Vst2Wrapper* wrapper = creator ? creator(args) : new Vst2Wrapper(args);
    if (!wrapper)
        return nullptr;
    // Kept out of the constructor because init and the controllerHasEditor it calls are virtual: a
    // class built by creator gets its own overrides only once it is fully constructed.
    if (!wrapper->init()) {
        delete wrapper;
        return nullptr;
    }
    return wrapper->getAeffect();
}

// Passes 0 programs and 0 parameters to AudioEffectX; init sets the real counts once the base
// knows them.
Vst2Wrapper::Vst2Wrapper(Args& args)
: BaseWrapper(args.config), ::AudioEffectX(args.audioMaster, 0, 0), effectName(args.effectName),
  productName(args.productName), vendor(args.vendor), subCategories(args.subCategories)
{
    setUniqueID(args.vst2Id);
    canProcessReplacing();
    programsAreChunks();
    // Both buffers get their full size here, so hostOutputEvents allocates nothing during
    // processing, and the addresses of the midiOut entries it hands out stay fixed.
    midiOut.resize(kMaxEvents);
    eventsOut.resize(sizeof(VstEvents) + kMaxEvents * sizeof(VstEvent*));
}

Vst2Wrapper::~Vst2Wrapper()
{
    // The editor's frame leaves the timers' run loops before it starts to go: another
    // effect's timer may be bound to it and be killed on another thread meanwhile.
    if (editorWrapper && plat::ownQtThread())
        editorWrapper->close();
    // The editor's view belongs to the controller, which the base tears down next.
    setEditor(nullptr);
    // AudioEffect owned the editor; this second pointer to it is cleared so that getEditorWrapper
    // does not hand out a deleted object.
    editorWrapper = nullptr;
}

bool Vst2Wrapper::controllerHasEditor() { return BaseEditorWrapper::hasEditor(controller); }

bool Vst2Wrapper::init()
{
    // Must come first: the channel counts, parameter count and latency read below are the base's.
    if (!BaseWrapper::init())
        return false;
    setNumInputs(numInputChannels);
    setNumOutputs(numOutputChannels);
    setNumParams(parameterCount());
    // A plug-in without program lists still shows one program, so curProgram 0 is always within
    // the count.
    setNumPrograms(std::max<int32>(programCount(), 1));
    // A substring test: "Instrument|Synth" sets the flag, "Fx|Reverb" does not.
    isSynth(subCategories.find("Instrument") != std::string::npos);
    setInitialDelay(latencySamples());
    if (controllerHasEditor()) {
        editorWrapper = new Vst2EditorWrapper(this, controller);
        setEditor(editorWrapper);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Processing

void Vst2Wrapper::suspend() { suspendProcessing(); }

void Vst2Wrapper::resume()
{
    // The setup is applied again before processing starts, from the rate and block size that
    // setSampleRate and setBlockSize stored in AudioEffect.
    setSetup(sampleRate, blockSize);
    resumeProcessing();
}

void Vst2Wrapper::setSampleRate(float rate)
{
    // Only positive finite rates are taken; anything else keeps the running setup.
    if (!(rate > 0.f) || !std::isfinite(rate))
        return;
    // The rate is stored as well as applied, because setBlockSize and resume later pass the stored
    // sampleRate to setSetup.
    AudioEffectX::setSampleRate(rate);
    setSetup(rate, blockSize);
}

void Vst2Wrapper::setBlockSize(VstInt32 size)
{
    // Stored first for the same reason: setSampleRate and resume read blockSize back.
    AudioEffectX::setBlockSize(size);
    setSetup(sampleRate, size);
}

// Only 32-bit is accepted, which matches the float buffers processReplacing takes.
bool Vst2Wrapper::setProcessPrecision(VstInt32 precision) { return precision == kVstProcessPrecision32; }

VstInt32 Vst2Wrapper::processEvents(VstEvents* events)
{
    if (!events)
        return 0;
    // Events past kMaxEvents are ignored; a negative count runs the loop zero times.
    const VstInt32 count = std::min<VstInt32>(events->numEvents, kMaxEvents);
    VstEvent* const* eventSlots = vstEventSlots(events);
    for (VstInt32 i = 0; i < count; ++i) {
        const VstEvent* e = eventSlots[i];
        if (!e)
            continue;
        if (e->type == kVstMidiType) {
            const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
            std::uint8_t bytes[3];
            // A short MIDI message has at most three bytes: the status and two data bytes. The
            // fourth byte of midiData is not used.
            std::memcpy(bytes, m->midiData, 3);
            addMidiMessage(m->deltaFrames, bytes, m->noteLength, m->detune, static_cast<std::uint8_t>(m->noteOffVelocity));
        } else if (e->type == kVstSysExType) {
            const auto* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
            addSysex(s->deltaFrames, reinterpret_cast<const std::uint8_t*>(s->sysexDump), s->dumpBytes);
        }
    }
    return 1;
}

void Vst2Wrapper::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    processAudio(inputs, outputs, sampleFrames);
}

void Vst2Wrapper::hostTransport(ProcessContext& ctx, int32)
{
    // Asking does not oblige the host to answer: each group below is used only if its flag came
    // back in info->flags.
    const VstInt32 asked = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid |
                           kVstTimeSigValid;
    const VstTimeInfo* info = getTimeInfo(asked);
    // Without time information ctx keeps the values its caller gave it.
    if (!info)
        return;
    ctx.projectTimeSamples = static_cast<TSamples>(info->samplePos);
    // VstTimeInfo has a single sample position, so the continuous time jumps and loops along with
    // the project time.
    ctx.continousTimeSamples = ctx.projectTimeSamples;
    ctx.state |= ProcessContext::kContTimeValid;
    if (info->sampleRate > 0.0)
        ctx.sampleRate = info->sampleRate;
    // State bits are only added in this method, so a bit that is already set in ctx.state stays
    // set when the host reports the opposite.
    if (info->flags & kVstTransportPlaying)
        ctx.state |= ProcessContext::kPlaying;
    if (info->flags & kVstTransportCycleActive)
        ctx.state |= ProcessContext::kCycleActive;
    if (info->flags & kVstTransportRecording)
        ctx.state |= ProcessContext::kRecording;
    if (info->flags & kVstNanosValid) {
        ctx.systemTime = static_cast<int64>(info->nanoSeconds);
        ctx.state |= ProcessContext::kSystemTimeValid;
    }
    if (info->flags & kVstPpqPosValid) {
        ctx.projectTimeMusic = info->ppqPos;
        ctx.state |= ProcessContext::kProjectTimeMusicValid;
    }
    // A tempo of zero or less is treated as not given, even with its flag set, so the plug-in
    // never gets such a value marked valid from here.
    if ((info->flags & kVstTempoValid) && info->tempo > 0.0) {
        ctx.tempo = info->tempo;
        ctx.state |= ProcessContext::kTempoValid;
    }
    if (info->flags & kVstBarsValid) {
        ctx.barPositionMusic = info->barStartPos;
        ctx.state |= ProcessContext::kBarPositionValid;
    }
    if (info->flags & kVstCyclePosValid) {
        ctx.cycleStartMusic = info->cycleStartPos;
        ctx.cycleEndMusic = info->cycleEndPos;
        ctx.state |= ProcessContext::kCycleValid;
    }
    // Both parts must be positive: a zero denominator marked valid could end in a division by
    // zero.
    if ((info->flags & kVstTimeSigValid) && info->timeSigNumerator > 0 && info->timeSigDenominator > 0) {
        ctx.timeSigNumerator = info->timeSigNumerator;
        ctx.timeSigDenominator = info->timeSigDenominator;
        ctx.state |= ProcessContext::kTimeSigValid;
    }
}

void Vst2Wrapper::hostOutputEvents(IEventList& events)
{
    auto* block = reinterpret_cast<VstEvents*>(eventsOut.data());
    block->numEvents = 0;
    block->reserved = 0;
    VstEvent** eventSlots = vstEventSlots(block);
    // Limits the loop to the size of midiOut and of the pointer table; output events beyond
    // kMaxEvents are not sent.
    const int32 count = std::min<int32>(events.getEventCount(), kMaxEvents);
    for (int32 i = 0; i < count; ++i) {
        Event e{};
        if (events.getEvent(i, e) != kResultOk)
            continue;
        std::uint8_t bytes[3] = {0, 0, 0};
        if (e.type == Event::kNoteOnEvent) {
            // Status in the high four bits, channel in the low four: channel 2 gives 0x92. Higher
            // channel bits are masked off, so channel 16 comes out as 0.
            bytes[0] = static_cast<std::uint8_t>(0x90 | (e.noteOn.channel & 0x0F));
            bytes[1] = static_cast<std::uint8_t>(e.noteOn.pitch & 0x7F);
            // Clamped to 0..1, then rounded to 0..127: 0.5 gives 63.5 + 0.5 = 64 and 1.0 gives
            // 127.5, cut to 127. A velocity of 0.003 gives 0.88, cut to 0, which the next step
            // lifts to 1.
            bytes[2] = static_cast<std::uint8_t>(std::min(std::max(e.noteOn.velocity, 0.f), 1.f) * 127.f + 0.5f);
            if (bytes[2] == 0)
                bytes[2] = 1; // a note on with velocity 0 would be a note off
        } else if (e.type == Event::kNoteOffEvent) {
            bytes[0] = static_cast<std::uint8_t>(0x80 | (e.noteOff.channel & 0x0F));
            bytes[1] = static_cast<std::uint8_t>(e.noteOff.pitch & 0x7F);
            bytes[2] = static_cast<std::uint8_t>(std::min(std::max(e.noteOff.velocity, 0.f), 1.f) * 127.f + 0.5f);
        } else if (e.type == Event::kPolyPressureEvent) {
            bytes[0] = static_cast<std::uint8_t>(0xA0 | (e.polyPressure.channel & 0x0F));
            bytes[1] = static_cast<std::uint8_t>(e.polyPressure.pitch & 0x7F);
            bytes[2] = static_cast<std::uint8_t>(std::min(std::max(e.polyPressure.pressure, 0.f), 1.f) * 127.f + 0.5f);
        } else {
            // Event types without a short MIDI form here are left out and use up no entry.
            continue;
        }
        // Indexed by the events accepted so far, not by i: when the second of three is skipped,
        // the third lands in entry 1 and the table has no gaps.
        VstMidiEvent& m = midiOut[static_cast<std::size_t>(block->numEvents)];
        std::memset(&m, 0, sizeof(m));
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = e.sampleOffset;
        m.midiData[0] = static_cast<char>(bytes[0]);
        m.midiData[1] = static_cast<char>(bytes[1]);
        m.midiData[2] = static_cast<char>(bytes[2]);
        eventSlots[block->numEvents++] = reinterpret_cast<VstEvent*>(&m);
    }
    // The host is not called for a block without events.
    if (block->numEvents > 0)
        sendVstEventsToHost(block);
}

bool Vst2Wrapper::hostIsOffline() { return getCurrentProcessLevel() == kVstProcessLevelOffline; }

// ---------------------------------------------------------------------------------------
// Host side of the base

void Vst2Wrapper::hostAutomate(int32 index, double value)
{
    // Tells the host alone and does not go through setParameter, so the value is not set a second
    // time from here.
    callHost(audioMasterAutomate, index, 0, nullptr, static_cast<float>(value));
}

void Vst2Wrapper::hostBeginEdit(int32 index) { AudioEffectX::beginEdit(index); }
void Vst2Wrapper::hostEndEdit(int32 index) { AudioEffectX::endEdit(index); }

void Vst2Wrapper::hostLatencyChanged(int32 samples)
{
    // An unchanged latency ends here, so the host is not made to re-read the effect for nothing.
    if (samples == cEffect.initialDelay)
        return;
    // The record is updated before ioChanged, so a host that reads it during that call finds the
    // new delay.
    setInitialDelay(samples);
    ioChanged();
}

void Vst2Wrapper::hostUpdateDisplay() { updateDisplay(); }

void Vst2Wrapper::hostProgramCountChanged(int32 count) { setNumPrograms(std::max<int32>(count, 1)); }

std::string Vst2Wrapper::hostName()
{
    // Zero-filled, so the name is empty if the host writes nothing; the extra byte holds the
    // terminating zero.
    char text[kVstMaxProductStrLen + 1] = {};
    getHostProductString(text);
    return text;
}

// ---------------------------------------------------------------------------------------
// Programs

void Vst2Wrapper::setProgram(VstInt32 program) { setProgramByParameter(program, curProgram); }

void Vst2Wrapper::getProgramName(char* name) { putText(name, kVstMaxProgNameLen, programName(curProgram)); }

bool Vst2Wrapper::getProgramNameIndexed(VstInt32, VstInt32 index, char* text)
{
    return putText(text, kVstMaxProgNameLen, programName(index));
}

VstInt32 Vst2Wrapper::getMidiProgramName(VstInt32 channel, MidiProgramName* name)
{
    // The lookup goes from channel to unit, from unit to program list and from list to program
    // count; thisProgramIndex, filled in by the host, then picks the entry.
    const UnitID unit = unitOfEventChannel(channel);
    IPtr<IUnitInfo> units = queryInterfaceOf<IUnitInfo>(controller);
    if (unit < 0 || !units || !name)
        return 0;
    ProgramListID list = kNoProgramListId;
    for (int32 u = 0; u < units->getUnitCount(); ++u) {
        UnitInfo info{};
        if (units->getUnitInfo(u, info) == kResultOk && info.id == unit)
            list = info.programListId;
    }
    int32 count = 0;
    // Skipped when the unit has no program list, which leaves the count at 0.
    for (int32 l = 0; list != kNoProgramListId && l < units->getProgramListCount(); ++l) {
        ProgramListInfo info{};
        if (units->getProgramListInfo(l, info) == kResultOk && info.id == list)
            count = std::max<int32>(info.programCount, 0);
    }
    const VstInt32 index = name->thisProgramIndex;
    // An index outside the list still gets the count as its answer, but nothing is written to
    // name.
    if (index < 0 || index >= count)
        return count;
    String128 text = {};
    if (units->getProgramName(list, index, text) == kResultOk) {
        // Forces an end on the 128-unit text in case the plug-in filled it completely.
        text[127] = 0;
        // The size passed includes the terminating zero, so the name is cut to kVstMaxNameLen - 1
        // bytes.
        plat::copyUtf8(name->name, kVstMaxNameLen, wideText(text, 128));
    }
    // midiProgram is a char and MIDI programs run from 0 to 127: index 5 is given as 5, index 130
    // as -1.
    name->midiProgram = static_cast<char>(index < 128 ? index : -1);
    name->midiBankMsb = -1;
    name->midiBankLsb = -1;
    name->reserved = 0;
    name->parentCategoryIndex = -1;
    name->flags = 0;
    return count;
}

VstInt32 Vst2Wrapper::getCurrentMidiProgram(VstInt32, MidiProgramName*) { return -1; }

// ---------------------------------------------------------------------------------------
// Parameters

void Vst2Wrapper::setParameter(VstInt32 index, float value) { setParameterValue(index, value); }
float Vst2Wrapper::getParameter(VstInt32 index) { return static_cast<float>(getParameterValue(index)); }

void Vst2Wrapper::getParameterName(VstInt32 index, char* text)
{
    ParameterInfo info{};
    // An index without a parameter passes on an empty text instead of leaving the buffer out.
    putText(text, kVstExtMaxParamStrLen, parameterInfo(index, info) ? wideText(info.title, 128) : std::string());
}

void Vst2Wrapper::getParameterLabel(VstInt32 index, char* label)
{
    ParameterInfo info{};
    putText(label, kVstExtMaxParamStrLen, parameterInfo(index, info) ? wideText(info.units, 128) : std::string());
}

void Vst2Wrapper::getParameterDisplay(VstInt32 index, char* text)
{
    putText(text, kVstExtMaxParamStrLen, parameterValueText(index));
}

bool Vst2Wrapper::canParameterBeAutomated(VstInt32 index)
{
    ParameterInfo info{};
    return parameterInfo(index, info) && (info.flags & ParameterInfo::kCanAutomate);
}

bool Vst2Wrapper::string2parameter(VstInt32 index, char* text)
{
    // With no text this is only a question whether the parameter can be set from text; the answer
    // is whether the index has a parameter, and no value changes.
    if (!text)
        return parameterId(index) != kNoParamId;
    return parameterFromText(index, text);
}

bool Vst2Wrapper::getParameterProperties(VstInt32 index, VstParameterProperties* p)
{
    ParameterInfo info{};
    if (!p || !parameterInfo(index, info))
        return false;
    plat::copyUtf8(p->label, kVstMaxLabelLen, wideText(info.title, 128));
    plat::copyUtf8(p->shortLabel, kVstMaxShortLabelLen, wideText(info.shortTitle, 128));
    // Continuous parameters, with a step count of 0, get labels only; their flags and steps stay
    // as the host passed them.
    if (info.stepCount > 0) {
        // A stepped parameter's value is 0..1 like every other: hosts take integer minimum
        // and maximum as the value's own range (they show, save and hand back the step's
        // number) and an integer step as a whole-number value. Its steps are described as a
        // float step of 1/steps instead, which hosts that step their controls in it read as
        // steps + 1 positions: the step is made no smaller than 1/steps, so that 1 divided
        // by it never comes out a hair above the step count in float.
        p->flags |= kVstParameterUsesFloatStep;
        p->stepFloat = stepFloatFor(info.stepCount);
        p->smallStepFloat = p->stepFloat;
        p->largeStepFloat = p->stepFloat;
        // One step means two positions, 0 and 1, hence a switch with a step of 1.0.
        if (info.stepCount == 1)
            p->flags |= kVstParameterIsSwitch;
    }
    return true;
}

float Vst2Wrapper::stepFloatFor(int32 stepCount)
{
    if (stepCount <= 0)
        return 0.f;
    float step = 1.f / static_cast<float>(stepCount);
    const float steps = static_cast<float>(stepCount);
    // Each turn moves to the next float up, which lowers the reciprocal, so the loop ends once it
    // is no longer above the count. For 4 steps, 0.25 gives exactly 4 and the loop does not run.
    while (1.f / step > steps)
        step = std::nextafter(step, 1.f);
    return step;
}

bool Vst2Wrapper::setBypass(bool onOff) { return setBypassValue(onOff); }

// ---------------------------------------------------------------------------------------
// Chunks

VstInt32 Vst2Wrapper::getChunk(void** out, bool isPreset) { return saveChunk(out, isPreset); }

VstInt32 Vst2Wrapper::setChunk(void* bytes, VstInt32 byteSize, bool isPreset)
{
    return loadChunk(bytes, byteSize, isPreset) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Descriptions

bool Vst2Wrapper::getEffectName(char* name) { return putText(name, kVstMaxEffectNameLen, effectName); }
bool Vst2Wrapper::getVendorString(char* text) { return putText(text, kVstMaxVendorStrLen, vendor); }
bool Vst2Wrapper::getProductString(char* text) { return putText(text, kVstMaxProductStrLen, productName); }

VstPlugCategory Vst2Wrapper::getPlugCategory()
{
    // Substring tests in a fixed order, where the first match wins: "Fx|Mastering|Reverb" is
    // reported as mastering, not as a room effect.
    auto has = [this](const char* what) { return subCategories.find(what) != std::string::npos; };
    if (has("Instrument"))
        return kPlugCategSynth;
    if (has("Generator"))
        return kPlugCategGenerator;
    if (has("Analyzer"))
        return kPlugCategAnalysis;
    if (has("Mastering"))
        return kPlugCategMastering;
    if (has("Restoration"))
        return kPlugCategRestoration;
    if (has("Reverb"))
        return kPlugCategRoomFx;
    if (has("Spatial"))
        return kPlugCategSpacializer;
    return kPlugCategEffect;
}

bool Vst2Wrapper::pinProperties(bool input, VstInt32 index, VstPinProperties* pin)
{
    const std::vector<int32>& buses = input ? inputChannels : outputChannels;
    const std::vector<std::u16string>& names = input ? inputBusNames : outputBusNames;
    int32 first = 0;
    for (std::size_t b = 0; b < buses.size(); ++b) {
        // first is the number of channels in the buses before this one. With buses of 2, 1 and 2
        // channels, index 3 passes over the first two (first becomes 2, then 3) and is channel 0
        // of the third, labelled with its bus name and "1".
        if (index < first + buses[b]) {
            const int32 channel = index - first;
            const std::string bus = plat::utf16ToUtf8(names[b].c_str());
            const std::string label = bus + " " + std::to_string(channel + 1);
            plat::copyUtf8(pin->label, kVstMaxLabelLen, label);
            plat::copyUtf8(pin->shortLabel, kVstMaxShortLabelLen, label);
            pin->flags = kVstPinIsActive;
            if (buses[b] == 2) {
                pin->arrangementType = kSpeakerArrStereo;
                // Only the left pin of a pair carries the stereo flag; the right one shares the
                // arrangement type alone.
                if (channel == 0)
                    pin->flags |= kVstPinIsStereo;
            } else {
                pin->arrangementType = buses[b] == 1 ? kSpeakerArrMono : kSpeakerArrUserDefined;
            }
            return true;
        }
        first += buses[b];
    }
    // The index lies past the last channel of this direction; pin has not been touched.
    return false;
}

bool Vst2Wrapper::getInputProperties(VstInt32 index, VstPinProperties* pin) { return pinProperties(true, index, pin); }
bool Vst2Wrapper::getOutputProperties(VstInt32 index, VstPinProperties* pin) { return pinProperties(false, index, pin); }

bool Vst2Wrapper::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    // Nothing is rearranged: the proposal is accepted only if its channel counts equal the current
    // ones. A null side is not checked, and the speaker types are not compared.
    return (!input || input->numChannels == numInputChannels) && (!output || output->numChannels == numOutputChannels);
}

VstInt32 Vst2Wrapper::getGetTailSize()
{
    const uint32 tail = processor->getTailSamples();
    // In VST 2 a tail size of 1 means no tail and 0 means the default, so kNoTail cannot be passed
    // on as its own value of 0.
    if (tail == kNoTail)
        return 1;
    // VST 2 has no value for an endless tail, so the default is given. This has to be tested
    // before the clamp below, which would turn it into a very long finite tail.
    if (tail == kInfiniteTail)
        return 0;
    // The count is unsigned in VST 3 and signed here: 3000000000 samples become 2147483647 instead
    // of a negative number.
    return static_cast<VstInt32>(std::min<uint32>(tail, INT_MAX));
}

VstInt32 Vst2Wrapper::baseCanDo(const char* text)
{
    // Answers follow the VST 2 convention: 1 for yes, -1 for no and 0 for not known. The event
    // answers depend on whether the plug-in has event channels in that direction.
    if (equalsIgnoringCase(text, "sendVstEvents") || equalsIgnoringCase(text, "sendVstMidiEvent"))
        return eventOutputChannels > 0 ? 1 : -1;
    if (equalsIgnoringCase(text, "receiveVstEvents") || equalsIgnoringCase(text, "receiveVstMidiEvent"))
        return eventInputChannels > 0 ? 1 : -1;
    if (equalsIgnoringCase(text, "receiveVstTimeInfo"))
        return 1;
    if (equalsIgnoringCase(text, "offline"))
        return offlineCapability();
    // Channel 0 speaks for the rest: if it belongs to no unit, getMidiProgramName has nothing to
    // look up for it either.
    if (equalsIgnoringCase(text, "midiProgramNames"))
        return unitOfEventChannel(0) >= 0 ? 1 : -1;
    if (equalsIgnoringCase(text, "bypass"))
        return hasBypassParameter() ? 1 : -1;
    return 0;
}

VstInt32 Vst2Wrapper::canDo(char* text) { return baseCanDo(text); }

} // namespace Vst
} // namespace Steinberg
