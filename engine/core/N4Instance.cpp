// The engine instance: patch list, block order, master parameters, MIDI, program
// changes, idle work and the instance XML.
#include "engine/core/N4Instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/core/N4ContentService.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/core/N4Voice.h"
#include "engine/core/TextBuffer.h"
#include "engine/core/XmlNode.h"
#include "framework/zqParameterType.h"
#include "platform/denormals.h"
#include "platform/perf_counter.h"

namespace Zel {
namespace N4 {

namespace {

// Each code is a multi-character literal, four characters packed into one 32-bit integer. The
// packing is left to the compiler, so a sender has to form its codes the same way for the switches
// in setData and getData to match them.
constexpr std::int32_t kCodeSolo = 'N4so';
constexpr std::int32_t kCodeRelocate = 'N4sr';
constexpr std::int32_t kCodeSampleDir = 'N4sd';
constexpr std::int32_t kCodeAuxToMain = 'auxM';
constexpr std::int32_t kCodeAuxOutput = 'auxo';
constexpr std::int32_t kCodeLoadedList = 'N4ls';
constexpr std::int32_t kCodeMissingList = 'N4ms';
constexpr std::int32_t kCodeChunk = 'chnk';

// Transport flags of a patch's first block: tempo, bar length and position news, plus
// the started bit while the host plays.
constexpr std::uint32_t kStartTransport = 104;
// 104 is 64 + 32 + 8, and 108 adds the bit worth 4.
constexpr std::uint32_t kStartTransportPlaying = 108;

// getMasterParameter repeats the offset and step count of the polyphony, controller, note and
// octave types by hand. A changed range here must be changed there too, or a value would no longer
// read back as it was set.
const zqParameterTypedB s_masterVolume("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zqParameterTypeFloat s_fineTune("%+.1f", "cents", -100.0f, 100.0f);
const zqParameterTypeInt s_transpose("%+d", "semi", -24, 48, 12);
const zqParameterTypeInt s_polyphony("%d", nullptr, 32, 992, 10);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeInt s_controller("%d", nullptr, 0, 119, 10);
const zqParameterTypeNote s_note("%s%d", nullptr, 0, 127, 10);
const zqParameterTypeString s_octave("60|C3|C4");
const zqParameterTypeFloat s_cpu("%.0f", "%", 20.0f, 90.0f);

// The index must equal the row's place in the table, because lookups use the row number directly
// and never search by the stored index.
#define MROW(i, key, def, name, type) {i, key, 0, def, name, type, nullptr, 0, nullptr}

// Rows below kMasterValueCount hold numbers and go through setMasterParameter. The view group rows
// after them hold text, so they have no type, and their row numbers also serve as setData codes.
// Defaults are normalised: 91 / 119 selects step 91 of a 119-step controller type.
const zqParameterInfo s_masterTable[N4Instance::kMasterRowCount] = {
    MROW(0, "MasterVolume", 0.5f, "Master Volume", &s_masterVolume),
    MROW(1, "MasterFineTune", 0.5f, "Master Fine Tune", &s_fineTune),
    MROW(2, "MasterTranspose", 0.5f, "Master Transpose", &s_transpose),
    MROW(3, "MaxPolyphony", 1.0f, "Max Polyphony", &s_polyphony),
    MROW(4, "BypassAllFX", 0.0f, "Bypass All Effects", &s_onOff),
    MROW(5, "Knob1DefaultCC", 91.0f / 119.0f, "Smart Knob 1 CC", &s_controller),
    MROW(6, "Knob2DefaultCC", 93.0f / 119.0f, "Smart Knob 2 CC", &s_controller),
    MROW(7, "Knob3DefaultCC", 74.0f / 119.0f, "Smart Knob 3 CC", &s_controller),
    MROW(8, "Knob4DefaultCC", 71.0f / 119.0f, "Smart Knob 4 CC", &s_controller),
    MROW(9, "Knob5DefaultCC", 73.0f / 119.0f, "Smart Knob 5 CC", &s_controller),
    MROW(10, "Knob6DefaultCC", 72.0f / 119.0f, "Smart Knob 6 CC", &s_controller),
    MROW(11, "KeyswitchStart", 24.0f / 127.0f, "Keyswitch Start", &s_note),
    MROW(12, "KeyswitchDrums", 84.0f / 127.0f, "Keyswitch Start (Drums)", &s_note),
    MROW(13, "OctaveDisplay", 0.5f, "Label Middle C as", &s_octave),
    MROW(14, "MaxCPUUsage", 1.0f, "Max CPU Usage", &s_cpu),
    MROW(15, "ViewGroupName1", 0.0f, nullptr, nullptr),
    MROW(16, "ViewGroupName2", 0.0f, nullptr, nullptr),
    MROW(17, "ViewGroupName3", 0.0f, nullptr, nullptr),
    MROW(18, "ViewGroupName4", 0.0f, nullptr, nullptr),
    MROW(19, "ViewGroupName5", 0.0f, nullptr, nullptr),
    MROW(20, "ViewGroupName6", 0.0f, nullptr, nullptr),
    MROW(21, "ViewGroupName7", 0.0f, nullptr, nullptr),
    MROW(22, "ViewGroupName8", 0.0f, nullptr, nullptr),
};

#undef MROW

// Rows written to the instance XML, in this order.
const int s_xmlRows[] = {0, 1, 2, 3, 14};

// Patch parameters carried from an old installed patch to its replacement.
const int s_carriedParameters[] = {N4Patch::kMute,       N4Patch::kSolo,     N4Patch::kLevel,
                                   N4Patch::kPan,        N4Patch::kOutputBus, N4Patch::kMidiChannel,
                                   N4Patch::kMidiBus,    N4Patch::kAutomationChannel, N4Patch::kUiGroup};

// (step - offset) / steps, limited to 0..1.
float normalisedStep(int steps, int offset, int step)
{
    // Note the changed argument order. With 992 steps from offset 32, step 528 gives (528 - 32) /
    // 992 = 0.5.
    return zqParameterType::stepToNormalised(step, offset, steps);
}

// Number of data bytes that follow a system-exclusive status, up to max (the message
// ends at its first byte with the high bit set).
int sysexDataBytes(const std::uint8_t* message, int max)
{
    // Counting starts after the status byte at index 0. F0 7E 7F 09 01 F7 gives 4, because F7 has
    // its high bit set. A message shorter than max must end in such a byte, as no length is passed
    // in that could stop the read.
    int n = 0;
    while (n < max && message[1 + n] < 0x80)
        ++n;
    return n;
}

// True when the frames samples from offset on hold no NaN and no infinity. This depends on strict
// floating-point rules: a build that lets the compiler assume finite math could fold the products
// to zero and make the answer always true.
bool blockIsFinite(const float* channel, std::int32_t frames, std::int32_t offset)
{
    // Sample times 0 is NaN for NaN and infinite samples, and a sum holding one NaN is NaN.
    // Eight sums side by side let the loop run in vector lanes.
    constexpr int kLanes = 8;
    // With 20 frames the lanes take samples 0 to 15 in two rounds, and the single sum below takes
    // the last four.
    float lanes[kLanes] = {};
    const float* p = channel + offset;
    std::int32_t i = 0;
    for (; i + kLanes <= frames; i += kLanes)
        for (int l = 0; l < kLanes; ++l)
            lanes[l] += p[i + l] * 0.0f;
    float probe = 0.0f;
    for (; i < frames; ++i)
        probe += p[i] * 0.0f;
    for (float lane : lanes)
        probe += lane;
    // NaN compares unequal to everything, so one bad sample makes this false. Negative samples
    // give -0.0, which still equals 0.0.
    return probe == 0.0f;
}

} // namespace

// The downcast is unchecked. It holds because addPatch, which fills the nodes, stores nothing but
// N4Patch objects in them.
N4Patch* N4Instance::PatchListNode::patch() const
{
    return static_cast<N4Patch*>(object);
}

// ---------------------------------------------------------------------------------------
// construction

N4Instance::N4Instance(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    contentService_ = contentService();
    if (contentService_)
        content_ = contentService_->createCache();
    // Both managers must exist before the defaults are applied at the end of the constructor,
    // since the polyphony row writes straight into voiceManager_.
    voiceManager_ = new N4VoiceManager();
    streamManager_ = new N4StreamManager();
    busChannels_ = streamManager_->patchBus.channels;
    N4DebugPrint(kN4DebugLifetime, "instance %p", static_cast<void*>(this));
    setCpuLimit(1.0f);
    // Defaults go through the normal setter, so derived state such as voice caps, keyswitch steps
    // and CPU budgets is set up as well. The patch list is still empty, so nothing is sent on.
    for (int i = 0; i < kMasterValueCount; ++i)
        setMasterParameter(i, s_masterTable[i].defaultValue);
}

N4Instance::~N4Instance()
{
    N4DebugPrint(kN4DebugLifetime, "~instance %p", static_cast<void*>(this));
    // Patches go first, both the listed ones and those waiting in retired_, because they were
    // built with pointers to the content cache and to the two managers freed further down.
    for (std::atomic<PatchListNode*>* stack : {&patchList_, &retired_}) {
        PatchListNode* node = stack->exchange(nullptr);
        while (node) {
            PatchListNode* next = node->next.load(std::memory_order_relaxed);
            // Clearing the pointer here keeps the check after the loops from deleting the same
            // patch twice.
            if (node->object == lastCreated_)
                lastCreated_ = nullptr;
            destroyObject(node->object);
            delete node;
            node = next;
        }
    }
    // A patch made by createPatch and never added or removed belongs to the instance.
    if (lastCreated_) {
        destroyObject(lastCreated_);
        lastCreated_ = nullptr;
    }
    // The slots only borrow their patches, which the list owned and has already destroyed, so just
    // the array is freed.
    delete[] slots_;
    slots_ = nullptr;
    slotCount_ = 0;
    std::free(instanceXml_);
    for (char*& name : viewGroupNames_) {
        std::free(name);
        name = nullptr;
    }
    delete streamManager_;
    streamManager_ = nullptr;
    delete voiceManager_;
    voiceManager_ = nullptr;
    // The cache is given back after the patches that use it are gone, and only when this instance
    // owns it.
    if (ownsContent_ && content_)
        contentService_->destroyCache(content_);
    content_ = nullptr;
}

// Observers are told before the delete, while the object is still whole. Null is accepted and
// ignored.
void N4Instance::destroyObject(zqDSP* object)
{
    if (!object)
        return;
    object->notifyObservers(0, -1, 0.0f);
    delete object;
}

// Lock-free push onto the front of a list. When another thread changes the head first, the failed
// exchange loads the new head into h and the loop links the node to that one instead. The release
// order makes the node's fields visible to a thread that finds it through the head.
void N4Instance::pushNode(std::atomic<PatchListNode*>& head, PatchListNode* node)
{
    PatchListNode* h = head.load(std::memory_order_acquire);
    do {
        node->next.store(h, std::memory_order_relaxed);
    } while (!head.compare_exchange_weak(h, node, std::memory_order_release, std::memory_order_acquire));
}

bool N4Instance::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    zqStreamInfo* si = streamInfo;
    // Without stream info the buffers are sized for 8192 frames and two channels each way.
    const int maxFrames = si ? std::max(si->getMaxBlockSize(), 1) : 8192;
    const int outputs = si ? si->getNumOutputs() : 2;
    const int inputs = si ? si->getNumInputs() : 2;
    streamManager_->prepare(maxFrames, outputs, inputs);
    // Fetched again once the buffers are prepared, since processBlock hands this pointer to the
    // patches as their input and output.
    busChannels_ = streamManager_->patchBus.channels;
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        n->patch()->prepare(info);
    // The budgets are counted per sample frame and so depend on the sample rate. The call also
    // forgets the timings measured under the old settings.
    setCpuLimit(cpuLimit_);
    idleCounter_ = 0;
    return true;
}

void N4Instance::childParameterChanged(zqDSP* child, std::int32_t index, float value)
{
    setChildParameter(child, index, value);
}

void N4Instance::setChildParameter(zqDSP* node, std::int32_t index, float value)
{
    // A null node, a negative index or a value that zqLimitParameterValue refuses drops the change
    // without a report.
    if (node && index >= 0 && zqLimitParameterValue(value))
        node->asDSPInterface()->setParameter(index, value);
}

// ---------------------------------------------------------------------------------------
// patches

N4Patch* N4Instance::createPatch(const char* xml, std::int32_t length)
{
    // The new patch is not in the list yet. It stays reachable through lastCreated_, which
    // forwardData and the destructor use, until addPatch hands it over to the list.
    N4Patch* patch = new N4Patch(this, streamInfo, content_, voiceManager_, streamManager_);
    lastCreated_ = patch;
    patch->setDocumentListener(documentListener_);
    if (!xml || !patch->setData(kCodeChunk, xml, length)) {
        // Cleared before the patch is destroyed, so that no pointer to a dead patch is left
        // behind.
        lastCreated_ = nullptr;
        destroyObject(patch);
        return nullptr;
    }
    // sendToPatches reaches only listed patches, so a new one receives the current master values
    // here. Doing it after setData means the loaded document cannot override them.
    patch->setParameter(N4Patch::kMasterVolume, masterVolume_);
    patch->setParameter(N4Patch::kMasterFineTune, masterFineTune_);
    patch->setParameter(N4Patch::kMasterTranspose, masterTranspose_);
    patch->setParameter(N4Patch::kBypassAllFX, bypassAllFX_);
    patch->setParameter(N4Patch::kSoloActive, anySoloed_ ? 1.0f : 0.0f);
    return patch;
}

N4Patch* N4Instance::createPatchFromFile(const char* path)
{
    if (!path || !*path || !content_)
        return nullptr;
    N4Patch* patch = nullptr;
    // The lambda writes to a local by reference, so it has to run before readDocument returns. If
    // it is not called, or the document does not load, the answer is null.
    contentService_->readDocument(content_, path,
                                  [&](const char* bytes, std::int32_t size) { patch = createPatch(bytes, size); });
    return patch;
}

void N4Instance::addPatch(N4Patch* patch)
{
    if (!patch)
        return;
    // The patch is prepared before it is pushed, because a block running at the same time can see
    // it as soon as it is in the list.
    patch->prepare(nullptr);
    lastCreated_ = nullptr;
    PatchListNode* node = new PatchListNode();
    node->object = patch;
    // A new node is not processed until updatePatchList has sent it its starting transport and
    // marked it running.
    node->state.store(kPatchNew, std::memory_order_relaxed);
    pushNode(patchList_, node);
    // Raised after the push, so a block that sees the flag also finds the node.
    listChanged_.store(true, std::memory_order_release);
}

// Removal takes three steps. This call only marks the node, updatePatchList unlinks it at the
// start of a later block, and idle destroys it. The patch must therefore not be deleted by the
// caller.
bool N4Instance::removePatch(N4Patch* patch, int mode)
{
    lastCreated_ = nullptr;
    PatchListNode* node = patchList_.load(std::memory_order_acquire);
    // Nodes already leaving are passed over, so removing the same patch a second time returns
    // false.
    while (node && (node->object != patch || node->state.load(std::memory_order_relaxed) >= kPatchLeaving))
        node = node->next.load(std::memory_order_acquire);
    if (!node || !patch) {
        listChanged_.store(true, std::memory_order_release);
        return false;
    }
    // The installed slot must not keep a patch that is about to be destroyed.
    for (int i = 0; i < slotCount_; ++i)
        if (slots_[i] == patch)
            slots_[i] = nullptr;
    if (mode == 0)
        patch->setParameter(N4Patch::kDisabled, 1.0f);
    // The state is stored after the slots are cleared and the patch is disabled. From here on a
    // block may retire the node, and idle may then destroy the patch.
    node->state.store(mode == 0 ? kPatchLeaving : kPatchLeaveNow, std::memory_order_release);
    listChanged_.store(true, std::memory_order_release);
    return true;
}

// Keeps a single installed slot. The new patch is added before the old one is marked for removal,
// and a null patch just empties the slot.
void N4Instance::replacePatch(N4Patch* patch)
{
    if (!slots_) {
        slots_ = new N4Patch*[1]();
        slotCount_ = 1;
    }
    N4Patch* old = slots_[0];
    if (patch) {
        // The user's mix and MIDI settings are copied before addPatch, so they already apply in
        // the new patch's first block.
        if (old)
            for (int p : s_carriedParameters)
                patch->setParameter(p, old->getParameter(p));
        addPatch(patch);
    }
    slots_[0] = patch;
    if (old && old != patch)
        removePatch(old, 0);
}

// Nodes are pushed at the front, so index 0 is the patch added last, and indices shift when a
// patch is added. A negative or too large index gives null. Patches marked as leaving still count
// until a block unlinks them, here and in patchCount.
N4Patch* N4Instance::patchAt(int index) const
{
    PatchListNode* n = patchList_.load(std::memory_order_acquire);
    for (; n && index > 0; --index)
        n = n->next.load(std::memory_order_acquire);
    return (n && index == 0) ? n->patch() : nullptr;
}

int N4Instance::patchCount() const
{
    int count = 0;
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        ++count;
    return count;
}

void N4Instance::updatePatchList()
{
    // Cleared before the walk, not after it. A patch added or removed during the walk raises the
    // flag again, and the next block then walks once more.
    listChanged_.store(false, std::memory_order_relaxed);
    const bool playing = streamInfo && streamInfo->isPlaying();
    PatchListNode* prev = nullptr;
    PatchListNode* node = patchList_.load(std::memory_order_acquire);
    while (node) {
        // The successor must be read first, because pushing the node onto retired_ overwrites its
        // next pointer.
        PatchListNode* next = node->next.load(std::memory_order_acquire);
        const int state = node->state.load(std::memory_order_acquire);
        if (state == kPatchNew) {
            // The starting transport comes before the running state, so the patch has heard it by
            // the time processBlock first runs it.
            node->patch()->transport(playing ? kStartTransportPlaying : kStartTransport, 0.0);
            node->state.store(kPatchRunning, std::memory_order_release);
            prev = node;
        } else if (state == kPatchLeaving || state == kPatchLeaveNow) {
            // prev is the last node that stays. With one in hand, the leaving node is unlinked by
            // pointing prev past it, and the head is not touched.
            if (prev) {
                prev->next.store(next, std::memory_order_release);
            } else {
                // The node was the head when the walk began; patches added since sit in
                // front of it. Take nodes off the head until this one is taken, then put
                // the others back in their order.
                PatchListNode* taken = nullptr;
                // Say B was the head and C, then D, were added in front, giving D, C, B, A. D and
                // C are taken off and chained in reverse as C, D; then B is taken and the loop
                // ends. Pushing C and then D back gives D, C, A.
                for (;;) {
                    PatchListNode* h = patchList_.load(std::memory_order_acquire);
                    if (!h)
                        break;
                    PatchListNode* after = h->next.load(std::memory_order_acquire);
                    if (!patchList_.compare_exchange_weak(h, after, std::memory_order_acq_rel))
                        continue;
                    if (h == node)
                        break;
                    h->next.store(taken, std::memory_order_relaxed);
                    taken = h;
                }
                while (taken) {
                    PatchListNode* t = taken->next.load(std::memory_order_relaxed);
                    pushNode(patchList_, taken);
                    taken = t;
                }
            }
            // The leaving patch is asked for its solo state before it goes to retired_, since idle
            // may destroy it at any time after that. If it was the last soloed patch, the recount
            // drops the solo flag in the remaining ones.
            if (node->patch()->getParameter(N4Patch::kSolo) >= 0.5f)
                recomputeSolo();
            pushNode(retired_, node);
        } else {
            prev = node;
        }
        node = next;
    }
}

// Takes one node per call, so a single idle never has to destroy a long queue of patches. It
// expects one caller at a time: it reads next from a node that a second caller could already have
// deleted.
bool N4Instance::destroyOneRetired()
{
    PatchListNode* h = retired_.load(std::memory_order_acquire);
    while (h && !retired_.compare_exchange_weak(h, h->next.load(std::memory_order_acquire),
                                                std::memory_order_acq_rel))
    {
    }
    if (!h)
        return false;
    destroyObject(h->object);
    delete h;
    return true;
}

// ---------------------------------------------------------------------------------------
// block processing

void N4Instance::setCpuLimit(float x)
{
    // x from 0 to 1 maps to 20 to 90 percent. The budgets are counter ticks per sample frame, the
    // hard one ten points higher. At x = 1, 10,000,000 ticks per second and 48000 Hz, the limit is
    // 187 ticks and the hard limit 208, both rounded down.
    const double percent = 20.0 + 70.0 * static_cast<double>(x);
    const double f = static_cast<double>(plat::queryPerformanceFrequency());
    double sr = streamInfo ? static_cast<double>(streamInfo->getSampleRate()) : 44100.0;
    // Written as a negated comparison so that NaN falls back to 44100 along with zero and negative
    // rates.
    if (!(sr > 0.0))
        sr = 44100.0;
    budgetLimit_ = static_cast<std::int64_t>(f * percent * 0.01 / sr);
    budgetHard_ = static_cast<std::int64_t>(f * (percent + 10.0) * 0.01 / sr);
    cpuLimit_ = x;
    lastElapsed_ = 0;
    largestBlock_ = 0;
}

// Judges the previous block, before the new one is timed. The budget is scaled by the largest
// block seen so far, so with limits of 187 and 208 and 512 frames the thresholds are 95744 and
// 106496 ticks. A block of 100000 ticks is over the first but within the second, which the second
// argument reports.
void N4Instance::governCpu()
{
    N4VoiceManager& vm = *voiceManager_;
    const std::int64_t m = largestBlock_;
    if (lastElapsed_ > budgetLimit_ * m && vm.activeCount() > 0) {
        vm.governCpu(true, lastElapsed_ <= budgetHard_ * m, static_cast<int>(m));
    } else {
        // Back within budget, the CPU cap is lifted at once and only the user's polyphony setting
        // still limits the voices.
        vm.cpuCap = N4VoiceManager::kVoiceCount;
        vm.effectiveCap = std::min(vm.polyphonyCap, N4VoiceManager::kVoiceCount);
    }
}

std::int64_t N4Instance::processBlock(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                      std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    // Patches receive the flags pointer in every case, so a caller that passes null gets a local
    // word in its place.
    std::uint32_t localFlags = 0;
    if (!flags)
        flags = &localFlags;

    governCpu();
    const std::int64_t start = plat::queryPerformanceCounter();
    // List changes are applied here, ahead of the patch loop, so the set of running patches is
    // settled before any of them adds to the bus.
    if (listChanged_.load(std::memory_order_acquire))
        updatePatchList();

    const bool bound = frames > 0 && outputs && streamManager_->beginBlock(inputs, outputs, frames, offset);
    if (bound) {
        for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n;
             n = n->next.load(std::memory_order_acquire))
        {
            // A patch pushed after the update above is still marked new and waits for the next
            // block. The bus is both input and output, so the patches work on it in turn.
            if (n->state.load(std::memory_order_acquire) == kPatchRunning)
                n->patch()->process(busChannels_, busChannels_, frames, flags, offset);
        }
        blockHook(frames, offset);
        streamManager_->endBlock(frames, offset);
    } else if (frames > 0 && outputs && offset >= 0) {
        // A block the buffers were not prepared for: silence rather than stale data.
        const int n = std::max(streamInfo ? streamInfo->getNumOutputs() : 2, 2);
        for (int c = 0; c < n; ++c)
            if (outputs[c])
                std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
    // The clock stops before the output check, so the time governCpu judges next block covers the
    // list update, the patches and the mixing.
    const std::int64_t end = plat::queryPerformanceCounter();
    lastElapsed_ = end - start;
    idleCounter_ = 0;
    largestBlock_ = std::max(largestBlock_, frames);

    // Both branches above have filled the outputs under this condition, so the host is no longer
    // asked to clear them.
    if (frames > 0 && outputs && offset >= 0) {
        guardOutput(outputs, frames, offset);
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    }
    return lastElapsed_;
}

void N4Instance::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    processBlock(inputs, outputs, frames, flags, offset);
}

// Looks through the whole block first and clears only afterwards, because one bad channel silences
// the others too.
void N4Instance::guardOutput(float** outputs, std::int32_t frames, std::int32_t offset)
{
    const int n = streamManager_->mainChannelCount;
    bool finite = true;
    auto check = [&](float* channel) {
        if (channel && !blockIsFinite(channel, frames, offset))
            finite = false;
    };
    for (int c = 0; c < n; ++c)
        check(outputs[c]);
    // Extra outputs follow the main channels two by two. With two main channels, pair 1 uses
    // channels 2 and 3, and pair 3 uses 6 and 7. Disabled pairs are neither checked nor cleared.
    for (int k = 1; k < kN4OutputPairCount; ++k)
        if (streamManager_->pairs[k].enabled) {
            check(outputs[n + 2 * k - 2]);
            check(outputs[n + 2 * k - 1]);
        }
    if (finite)
        return;

    // A voice (or a part's state) went NaN or infinite: nothing of this block reaches the
    // host, and every voice stops at once so that the fault does not carry on.
    auto clear = [&](float* channel) {
        if (channel)
            std::memset(channel + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
    };
    for (int c = 0; c < n; ++c)
        clear(outputs[c]);
    for (int k = 1; k < kN4OutputPairCount; ++k)
        if (streamManager_->pairs[k].enabled) {
            clear(outputs[n + 2 * k - 2]);
            clear(outputs[n + 2 * k - 1]);
        }
    voiceManager_->stopAllVoices();
    // Only counted here. The message is left to reportFaults, which idle calls, so block
    // processing does no printing.
    nonFiniteBlocks_.fetch_add(1, std::memory_order_relaxed);
}

void N4Instance::reportFaults()
{
    // Prints for the first fault only; later ones just raise the counter.
    if (!nonFiniteReported_ && nonFiniteBlocks_.load(std::memory_order_relaxed) > 0) {
        nonFiniteReported_ = true;
        N4DebugPrint(kN4DebugAlways, "instance %p: non-finite output silenced, voices stopped",
                     static_cast<void*>(this));
    }
}

// Empty here. processBlock calls it when the patches have filled the bus and before endBlock
// delivers it.
void N4Instance::blockHook(std::int32_t, std::int32_t) {}

void N4Instance::transport(std::uint32_t flags, double jump)
{
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        n->patch()->transport(flags, jump);
}

// ---------------------------------------------------------------------------------------
// master parameters

std::int32_t N4Instance::getMasterParameterCount(bool all)
{
    return all ? kMasterRowCount : kMasterValueCount;
}

const zqParameterInfo* N4Instance::getMasterParameterInfo(std::int32_t index)
{
    return (index >= 0 && index < kMasterRowCount) ? &s_masterTable[index] : nullptr;
}

void N4Instance::sendToPatches(int patchParameter, float value)
{
    // Goes to each listed patch whatever its state, so a new one that has not run yet also stays
    // up to date.
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        n->patch()->setParameter(patchParameter, value);
}

void N4Instance::setMasterParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kMasterValueCount)
        return;
    const zqParameterType* type = s_masterTable[index].type;
    // Continuous settings keep the normalised value, while counts and choices keep this step. A
    // default of 24 / 127 for the keyswitch start, for example, is stored as 24.
    const int step = type ? type->toStep(value) : 0;
    switch (index) {
    case kMasterVolume:
        masterVolume_ = value;
        sendToPatches(N4Patch::kMasterVolume, value);
        break;
    case kMasterFineTune:
        masterFineTune_ = value;
        sendToPatches(N4Patch::kMasterFineTune, value);
        break;
    case kMasterTranspose:
        masterTranspose_ = value;
        sendToPatches(N4Patch::kMasterTranspose, value);
        break;
    case kBypassAllFX:
        bypassAllFX_ = value;
        sendToPatches(N4Patch::kBypassAllFX, value);
        break;
    case kMaxPolyphony:
        // Two limits apply, the user's and the CPU governor's, and effectiveCap must always be the
        // smaller one. Whoever changes either cap has to recompute it.
        voiceManager_->polyphonyCap = std::min(step, N4VoiceManager::kVoiceCount);
        voiceManager_->effectiveCap = std::min(voiceManager_->polyphonyCap, voiceManager_->cpuCap);
        break;
    case kKeyswitchStart:
        keyswitchStart_ = step;
        break;
    case kKeyswitchDrums:
        keyswitchDrums_ = step;
        break;
    case kOctaveDisplay:
        octaveDisplay_ = step;
        // Steps 0, 1 and 2 become settings 0, 3 and 4, matching the choices 60, C3 and C4. The
        // setting is static, so it is shared beyond this one instance.
        zqParameterTypeNote::setOctaveSetting(step == 0 ? 0 : step + 2);
        break;
    case kMaxCPUUsage:
        setCpuLimit(value);
        break;
    default: // smart knob controllers
        // Relies on the six knob rows being the only value rows without a case of their own. A new
        // value row needs its own case, or it would index knobCC_ with a number not meant for it.
        knobCC_[index - kKnob1DefaultCC] = step;
        break;
    }
}

float N4Instance::getMasterParameter(std::int32_t index)
{
    switch (index) {
    case kMasterVolume: return masterVolume_;
    case kMasterFineTune: return masterFineTune_;
    case kMasterTranspose: return masterTranspose_;
    case kBypassAllFX: return bypassAllFX_;
    case kMaxPolyphony: return normalisedStep(992, 32, voiceManager_->effectiveCap);
    case kKeyswitchStart: return normalisedStep(127, 0, keyswitchStart_);
    case kKeyswitchDrums: return normalisedStep(127, 0, keyswitchDrums_);
    case kOctaveDisplay: return normalisedStep(2, 0, octaveDisplay_);
    case kMaxCPUUsage: return cpuLimit_;
    default:
        // The range check keeps text rows and unknown indices away from the knob array; they read
        // as 0.
        if (index >= kKnob1DefaultCC && index < kKnob1DefaultCC + 6)
            return normalisedStep(119, 0, knobCC_[index - kKnob1DefaultCC]);
        return 0.0f;
    }
}

// Does nothing here. idle calls it with channel, bank, program and whether the pair repeats the
// last one on that channel.
void N4Instance::programChange(int, int, int, bool) {}

void N4Instance::setGmMode(int) {}

// ---------------------------------------------------------------------------------------
// data codes

void N4Instance::recomputeSolo()
{
    // Counts afresh from the patches' own solo switches, ignoring those on their way out. The
    // result is kept in anySoloed_ for patches created later and is sent to the ones in the list.
    bool any = false;
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        if (n->state.load(std::memory_order_acquire) < kPatchLeaving &&
            n->patch()->getParameter(N4Patch::kSolo) >= 0.5f)
            any = true;
    anySoloed_ = any ? 1 : 0;
    sendToPatches(N4Patch::kSoloActive, any ? 1.0f : 0.0f);
}

bool N4Instance::forwardData(std::int32_t code, const void* data, std::int32_t size)
{
    // Offers the data to the slots and to a patch that has been created but not yet added. As
    // addPatch clears lastCreated_, an installed patch does not hear it twice. The answer is true
    // when at least one accepts.
    bool any = false;
    int last = slotCount_ - 1;
    while (last >= 0 && !slots_[last])
        --last;
    for (int i = 0; i <= last; ++i)
        if (slots_[i] && slots_[i]->setData(code, data, size))
            any = true;
    if (lastCreated_ && lastCreated_->setData(code, data, size))
        any = true;
    return any;
}

bool N4Instance::setViewGroupName(int n, const void* data, std::int32_t size)
{
    // The old name is dropped first, so null or empty data clears it. The size includes the
    // terminator: "Pads" arrives as 5, and a size of 1 means an empty text.
    char*& slot = viewGroupNames_[n];
    std::free(slot);
    slot = nullptr;
    viewGroupLengths_[n] = 0;
    if (data && size > 1) {
        int stored = 0;
        slot = copyTextField(data, size, &stored);
        viewGroupLengths_[n] = slot ? stored : 0;
    }
    return true;
}

bool N4Instance::setData(std::int32_t code, const void* data, std::int32_t size)
{
    // The view group codes are small row numbers forming a range, so they are sorted out before
    // the switch over single codes.
    if (code >= kViewGroupName1 && code < kViewGroupName1 + kViewGroupCount)
        return setViewGroupName(code - kViewGroupName1, data, size);
    switch (code) {
    case kDataInstanceXml:
        readInstanceXml(static_cast<const char*>(data), size);
        return true;
    case kCodeSolo:
        recomputeSolo();
        return true;
    case kCodeRelocate: {
        // {old path, new path}: the cache moves its items first, then the patches hear it.
        bool moved = false;
        if (content_ && data && size >= static_cast<std::int32_t>(2 * sizeof(const char*))) {
            // The data holds two pointers, not the text itself, so the size check asks for two
            // pointer widths. The copy avoids assuming that data is aligned for pointers.
            const char* paths[2];
            std::memcpy(paths, data, sizeof paths);
            moved = contentService_->relocate(content_, paths[0], paths[1]);
        }
        // The patches are told even when the cache moved nothing, and either success makes the
        // answer true.
        const bool forwarded = forwardData(code, data, size);
        return moved || forwarded;
    }
    case kCodeAuxToMain:
        if (data && size == 1)
            streamManager_->auxToMain = *static_cast<const std::uint8_t*>(data);
        return true;
    case kCodeAuxOutput: {
        // Always answered true; a block shorter than its two numbers changes nothing.
        if (!data || size < static_cast<std::int32_t>(2 * sizeof(std::int32_t)))
            return true;
        std::int32_t v[2];
        std::memcpy(v, data, sizeof v);
        const int n = streamManager_->mainChannelCount;
        // Inverts the channel layout used in guardOutput. With two main channels, channel 4 and
        // channel 5 both give pair 2, since the division rounds down. Main channels are below n
        // and are ignored, because they cannot be switched off here.
        if (v[0] >= n) {
            const int pair = (v[0] - n) / 2 + 1;
            if (pair < kN4OutputPairCount)
                streamManager_->pairs[pair].enabled = v[1] != 0 ? 1 : 0;
        }
        return true;
    }
    default:
        return forwardData(code, data, size);
    }
}

// The returned memory stays with the instance. A name lasts until it is set again, the XML until
// it is next written successfully, and the list answer until the next list request, so a caller
// should copy what it wants to keep.
const void* N4Instance::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t dummy = 0;
    if (!size)
        size = &dummy;
    *size = 0;
    if (code >= kViewGroupName1 && code < kViewGroupName1 + kViewGroupCount) {
        const int n = code - kViewGroupName1;
        if (!viewGroupNames_[n])
            return nullptr;
        *size = viewGroupLengths_[n];
        return viewGroupNames_[n];
    }
    switch (code) {
    case kDataInstanceXml:
        return writeInstanceXml(size);
    case kCodeLoadedList:
    case kCodeMissingList: {
        // One installed slot at most, so the chain is that patch's own list.
        listAnswer_ = nullptr;
        // The answer is the address of listAnswer_, which holds the head pointer of the chain.
        // With no patch installed, or with a reply of another size, that pointer is null but the
        // address is still returned.
        if (slotCount_ > 0 && slots_[0]) {
            std::int32_t len = 0;
            const void* head = slots_[0]->getData(code, &len);
            if (head && len == static_cast<std::int32_t>(sizeof(void*)))
                std::memcpy(&listAnswer_, head, sizeof(void*));
        }
        *size = 8;
        return &listAnswer_;
    }
    default:
        return nullptr;
    }
}

const char* N4Instance::writeInstanceXml(std::int32_t* size)
{
    XmlNode root;
    root.init("N4Instance", nullptr, false);
    // Values are written normalised, so 0.5 becomes 0.5000. Four decimals are enough for the
    // finest stepped row here: one of the 992 polyphony steps is about 0.001.
    for (int row : s_xmlRows)
        root.addFormatted(XmlNode::kAsLastChild, s_masterTable[row].key, "%.4f",
                          static_cast<double>(getMasterParameter(row)));
    for (int n = 0; n < kViewGroupCount; ++n)
        if (viewGroupNames_[n])
            root.add(XmlNode::kAsLastChild, s_masterTable[kViewGroupName1 + n].key, viewGroupNames_[n]);
    int length = 0;
    char* text = XmlNode::write(&root, &length, "UTF-8");
    if (!text) {
        *size = 0;
        return nullptr;
    }
    // The previous text is freed only once the new one exists, so a failed write leaves it intact.
    std::free(instanceXml_);
    instanceXml_ = text;
    *size = length;
    return instanceXml_;
}

// Answers true even when there is no text or it does not parse, and then changes nothing. Rows
// absent from the document keep their present values. Any row in the table is accepted, including
// the ones writeInstanceXml leaves out.
bool N4Instance::readInstanceXml(const char* xml, std::int32_t size)
{
    if (!xml)
        return true;
    XmlNode* root = XmlNode::parse(xml, size);
    if (!root)
        return true;
    if (root->nameIs("N4Instance")) {
        for (XmlNode* e = root->element(nullptr); e; e = e->nextElement(nullptr)) {
            for (int row = 0; row < kMasterRowCount; ++row) {
                if (!e->nameIs(s_masterTable[row].key))
                    continue;
                if (row < kMasterValueCount) {
                    // An element that is present but has no value sets the row back to its
                    // default.
                    float v = s_masterTable[row].defaultValue;
                    if (e->value)
                        parseXmlNumber(e->value, &v);
                    setMasterParameter(row, v);
                } else if (e->value) {
                    // The row number doubles as the data code, which requires the view group codes
                    // to match their places in the table. The added 1 counts the terminator that
                    // setViewGroupName expects.
                    setData(row, e->value, static_cast<std::int32_t>(std::strlen(e->value) + 1));
                } else {
                    setData(row, nullptr, 0);
                }
                break;
            }
        }
    }
    delete root;
    return true;
}

// ---------------------------------------------------------------------------------------
// MIDI

bool N4Instance::handleSysEx(const std::uint8_t* m)
{
    // Bytes are read only as far as n confirms they are there. A message that is too short matches
    // neither form and goes on to the patches.
    const int n = sysexDataBytes(m, 6);
    if (n >= 4 && m[1] == 0x7E && m[2] == 0x7F && m[3] == 0x09) {
        const int nn = m[4];
        // General MIDI messages: 1 turns it on, 2 turns it off and 3 selects level 2. They become
        // modes 1, 0 and 2, and other numbers are treated as 1.
        setGmMode(nn == 2 ? 0 : (nn == 3 ? 2 : 1));
        return true;
    }
    if (n >= 6 && m[1] == 0x7F && m[2] == 0x7F && m[3] == 0x04) {
        const int nn = m[4];
        // Two seven-bit halves, the low one first. The largest value is 127 * 128 + 127 = 16383,
        // which the volume divides by to reach exactly 1.
        const int value = m[6] * 128 + m[5];
        switch (nn) {
        case 1: setMasterParameter(kMasterVolume, static_cast<float>(value) / 16383.0f); break;
        // Divided by 16384, unlike the volume, so that the centre value 8192 gives exactly 0.5,
        // which is no detuning.
        case 3: setMasterParameter(kMasterFineTune, static_cast<float>(value) / 16384.0f); break;
        case 4:
            // Only the high byte counts, with 64 as the centre: (64 - 40) / 48 = 0.5, or no
            // transposition. Bytes 40 and 88 reach the two ends, and values beyond them are
            // clamped.
            setMasterParameter(kMasterTranspose,
                               std::min(1.0f, std::max(0.0f, static_cast<float>(m[6] - 40) / 48.0f)));
            break;
        default: break;
        }
        return true;
    }
    return false;
}

bool N4Instance::midiIn(const std::uint8_t* message, std::int32_t bus, bool live)
{
    if (!message)
        return false;
    const std::uint8_t status = message[0];
    if (status >= 0x80 && status < 0xF0) {
        const int channel = status & 15;
        const int kind = status - channel;
        ChannelProgramState& ps = programs_[channel];
        // Bank select is kept here and not passed to the patches. It takes effect only with the
        // next program change on the same channel.
        if (kind == 0xB0 && (message[1] == 0 || message[1] == 32)) {
            // Each half replaces its own seven bits and leaves the other alone. Controller 0 at 1
            // and controller 32 at 2 give bank 1 * 128 + 2 = 130, in either order.
            if (message[1] == 0)
                ps.currentBank = (message[2] & 0x7F) * 128 + (ps.currentBank & 127);
            else
                ps.currentBank = (ps.currentBank & 0x3F80) + (message[2] & 0x7F);
            return true;
        }
        if (kind == 0xC0) {
            // The change is only noted here and carried out by idle. The counter is raised last
            // with release order, so an idle that sees the new count also sees this bank and
            // program. Of several changes on one channel between two idles, the last one wins.
            ps.pendingBank.store(ps.currentBank, std::memory_order_relaxed);
            ps.pendingProgram.store(message[1] & 0x7F, std::memory_order_relaxed);
            programCounter_.fetch_add(1, std::memory_order_release);
            return true;
        }
    } else if (status == 0xF0 && handleSysEx(message)) {
        return true;
    }
    // Everything not consumed above reaches the patches, including new ones that have not yet run
    // a block. The answer is true even when the list is empty.
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        if (n->state.load(std::memory_order_acquire) < kPatchLeaving)
            n->patch()->midiIn(message, bus, live);
    return true;
}

bool N4Instance::midiEvent(const N4Event* event)
{
    // The event is read as raw bytes starting at its type field, so the MIDI data bytes must
    // directly follow that field in N4Event.
    return event ? midiIn(&event->type, 0, true) : false;
}

void N4Instance::idle()
{
    reportFaults();
    const std::int32_t counter = programCounter_.load(std::memory_order_acquire);
    // One comparison spares the scan of all channels when nothing has arrived. The count is noted
    // before the scan, so a change that comes in during it triggers another scan at the next idle.
    if (counter != programsSeen_) {
        programsSeen_ = counter;
        for (int c = 0; c < kMidiChannels; ++c) {
            ChannelProgramState& ps = programs_[c];
            // Reading and resetting in one step ensures that a request is carried out once; -1
            // means nothing is waiting.
            const int program = ps.pendingProgram.exchange(-1, std::memory_order_relaxed);
            if (program < 0)
                continue;
            const int bank = ps.pendingBank.load(std::memory_order_relaxed);
            // Compared with the last program actually handled on this channel, before that record
            // is updated below.
            const bool repeat = program == ps.lastProgram && bank == ps.lastBank;
            programChange(c, bank, program, repeat);
            ps.lastProgram = program;
            ps.lastBank = bank;
        }
    }
    // Destruction happens before the walk and on the same thread, so a node that a block retires
    // during the walk stays alive at least until the next idle.
    destroyOneRetired();
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        n->patch()->idle();
    if (content_)
        contentService_->update(content_);
    zqDSP::idle();
}

// ---------------------------------------------------------------------------------------

std::size_t N4Instance::memoryFootprint() const
{
    // An estimate: the objects' own sizes plus the sample buffers, which are summed in samples and
    // turned into bytes at the end.
    std::size_t bytes = sizeof(*this) + voiceManager_->memoryFootprint() + sizeof(N4StreamManager);
    const N4StreamManager& sm = *streamManager_;
    std::size_t samples = 0;
    auto addBuffer = [&](const N4ChannelBuffer& b) { samples += static_cast<std::size_t>(b.length()); };
    for (const auto& bus : sm.sends)
        for (const auto& b : bus.buffers)
            addBuffer(b);
    for (const auto& pair : sm.pairs) {
        addBuffer(pair.left);
        addBuffer(pair.right);
    }
    for (const N4StreamManager::BusSet* set : {&sm.patchBus, &sm.dryCopy, &sm.masterMix})
        for (const auto& b : set->buffers)
            addBuffer(b);
    addBuffer(sm.scratch);
    samples += static_cast<std::size_t>(sm.maxFrames()); // the stand-in for missing host channels
    bytes += samples * sizeof(float);
    // A patch counts with its object size only, so memory it allocates itself is not included.
    // Patches waiting in retired_ are left out as well.
    for (PatchListNode* n = patchList_.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        bytes += sizeof(N4Patch) + sizeof(PatchListNode);
    return bytes;
}

} // namespace N4
} // namespace Zel
