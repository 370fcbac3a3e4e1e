/*
 * Drives DSP parameters from MIDI controllers. Each controller number has a slot with a linked
 * list of assignments, and the slots form a table that the audio thread walks without a lock,
 * counted by ReadGuard. Changes are made under uiMutex_ on a clone that is then swapped in; the
 * old table waits in retired_ until no reader is counted. A learn crosses threads in two steps:
 * learn() leaves a pending assignment, the next suitable controller moves it to the hand-over
 * record, and absorbLearned() files it. The same tables are written to and parsed from the stream
 * kept in 'midi' state.
 */
#include "family/plugin/InstanceAssignments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "family/plugin/BoundedDataReader.h"
#include "family/plugin/QDataStreamQt43.h"
#include "family/plugin/Router.h"
#include "framework/INode.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "platform/perf_counter.h"

namespace {

// A plain MIDI message travels as an engine event whose first three bytes are the
// message; only those bytes are read here.
constexpr std::size_t kEventRecordSize = 32;

// 1/127 as the controller scaling has always used it.
constexpr float kControllerScale = 0.007874016f;

// Smallest record of the assignment stream: slot, empty path, index, mode, min, max, flat.
constexpr std::int64_t kMinRecordBytes = 7 * 4;

bool isControlChange(std::uint8_t status)
{
    // The low four bits carry the channel, so 0xB0 to 0xBF all match.
    return (status & 0xF0) == 0xB0;
}

bool isProgramChange(std::uint8_t status)
{
    return (status & 0xF0) == 0xC0;
}

bool isNoteOnWithVelocity(std::uint8_t status, std::uint8_t velocity)
{
    // In MIDI a note-on with velocity 0 means note-off, so it must not count as a key press.
    return (status & 0xF0) == 0x90 && velocity > 0;
}

// Controllers 120, 121 and 123..127 (channel-mode messages) are never learned.
bool isLearnable(std::uint8_t controller)
{
    if (controller >= InstanceAssignments::kSlotCount)
        return false;
    return controller != 120 && controller != 121 && !(controller >= 123 && controller <= 127);
}

float limitUnit(float v)
{
    // NaN fails both comparisons and comes back as NaN, which is why callers test for it
    // separately.
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Counts the audio thread's readers of the assignment table while they hold it.
class ReadGuard {
public:
    // The count goes up before the reader loads the table, and publish() swaps the table before
    // reclaim() reads the count. With the default sequentially consistent order, a count of zero
    // therefore means that a later reader gets the new table. Weaker ordering here would break
    // that.
    explicit ReadGuard(std::atomic<int>& readers) : readers_(readers) { readers_.fetch_add(1); }
    ~ReadGuard() { readers_.fetch_sub(1); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    std::atomic<int>& readers_;
};

zel::INode* rootNode(CKestrineDSPHolder* holder)
{
    return holder && holder->dsp ? static_cast<zel::INode*>(holder->dsp) : nullptr;
}

// Whether a node is the root or lies below it: a record may name only the product
// DSP and the DSPs inside it, never one reached through ".." outside the instance.
bool isWithin(zel::INode* node, zel::INode* root)
{
    // The limit ends the walk if the parent links form a ring. A null root matches nothing,
    // because the loop stops at a null node before comparing.
    int hops = 0;
    for (zel::INode* n = node; n && hops < 4096; n = n->getParent(), ++hops) {
        if (n == root)
            return true;
    }
    return false;
}

} // namespace

// --- Table ---

InstanceAssignments::Table::~Table()
{
    // Only the head is deleted; the list is counted on to free what follows it, which is why
    // removeParameter unlinks a node before deleting it.
    for (CKestrineAssignment*& head : lists) {
        delete head;
        head = nullptr;
    }
}

// Copies every assignment and keeps the order within each slot, so that edits to the copy never
// touch what the audio thread is reading.
InstanceAssignments::Table* InstanceAssignments::Table::clone() const
{
    auto* copy = new Table;
    for (int s = 0; s < kSlotCount; ++s) {
        for (const CKestrineAssignment* a = lists[s]; a; a = a->next())
            copy->append(s, a->cloneOne());
    }
    return copy;
}

void InstanceAssignments::Table::append(int slot, CKestrineAssignment* a)
{
    // The link is cut first, so that an assignment coming from another list does not bring its old
    // followers along. Callers have checked the slot.
    a->nextBySource = nullptr;
    if (!lists[slot])
        lists[slot] = a;
    else
        lists[slot]->append(a);
}

void InstanceAssignments::Table::removeParameter(zelPlugin::IDSPInterface* dsp, std::int32_t index)
{
    for (CKestrineAssignment*& head : lists) {
        // Each list is taken apart into single nodes and the kept ones are linked again in their
        // old order: A, B, C with B matching becomes A, C. The last kept node needs no work, as
        // its link was cleared in the first pass.
        std::vector<CKestrineAssignment*> keep;
        for (CKestrineAssignment* a = head; a;) {
            CKestrineAssignment* next = a->next();
            a->nextBySource = nullptr;
            if (a->dsp == dsp && a->parameterIndex() == index)
                delete a;
            else
                keep.push_back(a);
            a = next;
        }
        head = nullptr;
        for (std::size_t i = 0; i < keep.size(); ++i) {
            if (i + 1 < keep.size())
                keep[i]->nextBySource = keep[i + 1];
        }
        if (!keep.empty())
            head = keep.front();
    }
}

// --- construction ---

InstanceAssignments::InstanceAssignments(zelPlugin::IDSPParentInterface* hostParent, Router* router,
                                         zelPlugin::IDSPInterface* dsp, CKestrineDSPHolder* holder)
    : zel::CInterfaceComponent(3),
      hostParent_(hostParent),
      router_(router),
      dsp_(dsp),
      dspMidi_(dynamic_cast<zelPlugin::IMIDIInterface*>(dsp)),
      holder_(holder),
      table_(new Table)
{
}

InstanceAssignments::~InstanceAssignments()
{
    // Everything is freed without looking at readers_, so the audio thread must have stopped
    // calling before destruction.
    delete table_.exchange(nullptr);
    for (Table* t : retired_)
        delete t;
    retired_.clear();
    delete pendingLearn_.exchange(nullptr);
    // learned_ points at the member learnedRecord_, so only the assignment in it is deleted, not
    // the record.
    if (Learned* l = learned_.exchange(nullptr))
        delete l->assignment;
}

// --- clock ---

void InstanceAssignments::setClockForTesting(Clock clock, void* context)
{
    clock_ = clock;
    clockContext_ = context;
}

// Time in milliseconds; a clock set for testing must count in the same unit, since
// kSuspendMilliseconds is added to it. A counter running at 10,000,000 per second is divided by
// 10,000. The divisor is at least 1, so a slow counter cannot cause a division by zero.
std::int64_t InstanceAssignments::now() const
{
    if (clock_)
        return clock_(clockContext_);
    const std::int64_t frequency = plat::queryPerformanceFrequency();
    const std::int64_t perMillisecond = frequency >= 1000 ? frequency / 1000 : 1;
    return plat::queryPerformanceCounter() / perMillisecond;
}

bool InstanceAssignments::isSuspended() const
{
    // The flag alone is not enough: it stays set after the deadline until a controller arrives or
    // enableAssignments() clears it.
    return suspended_.load(std::memory_order_acquire) && now() < suspendedUntil_.load(std::memory_order_acquire);
}

void InstanceAssignments::enableAssignments()
{
    suspended_.store(false, std::memory_order_release);
}

// --- MIDI (audio thread) ---

bool InstanceAssignments::midiIn(const std::uint8_t* message, std::int32_t bus, bool live)
{
    if (!message)
        return false;
    const std::uint8_t status = message[0];
    if (isProgramChange(status)) {
        // Only noted here; idle() reports it from the UI side. If several arrive between two idle
        // calls, the last one wins.
        storedProgram_.store(message[1], std::memory_order_release);
        return true;
    }
    // The length of a message follows from its status: read the third byte only where
    // the message has one.
    bool toEvent = false;
    // Controllers that are not live skip the assignments and go straight to the DSP.
    if (isControlChange(status))
        toEvent = live;
    else if ((status & 0xF0) == 0x90)
        toEvent = live && message[2] > 0 && keyLearnDsp_.load(std::memory_order_acquire) != nullptr;
    if (toEvent) {
        // The rest of the record is zero, and midiEvent reads only the three bytes copied in. Both
        // entry points thus share one path for assignments and key learn.
        alignas(16) std::uint8_t record[kEventRecordSize] = {};
        std::memcpy(record, message, 3);
        return midiEvent(reinterpret_cast<const Zel::N4::N4Event*>(record));
    }
    return dspMidi_ ? dspMidi_->midiIn(message, bus, live) : false;
}

bool InstanceAssignments::midiEvent(const Zel::N4::N4Event* event)
{
    if (!event)
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
    const std::uint8_t status = bytes[0];
    if (isControlChange(status)) {
        // A controller that no assignment took falls through to the DSP below.
        if (controlChange(status, bytes[1], bytes[2]))
            return true;
    } else if (isProgramChange(status)) {
        storedProgram_.store(bytes[1], std::memory_order_release);
        return true;
    } else if (isNoteOnWithVelocity(status, bytes[2]) && keyLearnDsp_.load(std::memory_order_acquire)) {
        return keyLearn(bytes[1]);
    }
    return dspMidi_ ? dspMidi_->midiEvent(event) : false;
}

bool InstanceAssignments::keyLearn(std::uint8_t note)
{
    // Taking the target disarms key learn, so one note is used at most. That note is consumed even
    // when the target turns out to be invalid.
    zelPlugin::IDSPInterface* dsp = keyLearnDsp_.exchange(nullptr, std::memory_order_acq_rel);
    const std::int32_t index = keyLearnIndex_.exchange(-1, std::memory_order_acq_rel);
    if (!dsp || index < 0 || index >= dsp->getParameterCount(true))
        return true;
    const zqParameterInfo* info = dsp->getParameterInfo(index);
    if (!info || !info->type)
        return true;
    // The note number is used as a step of the parameter's own type, so note 60 sets whatever
    // value step 60 stands for.
    const float value = info->type->fromStep(note);
    // A parameter with a flat index is changed through the host parent under that index; one
    // without is set directly on its DSP.
    const std::int32_t flat = router_ ? router_->flatIndex(dsp, index) : index;
    if (flat >= 0) {
        if (hostParent_)
            hostParent_->parameterChanged(router_ ? router_->asDSPInterface() : nullptr, flat, value);
    } else {
        dsp->setParameter(index, value);
    }
    return true;
}

bool InstanceAssignments::controlChange(std::uint8_t status, std::uint8_t controller, std::uint8_t value)
{
    // For a while after a program change, controllers are swallowed: true keeps them from the DSP
    // as well. The first one past the deadline clears the flag and is handled normally.
    if (suspended_.load(std::memory_order_acquire)) {
        if (now() < suspendedUntil_.load(std::memory_order_acquire))
            return true;
        suspended_.store(false, std::memory_order_release);
    }

    // Must stand before the table and the hand-over record are loaded and last until the walk is
    // over; otherwise reclaim() could delete the table in use.
    ReadGuard guard(readers_);

    if (pendingLearn_.load(std::memory_order_acquire)) {
        // The message goes on to the DSP and the learn keeps waiting for a controller it can use.
        if (!isLearnable(controller))
            return false;
        // Complete the learn: the UI thread files the assignment into a new table at
        // its next idle call; until then it is applied from the hand-over record.
        if (!learned_.load(std::memory_order_acquire)) {
            // There is a single hand-over record, so a new learn waits while the previous one is
            // not filed yet. The exchange makes sure that either this thread or a concurrent
            // learn() gets the pending assignment, not both.
            if (CKestrineAssignment* taken = pendingLearn_.exchange(nullptr, std::memory_order_acq_rel)) {
                learnedRecord_.assignment = taken;
                learnedRecord_.slot = controller;
                learnedRecord_.exclusive = exclusiveLearn_.load(std::memory_order_acquire);
                // Stored last with release order, so that whoever sees the pointer also sees the
                // three fields filled in above.
                learned_.store(&learnedRecord_, std::memory_order_release);
            }
        }
    }
    if (controller >= kSlotCount)
        return false;

    Table* table = table_.load();
    CKestrineAssignment* first = table ? table->lists[controller] : nullptr;
    CKestrineAssignment* fresh = nullptr;
    // An exclusive learn that is not filed yet already owns its parameter: the
    // parameter's other assignments, which the filing will remove, are left out.
    const CKestrineAssignment* exclusive = nullptr;
    if (const Learned* l = learned_.load(std::memory_order_acquire)) {
        // While absorbLearned() has published the new table but not yet cleared learned_, the
        // assignment is already the head of this list. The comparison keeps it from being applied
        // twice.
        if (l->slot == controller && l->assignment != first)
            fresh = l->assignment;
        if (l->exclusive)
            exclusive = l->assignment;
    }
    const int channel = status & 0x0F;
    bool applied = false;
    if (fresh) {
        applyList(channel, fresh, value);
        applied = true;
    }
    // One controller may drive several parameters, so the whole list is walked. If nothing was
    // applied, false lets the DSP have the message.
    for (CKestrineAssignment* a = first; a; a = a->next()) {
        if (isShadowedBy(a, exclusive))
            continue;
        applyList(channel, a, value);
        applied = true;
    }
    return applied;
}

bool InstanceAssignments::isShadowedBy(const CKestrineAssignment* a, const CKestrineAssignment* exclusive)
{
    // The same parameter means the same DSP and the same index; the exclusive assignment does not
    // shadow itself.
    return exclusive && a != exclusive && a->dsp == exclusive->dsp &&
           a->parameterIndex() == exclusive->parameterIndex();
}

void InstanceAssignments::applyList(int channel, CKestrineAssignment* a, std::uint8_t value)
{
    // With min 0.2, max 0.8 and value 64, this gives 0.2 + 0.6 * 64 * 0.007874016, about 0.502. A
    // min above max runs the range backwards. The result is limited because a range read from a
    // stream is kept as it came and may reach outside 0 to 1.
    const float v = a->min + (a->max - a->min) * static_cast<float>(value) * kControllerScale;
    applyAssignment(channel, a, limitUnit(v));
}

void InstanceAssignments::applyAssignment(int, CKestrineAssignment* a, float value)
{
    if (!a)
        return;
    // Ranges read from a stream are not tested for NaN, so it is caught here before it reaches a
    // parameter.
    if (std::isnan(value))
        return;
    if (a->flatIndex >= 0) {
        // A flat index the Router does not have goes nowhere; the host never hears of it.
        const bool known = !router_ || a->flatIndex < router_->getParameterCount(false);
        if (hostParent_ && known)
            hostParent_->parameterChanged(router_ ? router_->asDSPInterface() : nullptr, a->flatIndex, value);
    } else if (a->dsp && a->parameterIndex() >= 0 && a->parameterIndex() < a->dsp->getParameterCount(true)) {
        a->dsp->setParameter(a->parameterIndex(), value);
    }
    // Noted for takeLastLearned() even when the value itself went nowhere.
    lastDsp_.store(a->dsp, std::memory_order_relaxed);
    lastIndex_.store(a->parameterIndex(), std::memory_order_relaxed);
}

void InstanceAssignments::takeLastLearned(zelPlugin::IDSPInterface** dsp, std::int32_t* parameterIndex)
{
    // Reading clears the pair: a second call gives null and -1 until another assignment is
    // applied.
    zelPlugin::IDSPInterface* d = lastDsp_.exchange(nullptr, std::memory_order_relaxed);
    const std::int32_t i = lastIndex_.exchange(-1, std::memory_order_relaxed);
    if (dsp)
        *dsp = d;
    if (parameterIndex)
        *parameterIndex = i;
}

const std::uint8_t* InstanceAssignments::getMidiOutput(std::int32_t index, std::int32_t frames, std::int32_t* size,
                                                       std::int32_t* offset)
{
    if (dspMidi_)
        return dspMidi_->getMidiOutput(index, frames, size, offset);
    if (size)
        *size = 0;
    return nullptr;
}

// --- UI side ---

void InstanceAssignments::idle()
{
    // The signal is emitted after the lock is released. A directly connected slot runs inside the
    // emit, and one that calls back into a method taking uiMutex_ would otherwise deadlock.
    std::int32_t program = -1;
    {
        std::lock_guard<std::mutex> lock(uiMutex_);
        absorbLearned();
        // Gives tables another chance that an earlier publish() had to keep because a reader was
        // counted.
        reclaim();
        program = storedProgram_.exchange(-1, std::memory_order_acq_rel);
        if (program >= 0) {
            // The deadline is stored before the flag, so the audio thread never sees the flag
            // together with an old deadline.
            suspendedUntil_.store(now() + kSuspendMilliseconds, std::memory_order_release);
            suspended_.store(true, std::memory_order_release);
        }
    }
    if (program >= 0)
        emit programChange(program);
}

// Call with uiMutex_ held and hand the result to publish(). A completed learn is filed first, so
// that the edit applies to it too.
InstanceAssignments::Table* InstanceAssignments::editableCopy()
{
    absorbLearned();
    Table* current = table_.load();
    return current ? current->clone() : new Table;
}

// Takes ownership of the table and needs uiMutex_ held, as retired_ has no other protection. The
// old table is not deleted outright because the audio thread may still be walking it.
void InstanceAssignments::publish(Table* table)
{
    Table* old = table_.exchange(table);
    if (old)
        retired_.push_back(old);
    reclaim();
}

void InstanceAssignments::reclaim()
{
    if (retired_.empty())
        return;
    // A reader that could still hold a retired table has not left yet; readers that come
    // later load the table in force.
    if (readers_.load() != 0)
        return;
    for (Table* t : retired_)
        delete t;
    retired_.clear();
}

void InstanceAssignments::absorbLearned()
{
    Learned* l = learned_.load(std::memory_order_acquire);
    if (!l)
        return;
    Table* current = table_.load();
    Table* next = current ? current->clone() : new Table;
    CKestrineAssignment* a = l->assignment;
    // The parameter's other assignments go before the learned one is linked in; the other way
    // round it would be removed with them.
    if (l->exclusive)
        next->removeParameter(a->dsp, a->parameterIndex());
    a->nextBySource = next->lists[l->slot];
    next->lists[l->slot] = a;
    publish(next);
    // Cleared only after the table is in force. Until then controlChange() applies the assignment
    // from the record; from here on the audio thread may fill the record again.
    learned_.store(nullptr, std::memory_order_release);
}

bool InstanceAssignments::validateTarget(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex,
                                         std::int32_t& flatIndex) const
{
    // Accepts only a zqDSP, the same condition that parseAssignments sets for the nodes it reads.
    if (!dsp || !dynamic_cast<zqDSP*>(dsp))
        return false;
    if (parameterIndex < 0 || parameterIndex >= dsp->getParameterCount(true))
        return false;
    // A negative flat index is a valid choice and becomes -1: the assignment then sets its DSP
    // directly.
    if (flatIndex < 0) {
        flatIndex = -1;
        return true;
    }
    // A flat index must name this very parameter in the Router; one that does not (a
    // stale layout) is replaced by the Router's, or by none.
    flatIndex = router_ ? router_->flatIndex(dsp, parameterIndex) : -1;
    return true;
}

bool InstanceAssignments::addAssignment(int slot, CKestrineAssignment* assignment)
{
    if (!assignment)
        return false;
    // Ownership passes to this method whatever the outcome, so a refused assignment is deleted on
    // return.
    std::unique_ptr<CKestrineAssignment> owned(assignment);
    if (slot < 0 || slot >= kSlotCount || std::isnan(assignment->min) || std::isnan(assignment->max))
        return false;
    std::int32_t flat = assignment->flatIndex;
    if (!validateTarget(assignment->dsp, assignment->parameterIndex(), flat))
        return false;
    assignment->flatIndex = flat;
    assignment->min = limitUnit(assignment->min);
    assignment->max = limitUnit(assignment->max);
    std::lock_guard<std::mutex> lock(uiMutex_);
    Table* next = editableCopy();
    // Added at the end of its slot, whereas a learned assignment goes to the front.
    next->append(slot, owned.release());
    publish(next);
    return true;
}

void InstanceAssignments::learn(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, std::int32_t flatIndex,
                                bool exclusive)
{
    std::int32_t flat = flatIndex;
    if (!validateTarget(dsp, parameterIndex, flat))
        return;
    std::lock_guard<std::mutex> lock(uiMutex_);
    absorbLearned();
    // Stored before the assignment, because the audio thread reads the flag after taking the
    // pending pointer.
    exclusiveLearn_.store(exclusive, std::memory_order_release);
    // A learn still waiting is replaced. The exchange returns it only if the audio thread has not
    // taken it, so it can be deleted here.
    delete pendingLearn_.exchange(new CKestrineAssignment(dsp, parameterIndex, flat), std::memory_order_acq_rel);
}

bool InstanceAssignments::isLearnPending() const
{
    return pendingLearn_.load(std::memory_order_acquire) != nullptr;
}

// Removes the parameter from all slots, including a learn that was completed but not filed. One
// still waiting for its controller is not in the table and stays pending.
void InstanceAssignments::forget(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex)
{
    std::lock_guard<std::mutex> lock(uiMutex_);
    Table* next = editableCopy();
    next->removeParameter(dsp, parameterIndex);
    publish(next);
}

namespace {

// Runs over all slots, as one parameter may be assigned to several controllers. It changes
// assignments in place, so it is given only tables not yet published.
template <class Edit>
void editParameterAssignments(CKestrineAssignment* const (&lists)[InstanceAssignments::kSlotCount],
                              zelPlugin::IDSPInterface* dsp, std::int32_t index, Edit edit)
{
    for (CKestrineAssignment* head : lists) {
        for (CKestrineAssignment* a = head; a; a = a->next()) {
            if (a->dsp == dsp && a->parameterIndex() == index)
                edit(*a);
        }
    }
}

} // namespace

void InstanceAssignments::setMin(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, float value)
{
    setRangeEnd(dsp, parameterIndex, value, false);
}

void InstanceAssignments::setMax(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, float value)
{
    setRangeEnd(dsp, parameterIndex, value, true);
}

void InstanceAssignments::setRangeEnd(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex, float value,
                                      bool isMax)
{
    if (std::isnan(value))
        return;
    // Min may end up above max; that is a valid, inverted range. The value goes to every
    // assignment of the parameter.
    const float v = limitUnit(value);
    std::lock_guard<std::mutex> lock(uiMutex_);
    Table* next = editableCopy();
    editParameterAssignments(next->lists, dsp, parameterIndex,
                             [&](CKestrineAssignment& a) { (isMax ? a.max : a.min) = v; });
    publish(next);
}

void InstanceAssignments::invertRange(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex)
{
    std::lock_guard<std::mutex> lock(uiMutex_);
    Table* next = editableCopy();
    // A range of 0.2 to 0.8 becomes 0.8 to 0.2, so the controller's top value then gives 0.2. A
    // second call restores it.
    editParameterAssignments(next->lists, dsp, parameterIndex, [](CKestrineAssignment& a) { std::swap(a.min, a.max); });
    publish(next);
}

void InstanceAssignments::learnKey(zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex)
{
    // The index is stored before the DSP, since a DSP that is not null is what arms key learn on
    // the audio thread. A null DSP disarms it.
    keyLearnIndex_.store(parameterIndex, std::memory_order_release);
    keyLearnDsp_.store(dsp, std::memory_order_release);
}

bool InstanceAssignments::isKeyLearnArmed() const
{
    return keyLearnDsp_.load(std::memory_order_acquire) != nullptr;
}

void InstanceAssignments::clearAssignments()
{
    std::lock_guard<std::mutex> lock(uiMutex_);
    // Files a completed learn into the table about to be replaced; left in the record, it would
    // reappear in the empty table at the next idle call.
    absorbLearned();
    publish(new Table);
}

std::vector<InstanceAssignments::Record> InstanceAssignments::records() const
{
    // Besides keeping out other edits, the lock keeps the table alive during the walk, since
    // tables are retired and deleted only under it.
    std::lock_guard<std::mutex> lock(uiMutex_);
    std::vector<Record> out;
    const Table* t = table_.load();
    const Learned* l = learned_.load(std::memory_order_acquire);
    const CKestrineAssignment* exclusive = l && l->exclusive ? l->assignment : nullptr;
    for (int s = 0; t && s < kSlotCount; ++s) {
        for (const CKestrineAssignment* a = t->lists[s]; a; a = a->next()) {
            if (!isShadowedBy(a, exclusive))
                out.push_back(Record{s, a->dsp, a->parameterIndex(), a->mode, a->min, a->max, a->flatIndex});
        }
    }
    // A learn completed but not yet filed counts as well (it goes to the front).
    if (l) {
        const CKestrineAssignment* a = l->assignment;
        Record r{l->slot, a->dsp, a->parameterIndex(), a->mode, a->min, a->max, a->flatIndex};
        // The first record whose slot is not lower marks the place: with slots 1, 7, 7, 10, a
        // learn for slot 7 goes before the first 7 and one for slot 8 before the 10. The result
        // matches what records() gives once the learn is filed.
        const auto at = std::find_if(out.begin(), out.end(), [&](const Record& x) { return x.slot >= l->slot; });
        out.insert(at, r);
    }
    return out;
}

std::vector<InstanceAssignments::Record> InstanceAssignments::recordsFor(zelPlugin::IDSPInterface* dsp,
                                                                         std::int32_t parameterIndex) const
{
    std::vector<Record> out;
    for (const Record& r : records()) {
        if (r.dsp == dsp && r.parameterIndex == parameterIndex)
            out.push_back(r);
    }
    return out;
}

int InstanceAssignments::assignmentCount() const
{
    return static_cast<int>(records().size());
}

// --- the assignment stream ---

bool InstanceAssignments::writeAssignments(QDataStream& stream, CKestrineDSPHolder* holder)
{
    std::lock_guard<std::mutex> lock(uiMutex_);
    absorbLearned();
    zel::INode* root = rootNode(holder);
    // Collected before writing, because the count stands ahead of the records in the stream.
    std::vector<const CKestrineAssignment*> all;
    std::vector<int> slotOf;
    const Table* t = table_.load();
    for (int s = 0; t && s < kSlotCount; ++s) {
        for (const CKestrineAssignment* a = t->lists[s]; a; a = a->next()) {
            all.push_back(a);
            slotOf.push_back(s);
        }
    }
    stream << static_cast<qint32>(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CKestrineAssignment* a = all[i];
        zel::INode* node = dynamic_cast<zel::INode*>(a->dsp);
        // Paths are built from the holder's DSP, so that a set can be resolved again under the
        // root of another instance.
        const std::string path = node ? zel::buildNodePath(root, node) : std::string();
        stream << static_cast<qint32>(slotOf[i]);
        writeStreamString(stream, QString::fromUtf8(path.data(), static_cast<int>(path.size())));
        stream << static_cast<qint32>(a->parameterIndex()) << static_cast<qint32>(a->mode) << a->min << a->max
               << static_cast<qint32>(a->flatIndex);
    }
    return true;
}

InstanceAssignments::Table* InstanceAssignments::parseAssignments(QDataStream& stream, CKestrineDSPHolder* holder,
                                                                   std::int32_t n) const
{
    // Builds the whole table or nothing: the first bad record returns null, and the unique_ptr
    // frees what was built so far.
    if (n < 0 || n > kMaxRecords)
        return nullptr;
    BoundedDataReader reader(stream);
    // Refuses a count that the remaining bytes cannot hold before any record is built: 10 records
    // need at least 280 bytes.
    if (reader.remaining() < static_cast<std::int64_t>(n) * kMinRecordBytes)
        return nullptr;
    zel::INode* root = rootNode(holder);
    std::unique_ptr<Table> table(new Table);
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t slot = 0, index = 0, mode = 0, flat = -1;
        float mn = 0.0f, mx = 1.0f;
        QString path;
        if (!reader.readInt32(slot) || !reader.readString(path, kMaxPathBytes) || !reader.readInt32(index) ||
            !reader.readInt32(mode) || !reader.readFloat(mn) || !reader.readFloat(mx) || !reader.readInt32(flat))
            return nullptr;
        // The unsigned comparison refuses negative slots as well, since -1 becomes 4294967295.
        if (static_cast<std::uint32_t>(slot) >= static_cast<std::uint32_t>(kSlotCount))
            return nullptr;
        zel::INode* node = zel::resolveNodePath(root, path.toUtf8().toStdString());
        zqDSP* dsp = dynamic_cast<zqDSP*>(node);
        if (!dsp || !isWithin(node, root))
            return nullptr;
        // Everything else is kept as read, so that a set written back is the set that
        // was loaded: parameters the DSP does not have, flat indices the Router does not
        // have and odd ranges only make the assignment's values go nowhere.
        auto* a = new CKestrineAssignment(dsp->asDSPInterface(), index, flat);
        a->mode = mode;
        a->min = mn;
        a->max = mx;
        table->append(slot, a);
    }
    return table.release();
}

bool InstanceAssignments::readAssignments(QDataStream& stream, CKestrineDSPHolder* holder, std::int32_t n)
{
    // Parsed before the lock is taken and before anything changes, so a stream that is refused
    // leaves the assignments in force as they were.
    std::unique_ptr<Table> table(parseAssignments(stream, holder, n));
    if (!table)
        return false;
    std::lock_guard<std::mutex> lock(uiMutex_);
    // The loaded set replaces the old one instead of joining it. A completed learn is filed first
    // so that it goes out with the old set and is not added to the new one later.
    absorbLearned();
    publish(table.release());
    return true;
}

bool InstanceAssignments::checkAssignments(QDataStream& stream, CKestrineDSPHolder* holder, std::int32_t n) const
{
    // Uses the same parser as readAssignments, so a stream passes the check exactly when it would
    // load; the table is then thrown away.
    std::unique_ptr<Table> table(parseAssignments(stream, holder, n));
    return table != nullptr;
}

QByteArray InstanceAssignments::toByteArray(CKestrineDSPHolder* holder)
{
    QByteArray bytes;
    // The bytes hold the count and the records, the form that fromByteArray reads and that a
    // 'midi' chunk carries as its last field before the tag.
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    writeAssignments(stream, holder);
    return bytes;
}

bool InstanceAssignments::fromByteArray(const QByteArray& bytes)
{
    QDataStreamQt43 stream(bytes);
    BoundedDataReader reader(stream);
    std::int32_t n = 0;
    if (!reader.readInt32(n) || n < 0 || n > kMaxRecords)
        return false;
    // Paths are resolved against the holder given at construction, while the chunk code passes its
    // own.
    return readAssignments(stream, holder_, n);
}
