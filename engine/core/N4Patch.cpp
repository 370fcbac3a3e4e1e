// The patch object: construction, data codes, the part interface and the editing of
// the part list while the audio thread keeps running.
#include "engine/core/N4Patch.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/core/DelayBuffer.h"
#include "engine/core/MasterGroove.h"
#include "engine/core/N4ContentService.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4Instance.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4SampleList.h"
#include "engine/core/N4StreamManager.h"
#include "engine/core/TextBuffer.h"
#include "engine/core/XmlNode.h"
#include "platform/thread_id.h"

namespace Zel {
namespace N4 {

namespace {

// Index into the text fields of codes 101, 103, 105..111; -1 for other codes.
int textSlot(std::int32_t code)
{
    if (code == 101 || code == 103 || (code >= 105 && code <= 111))
        return code - 101;
    return -1;
}

float meterValue(float m)
{
    return m >= 0.000001f ? std::log(m) * 0.14f + 1.0f : 0.0f;
}

} // namespace

// ---------------------------------------------------------------- life cycle

N4Patch::N4Patch(zqDSP_Parent* parent, zqStreamInfo* info, content* contentCache, N4VoiceManager* voices,
                 N4StreamManager* streams)
    : zqDSP(parent, info), voiceManager(voices), content_(contentCache), streamManager_(streams)
{
    for (std::int32_t& cap : muteGroupPoly)
        cap = 1;
    std::memset(&settings_, 0, sizeof settings_);
    settings_.partSends = 1.0f;
    settings_.partOutputs = 1.0f;
    settings_.levelGain = 1.0f;
    settings_.masterVolumeGain = 1.0f;
    settings_.currentKeyswitch = -1;
    for (int i = 0; i < kRingSize; ++i)
        ring_[i].sequence.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
    keyZone_ = N4Zone{0, 127, 1.0f, 1.0f};
    velocityZone_ = N4Zone{0, 127, 1.0f, 1.0f};
    output_.streamManager = streamManager_;

    initParameterTable();
    ownRecord_.object = this;
    ownRecord_.typeName = "N4Patch";
    ownRecord_.buildSlots();
    readInstanceDefaults();

    addDefaultAssignment(5, kGlideTime, 0, 0.0f);
    addDefaultAssignment(7, kLevel, 0, 0.0f);
    addDefaultAssignment(10, kPan, 0, 0.0f);
    addDefaultAssignment(65, kGlideMode, static_cast<int>(N4AssignMode::Switch), 0.33333334f);
    for (int k = 0; k < 6; ++k)
        addDefaultAssignment(knobDefaultCC_[k], kEdit1 + k, 0, 0.0f);

    N4DebugPrint(kN4DebugLifetime, "patch %p", static_cast<void*>(this));
}

N4Patch::~N4Patch()
{
    N4DebugPrint(kN4DebugLifetime, "~patch %p", static_cast<void*>(this));
    N4PartList* lists[3] = {retired_.exchange(nullptr), pending_.exchange(nullptr), current_.exchange(nullptr)};
    latest_ = nullptr;
    for (N4PartList* list : lists)
        N4PartList::destroy(list);
    for (N4Assignment*& head : sources_) {
        delete head;
        head = nullptr;
    }
    collectAssignments(true);
    for (char*& name : names_) {
        std::free(name);
        name = nullptr;
    }
    for (char*& text : texts_) {
        std::free(text);
        text = nullptr;
    }
    std::free(xmlText_);
    std::free(ownDry_);
    ownRecord_.object = nullptr; // the patch is not released through its own record
}

void N4Patch::readInstanceDefaults()
{
    const auto* engine = dynamic_cast<const N4Instance*>(owner);
    if (!engine)
        return;
    for (int k = 0; k < 6; ++k) {
        const int cc = engine->knobDefaultCC(k);
        if (cc >= 0 && cc < 128)
            knobDefaultCC_[k] = cc;
    }
}

int N4Patch::instanceNote(bool drums) const
{
    const auto* engine = dynamic_cast<const N4Instance*>(owner);
    if (!engine)
        return drums ? 84 : 24;
    return drums ? engine->drumKeyswitchStartNote() : engine->keyswitchStartNote();
}

void N4Patch::addDefaultAssignment(int source, int destination, int mode, float min)
{
    auto* a = new (std::nothrow) N4Assignment;
    if (!a)
        return;
    a->target = &ownRecord_;
    a->destination = static_cast<std::uint32_t>(destination);
    a->mode = mode;
    a->min = min;
    a->isDefault = 1;
    if (!sources_[source])
        sources_[source] = a;
    else
        sources_[source]->append(a);
    tails_[source] = a;
}

bool N4Patch::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    heldNotes_.clear();
    std::uint8_t discard[4];
    while (popRing(discard)) {
    }
    pitchSent_ = pitchCounter_.load() - 1; // force a pitch-state resend
    pendingWork_.store(true);

    for (ModulatorParams& lfo : lfo_)
        lfo.prepare(streamInfo);

    inPrepare_ = true;
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, i < kPublishedCount ? ownRecord_.slots[i].base.load() : static_cast<float>(values[i]));
    inPrepare_ = false;

    forEachPart(editList(), [this](N4PartElement& e) {
        N4PartRecord* r = e.record;
        r->object->prepare(streamInfo);
        r->runState = (r->muted || r->soloed != soloOn_) ? kRunReady : kRunRunning;
    });

    const float rate = streamInfo ? streamInfo->getSampleRate() : 44100.0f;
    const int maxBlock = streamInfo ? streamInfo->getMaxBlockSize() : 8192;
    rampStep_ = 32.0f / (rate > 0.0f ? rate : 44100.0f);
    if (maxBlock > 0 && rampStep_ * static_cast<float>(maxBlock) > 1.0f)
        rampStep_ = 1.0f / static_cast<float>(maxBlock);

    output_.streamManager = streamManager_;
    output_.rampStep = rampStep_;
    output_.masterGainOnMain = (streamManager_ && !streamManager_->masterAux) ? 1 : 0;
    output_.update();
    output_.settleGains();
    for (std::atomic<float>& peak : peaks_)
        peak.store(0.0f, std::memory_order_relaxed);
    std::fill(std::begin(meterAnswer_), std::end(meterAnswer_), 0.0f);
    auxGain_ = auxTarget_;

    // Without the engine's shared buffers the patch keeps its own crossfade copies.
    if (!streamManager_ && maxBlock > 0 && maxBlock != ownDryLength_) {
        auto* block = static_cast<float*>(std::calloc(static_cast<std::size_t>(maxBlock) * 8, sizeof(float)));
        if (block) {
            std::free(ownDry_);
            ownDry_ = block;
            ownDryLength_ = maxBlock;
            for (int c = 0; c < 8; ++c)
                ownDryChannels_[c] = ownDry_ + static_cast<std::size_t>(c) * static_cast<std::size_t>(maxBlock);
        }
    }
    return true;
}

void N4Patch::idle()
{
    freeRetired();
    collectAssignments(false);
    N4PartList* list = current_.load(std::memory_order_acquire);
    if (wentOff_.exchange(false)) {
        forEachPart(list, [this](N4PartElement& e) {
            if (e.record->runState == kRunOff) {
                e.record->object->prepare(streamInfo);
                e.record->runState = kRunReady;
            }
        });
    }
    forEachPart(list, [](N4PartElement& e) { e.record->object->idle(); });
    if (content_)
        if (N4ContentService* service = contentService())
            service->update(content_);
    zqDSP::idle();
}

void N4Patch::transport(std::uint32_t flags, double jump)
{
    swapPartList();
    forEachPart(current_.load(std::memory_order_acquire), [flags, jump](N4PartElement& e) {
        if (!e.record->isOff()) // the idle may be resetting it
            e.record->object->transport(flags, jump);
    });
    if (flags & zelPlugin::kTransportTempoChanged)
        for (ModulatorParams& lfo : lfo_)
            if (lfo.sync) {
                lfo.tempoChanged();
                lfo.updateSyncPhase();
            }
}

// ---------------------------------------------------------------- data codes

bool N4Patch::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const int slot = textSlot(code);
    if (slot >= 0) {
        std::int32_t length = size;
        if (data && length <= 0)
            length = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(data))) + 1;
        char* copy = nullptr;
        if (data && length > 0) {
            copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
            if (!copy)
                return false;
            std::memcpy(copy, data, static_cast<std::size_t>(length));
            copy[length] = 0;
        } else {
            length = 0;
        }
        std::free(texts_[slot]);
        texts_[slot] = copy;
        textLengths_[slot] = length;
        notifyObservers(5, code, 0.0f);
        return true;
    }
    switch (code) {
    case kMod1Data:
    case kMod2Data:
        lfo_[code == kMod2Data].setData(data, size);
        notifyObservers(5, code, 0.0f);
        return true;
    case 128:
        return true;
    case kDataMidiRing: {
        if (!data || size < 3)
            return false;
        const auto* b = static_cast<const std::uint8_t*>(data);
        return pushRing(b[0], b[1], b[2]);
    }
    case 'N4sd':
    case 'N4sr': {
        bool any = false;
        forEachPart(editList(), [&](N4PartElement& e) { any |= e.record->object->setData(code, data, size); });
        return any;
    }
    case kDataGrooveChanged: {
        // The master groove changed: the players re-read it. A change set on the audio
        // thread tells the parts it plays.
        bool any = false;
        forEachPart(listOfThisThread(), [&](N4PartElement& e) { any |= e.record->object->setData(code, data, size); });
        return any;
    }
    case 'chnk':
    case 'chna':
        return setState(static_cast<const char*>(data), size, false, false);
    case 'para':
        return setState(static_cast<const char*>(data), size, true, true);
    default:
        return false;
    }
}

const void* N4Patch::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t dummy = 0;
    if (!size)
        size = &dummy;
    *size = 0;
    const int slot = textSlot(code);
    if (slot >= 0) {
        *size = texts_[slot] ? textLengths_[slot] : 0;
        return texts_[slot];
    }
    switch (code) {
    case kDataMasterGroove:
    case PublishedGroove::kCode: {
        // The first part that answers it: the patch's groove part (players ask for the
        // published record on the audio thread, the editing side for the 64 bytes).
        const std::int32_t expected =
            code == kDataMasterGroove ? 64 : static_cast<std::int32_t>(sizeof(PublishedGroove));
        const void* groove = nullptr;
        forEachPart(listOfThisThread(), [&](N4PartElement& e) {
            std::int32_t n = 0;
            const void* p = groove ? nullptr : e.record->object->getData(code, &n);
            if (p && n == expected) {
                groove = p;
                *size = n;
            }
        });
        return groove;
    }
    case kMod1Data:
    case kMod2Data: {
        int length = 0;
        const void* block = lfo_[code == kMod2Data].getData(&length);
        *size = length;
        return block;
    }
    case kDataMidiCounter:
        *size = 4;
        midiCounterAnswer_ = midiCounter_.load(std::memory_order_relaxed);
        return &midiCounterAnswer_;
    case kDataMeter: {
        float peak[3];
        takePeaks(peak);
        meterAnswer_[0] = meterValue(std::max(std::max(peak[0], peak[1]), peak[2]));
        *size = 4;
        return meterAnswer_;
    }
    case kDataStereoMeter: {
        const float pan = values[kPan];
        float peak[3];
        takePeaks(peak);
        meterAnswer_[0] = meterValue(std::max((1.0f - pan) * peak[0], peak[2]));
        meterAnswer_[1] = meterValue(std::max(pan * peak[1], peak[2]));
        *size = 8;
        return meterAnswer_;
    }
    case kDataHeldNotes:
        static_assert(sizeof(HeldNotes) == 144, "the held-note list is answered as 144 bytes");
        *size = sizeof(HeldNotes);
        shownHeldNotes_.read(heldAnswer_); // asked on other threads than the audio thread
        return &heldAnswer_;
    case kDataVoices:
        lastAnswer_[0] = shownVoices_.load(std::memory_order_relaxed);
        lastAnswer_[1] = shownPolyphony_.load(std::memory_order_relaxed);
        *size = 8;
        return lastAnswer_;
    case kDataLastController:
        lastAnswer_[0] = lastSource_.load(std::memory_order_relaxed);
        {
            const float value = lastSourceValue_.load(std::memory_order_relaxed);
            std::memcpy(&lastAnswer_[1], &value, 4);
        }
        lastAnswer_[2] = ccCounter_.load(std::memory_order_relaxed);
        *size = 12;
        return lastAnswer_;
    case kDataSoloByte:
        *size = 1;
        return &soloOn_;
    case kDataKeyswitches:
        for (int k = 0; k < kKeyswitchSources; ++k) {
            const N4Assignment* a = sources_[kSourceGroupBase[2] + k];
            keyswitchStates_[k] = a ? (a->sourceValue == 1.0f ? 3 : 1) : 0;
        }
        *size = sizeof keyswitchStates_;
        return keyswitchStates_;
    case kN4LoadedSamplesCode:
    case kN4MissingSamplesCode: {
        // One list of the lists every part answers, later parts in front of earlier ones.
        N4SampleListEntry* head = nullptr;
        forEachPart(editList(), [&](N4PartElement& e) {
            std::int32_t length = 0;
            const void* list = e.record->object->getData(code, &length);
            if (list)
                head = chainSampleList(head, static_cast<N4SampleListEntry*>(const_cast<void*>(list)));
        });
        sampleListAnswer_ = head;
        *size = 8;
        return &sampleListAnswer_;
    }
    case 'N4pp':
        *size = 8;
        return static_cast<const void*>(this);
    case 'chnk': {
        int length = 0;
        const char* text = getState(&length);
        *size = text ? length : 0;
        return text;
    }
    default:
        return nullptr;
    }
}

void N4Patch::takePeaks(float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = peaks_[i].exchange(0.0f, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- lists

N4PartList* N4Patch::editList() const
{
    return latest_;
}

bool N4Patch::onAudioThread() const
{
    const std::uint32_t audio = audioThread_.load(std::memory_order_acquire);
    return audio == 0 || audio == plat::currentThreadId();
}

bool N4Patch::readingDocument() const
{
    return readingPartState_.load(std::memory_order_acquire) > 0 && documentThread_.load() == plat::currentThreadId();
}

N4PartList* N4Patch::listOfThisThread() const
{
    if (audioThread_.load(std::memory_order_acquire) == plat::currentThreadId())
        return current_.load(std::memory_order_acquire);
    return editList();
}

N4PartElement* N4Patch::elementAt(int index) const
{
    N4PartList* list = editList();
    if (!list || index < 0 || index >= partCount_ || index >= list->count())
        return nullptr;
    return &(*list)[index];
}

N4PartRecord* N4Patch::recordAt(int index) const
{
    N4PartElement* e = elementAt(index);
    return e ? e->record : nullptr;
}

void N4Patch::freeRetired()
{
    N4PartList::destroy(retired_.exchange(nullptr, std::memory_order_acq_rel));
}

void N4Patch::installPending(N4PartList* list)
{
    forEachPart(list, [](N4PartElement& e) { e.record->published.store(true, std::memory_order_release); });
    latest_ = list;
    N4PartList* previous = pending_.exchange(list, std::memory_order_acq_rel);
    if (previous && previous != list)
        N4PartList::destroy(previous);
}

void N4Patch::swapPartList()
{
    if (!pending_.load(std::memory_order_acquire))
        return;
    // The list that was current stays alive until the editing side frees it; while the
    // previous one has not been freed yet, the take-over waits for a later block.
    if (retired_.load(std::memory_order_acquire))
        return;
    N4PartList* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (!next)
        return;
    N4PartList* old = current_.load(std::memory_order_acquire);
    // The new list is current before the old one is offered for freeing: the editing
    // side frees a retired list and then walks the current one, which must not be it.
    current_.store(next, std::memory_order_release);
    if (old)
        retired_.store(old, std::memory_order_release);
    int filled = 0;
    for (; filled < next->count(); ++filled) {
        N4PartElement& e = (*next)[filled];
        if (!e.record || !e.record->object)
            break;
        e.record->object->setData('N4pc', &e, static_cast<std::int32_t>(sizeof(N4PartElement)));
    }
    audioPartCount_ = filled;
}

void N4Patch::fixChildCounts(N4PartList* list, int n)
{
    if (!list)
        return;
    n = std::min(n, list->count());
    struct Span {
        int start;
        int count;
        int end() const { return start + count; }
    };
    Span stack[kMaxNesting + 1];
    int depth = 0;
    stack[0] = Span{-1, n};
    for (int j = 0; j < n; ++j) {
        while (depth > 0 && stack[depth].end() < j)
            --depth;
        N4PartElement& e = (*list)[j];
        const int enclosingEnd = stack[depth].end();
        const int room = std::max(enclosingEnd - j, 0);
        if (!e.record) {
            e.childCount = 0;
            continue;
        }
        if (e.record->kind == MidiProcessor)
            e.childCount = room;
        else
            e.childCount = std::min(std::max(e.childCount, 0), room);
        // A MIDI processor's span ends where its enclosing one does, but it still counts
        // as a level: a run of processors nests one level each.
        if (e.childCount > 0) {
            if (depth < kMaxNesting)
                stack[++depth] = Span{j, e.childCount};
            else
                e.childCount = 0; // nesting deeper than any real patch: keep the part flat
        }
    }
}

// The records of base now belong to the new list, except the one at index, which is
// being dropped. It is freed with the list that the audio thread may still be reading:
// base itself, or, when base is a pending list taken back before the audio thread
// ever used it, the current list if that holds the record too.
void N4Patch::handOverRecord(N4PartList* base, int index, N4PartList* taken)
{
    N4PartRecord* dropped = (*base)[index].record;
    base->disown();
    N4PartList* current = current_.load(std::memory_order_acquire);
    if (taken && current && current != base) {
        for (int j = 0; j < current->count(); ++j) {
            if ((*current)[j].record == dropped) {
                (*current)[j].owns = 1;
                return;
            }
        }
    }
    (*base)[index].owns = 1;
}

// Creates a part from part XML and reads its state; null when the type is unknown.
N4PartRecord* N4Patch::buildPart(XmlNode* root, bool assignmentsActive, bool setNodeName)
{
    const char* type = root->attributeValue("Type");
    auto* record = new (std::nothrow) N4PartRecord;
    if (!record)
        return nullptr;
    const DelayBufferMeter meter;
    N4ModuleRegistry::create(*record, type, this, streamInfo);
    if (!record->object || !record->buildSlots()) {
        delete record;
        return nullptr;
    }
    readPartState(root, record, !assignmentsActive, setNodeName, true);
    record->object->prepare(streamInfo);
    sendSettingsTo(record->object);
    record->bufferBytes = meter.bytes();
    return record;
}

long long N4Patch::partBufferBytes(const N4PartList* list, int count)
{
    long long total = 0;
    for (int i = 0; list && i < count && i < list->count(); ++i)
        if (const N4PartRecord* r = (*list)[i].record)
            total += std::max(r->bufferBytes, 0ll);
    return total;
}

void N4Patch::sendSettingsTo(zqDSP* part)
{
    part->setData(kPatchSettingsCode, &settings_, static_cast<std::int32_t>(sizeof settings_));
}

bool N4Patch::insertPart(int position, const char* xml, int length, bool assignmentsActive)
{
    if (position < 0 || position > partCount_ || partCount_ >= kMaxParts || !xml)
        return false;
    XmlNode* root = parsePartXml(xml, length, nullptr);
    if (!root)
        return false;
    N4PartRecord* record = buildPart(root, assignmentsActive, true);
    if (!record) {
        delete root;
        return false;
    }
    if (partBufferBytes(latest_, partCount_) + record->bufferBytes > kMaxPartBufferBytes) {
        removeAssignmentsOfRecord(record);
        delete record;
        delete root;
        return false;
    }
    freeRetired();
    const int count = partCount_;
    N4PartList* fresh = N4PartList::create(count + 1);
    if (!fresh) {
        removeAssignmentsOfRecord(record);
        delete record;
        delete root;
        return false;
    }
    N4PartList* taken = pending_.exchange(nullptr, std::memory_order_acq_rel);
    N4PartList* old = latest_;
    for (int i = 0; i < position; ++i) {
        (*fresh)[i] = (*old)[i];
        (*fresh)[i].owns = 1;
        if (i + (*old)[i].childCount >= position)
            (*fresh)[i].childCount += 1;
    }
    (*fresh)[position] = N4PartElement{record, 1, 0};
    for (int i = position; i < count; ++i) {
        (*fresh)[i + 1] = (*old)[i];
        (*fresh)[i + 1].owns = 1;
    }
    fixChildCounts(fresh, count + 1);
    if (old)
        old->disown();
    partCount_ = count + 1;
    installPending(fresh);
    if (const char* name = root->attributeValue("Name"))
        setPartName(position, name);
    markPitchChanged();
    if (taken && taken != fresh)
        N4PartList::destroy(taken);
    delete root;
    return true;
}

bool N4Patch::replacePart(int index, const char* xml, int length, bool assignmentsActive, bool setNodeName)
{
    QMutexLocker lock(&replaceMutex_);
    if (index < 0 || index >= partCount_ || !xml)
        return false;
    XmlNode* root = parsePartXml(xml, length, nullptr);
    if (!root)
        return false;
    // The new part is built before anything of the old one is touched, so a failure
    // leaves the patch as it was.
    N4PartRecord* record = buildPart(root, assignmentsActive, setNodeName);
    if (!record) {
        delete root;
        return false;
    }
    N4PartList* fresh = N4PartList::create(partCount_);
    if (!fresh) {
        removeAssignmentsOfRecord(record);
        delete record;
        delete root;
        return false;
    }
    removeAssignmentsOf(index);
    freeRetired();
    N4PartList* taken = pending_.exchange(nullptr, std::memory_order_acq_rel);
    N4PartList* old = latest_;
    for (int i = 0; i < partCount_; ++i) {
        (*fresh)[i] = (*old)[i];
        (*fresh)[i].owns = 1;
    }
    (*fresh)[index].record = record;
    fixChildCounts(fresh, partCount_);
    handOverRecord(old, index, taken);
    installPending(fresh);
    if (const char* name = root->attributeValue("Name"))
        setPartName(index, name);
    markPitchChanged();
    if (taken && taken != fresh)
        N4PartList::destroy(taken);
    delete root;
    return true;
}

bool N4Patch::removePart(int index)
{
    if (index < 0 || index >= partCount_)
        return false;
    const int count = partCount_;
    N4PartList* fresh = N4PartList::create(count - 1);
    if (!fresh)
        return false;
    removeAssignmentsOf(index);
    freeRetired();
    N4PartList* taken = pending_.exchange(nullptr, std::memory_order_acq_rel);
    N4PartList* old = latest_;
    for (int i = 0; i < index; ++i) {
        (*fresh)[i] = (*old)[i];
        (*fresh)[i].owns = 1;
        if (i + (*old)[i].childCount >= index)
            (*fresh)[i].childCount -= 1;
    }
    for (int i = index + 1; i < count; ++i) {
        (*fresh)[i - 1] = (*old)[i];
        (*fresh)[i - 1].owns = 1;
    }
    fixChildCounts(fresh, count - 1);
    handOverRecord(old, index, taken);
    partCount_ = count - 1;
    installPending(fresh);
    if (taken && taken != fresh)
        N4PartList::destroy(taken);
    return true;
}

// ---------------------------------------------------------------- part interface

const char* N4Patch::getPartType(int index)
{
    N4PartRecord* r = recordAt(index);
    return r ? r->typeName : nullptr;
}

const char* N4Patch::getPartName(int index)
{
    N4PartRecord* r = recordAt(index);
    return r ? r->name : nullptr;
}

void N4Patch::setPartName(int index, const char* text)
{
    N4PartRecord* r = recordAt(index);
    if (!r || !text)
        return;
    r->setName(text);
    notifyObservers(131, index, 0.0f);
}

int N4Patch::getPartChildCount(int index)
{
    N4PartElement* e = elementAt(index);
    return e ? e->childCount : 0;
}

void N4Patch::setPartChildCount(int index, int n)
{
    N4PartElement* e = elementAt(index);
    if (e && n >= 0 && index + n < partCount_)
        e->childCount = n;
}

zqDSP* N4Patch::getPartObject(int index)
{
    N4PartRecord* r = recordAt(index);
    return r ? r->object : nullptr;
}

int N4Patch::getPartIndex(const zqDSP* part)
{
    N4PartList* list = editList();
    for (int i = 0; part && list && i < partCount_; ++i)
        if ((*list)[i].record && (*list)[i].record->object == part)
            return i;
    return -1;
}

float N4Patch::getPartParameter(int index, std::uint32_t id)
{
    N4PartRecord* r = recordAt(index);
    if (!r || !r->object)
        return 0.0f;
    const int slot = r->slotOf(id);
    if (slot >= 0 && r->slots)
        return r->slots[slot].base;
    return r->object->getParameter(static_cast<std::int32_t>(id));
}

void N4Patch::setPartParameter(N4PartRecord* record, std::uint32_t id, float v)
{
    if (!record || !record->object || !zqLimitParameterValue(v))
        return;
    if (record == &ownRecord_) {
        setParameter(static_cast<std::int32_t>(id), v);
        return;
    }
    const int slot = record->slotOf(id);
    if (slot < 0 || !record->slots) {
        record->object->setParameter(static_cast<std::int32_t>(id), v);
        return;
    }
    N4ParameterSlot& row = record->slots[slot];
    row.base = v;
    float e = record->effectiveValue(slot);
    if (slot < record->slotCount) {
        e = std::isnan(e) ? 0.0f : std::min(std::max(e, 0.0f), 1.0f);
        if (!onAudioThread() && record->published.load(std::memory_order_acquire)) {
            // The audio thread plays the part: it takes the value at the next block.
            row.pending.store(e, std::memory_order_relaxed);
            row.posted.fetch_add(1, std::memory_order_release);
            record->anyPending.store(true, std::memory_order_release);
            anyPosted_.store(true, std::memory_order_release);
            return;
        }
        record->object->setParameter(static_cast<std::int32_t>(id), e);
        return;
    }
    const std::uint8_t on = e >= 0.5f ? 1 : 0;
    if (slot == record->slotCount)
        record->muted = on;
    else
        record->soloed = on;
    record->object->notifyObservers(1, static_cast<int>(id), e);
}

void N4Patch::setPartParameterAt(int index, std::uint32_t id, float value)
{
    if (index >= partCount_)
        return;
    setPartParameter(recordAt(index), id, value);
}

void N4Patch::childParameterChanged(zqDSP* child, std::int32_t index, float value)
{
    if (!child || index < 0)
        return;
    // A document being read holds the consequences of the reports on its own thread
    // (reportDuringRead) and of those on other threads but the audio thread.
    if (readingPartState_.load(std::memory_order_acquire) > 0) {
        if (documentThread_.load() == plat::currentThreadId()) {
            reportDuringRead(child, index, value);
            return;
        }
        if (!onAudioThread())
            return;
    }
    setPartParameterByObject(child, static_cast<std::uint32_t>(index), value);
}

void N4Patch::setPartParameterByObject(zqDSP* part, std::uint32_t id, float value)
{
    // A report from the part while the audio thread runs it is looked up in the audio
    // thread's own list, never in the one the editing side changes.
    N4PartList* list = listOfThisThread();
    N4PartRecord* found = nullptr;
    forEachPart(list, [&](N4PartElement& e) {
        if (!found && e.record->object == part)
            found = e.record;
    });
    if (found)
        setPartParameter(found, id, value);
    else if (part && zqLimitParameterValue(value))
        part->setParameter(static_cast<std::int32_t>(id), value);
}

// ---------------------------------------------------------------- assignments

bool N4Patch::assignHeapString(int nameSlot, const void* bytes, int length)
{
    if (!bytes || nameSlot < 0 || nameSlot >= kNameSlotCount)
        return false;
    char* copy = copyTextField(bytes, length);
    if (!copy)
        return false;
    std::free(names_[nameSlot]);
    names_[nameSlot] = copy;
    return true;
}

void N4Patch::setDestination(N4Assignment* a, float v)
{
    if (a->target == &ownRecord_)
        setParameter(static_cast<std::int32_t>(a->destination), v);
    else
        setPartParameter(a->target, a->destination, v);
}

void N4Patch::reapplyDestination(N4Assignment* a)
{
    reapplyDestination(a->target, a->destination);
}

void N4Patch::reapplyDestination(N4PartRecord* t, std::uint32_t destination)
{
    if (!t)
        return;
    const int slot = t->slotOf(destination);
    float base;
    if (slot >= 0 && t->slots)
        base = t->slots[slot].base;
    else if (t == &ownRecord_)
        base = getParameter(static_cast<std::int32_t>(destination));
    else if (t->object)
        base = t->object->getParameter(static_cast<std::int32_t>(destination));
    else
        return;
    if (t == &ownRecord_)
        setParameter(static_cast<std::int32_t>(destination), base);
    else
        setPartParameter(t, destination, base);
}

void N4Patch::endDeferredReapply()
{
    if (--deferDepth_ > 0)
        return;
    deferDepth_ = 0;
    auto& pending = deferredDestinations_;
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    for (const auto& d : pending)
        reapplyDestination(d.first, d.second);
    pending.clear();
}

void N4Patch::addToSource(int source, N4Assignment* a)
{
    if (!a || source < 0 || source >= kSourceCount) {
        delete a;
        return;
    }
    a->nextBySource = nullptr;
    N4Assignment* head = sources_[source];
    if (!head) {
        sources_[source] = a;
    } else if (head->isDefault) {
        sources_[source] = a;
        retireAssignments(head);
    } else if (N4Assignment* tail = tails_[source]; tail && !tail->nextBySource) {
        tail->nextBySource = a;
    } else {
        head->append(a);
    }
    tails_[source] = a;
    if (a->mode == static_cast<int>(N4AssignMode::Relative) && a->target) {
        const int slot = a->target->slotOf(a->destination);
        if (slot >= 0 && a->target->slots) {
            a->nextByDestination = a->target->slots[slot].relativeChain;
            a->target->slots[slot].relativeChain = a;
        }
        if (deferDepth_ > 0)
            deferredDestinations_.emplace_back(a->target, a->destination);
        else
            reapplyDestination(a);
    }
}

void N4Patch::retireAssignments(N4Assignment* chain)
{
    if (!chain)
        return;
    assignmentGraveyard_.emplace_back(chain, audioEpoch_.load(std::memory_order_acquire));
}

void N4Patch::collectAssignments(bool all)
{
    const std::uint32_t epoch = audioEpoch_.load(std::memory_order_acquire);
    auto keep = assignmentGraveyard_.begin();
    for (auto it = assignmentGraveyard_.begin(); it != assignmentGraveyard_.end(); ++it) {
        // A block that ended after the unlinking cannot still be walking the chain.
        if (all || epoch != it->second)
            delete it->first;
        else
            *keep++ = *it;
    }
    assignmentGraveyard_.erase(keep, assignmentGraveyard_.end());
}

void N4Patch::removeAssignmentsOfRecord(N4PartRecord* record)
{
    if (!record)
        return;
    record->clearRelativeChains();
    for (N4Assignment*& tail : tails_)
        tail = nullptr;
    for (N4Assignment*& head : sources_) {
        N4Assignment* previous = nullptr;
        N4Assignment* a = head;
        while (a) {
            N4Assignment* next = a->nextBySource;
            if (a->target == record) {
                if (previous)
                    previous->nextBySource = next;
                else
                    head = next;
                a->nextBySource = nullptr;
                retireAssignments(a);
            } else {
                previous = a;
            }
            a = next;
        }
    }
    resetKnobDisplays();
}

void N4Patch::removeAssignmentsOf(int index)
{
    removeAssignmentsOfRecord(recordAt(index));
    const int current = settings_.currentKeyswitch;
    if (current >= 0 && current < kKeyswitchSources && !names_[kSourceGroupBase[2] + current] &&
        !sources_[kSourceGroupBase[2] + current])
        setParameter(kCurrentKeyswitch, 0.0f);
}

} // namespace N4
} // namespace Zel
