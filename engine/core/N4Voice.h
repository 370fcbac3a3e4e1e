#pragma once
// Voices of the engine. Every note-playing module takes its voices from one pool per
// engine instance: N4VoiceManager preallocates 1024 voice objects of one process-wide
// size and hands them out through the N4VoiceUser mix-in that each such module carries.
// The pair picks the voice to give up when a module, its patch or the whole pool is full
// (lowest priority first), enforces mute groups and the patch's polyphony, and lets the
// CPU-load governor shed voices. HeldNoteStack is the small held-note memory of mono
// modules.
//
// A module:
//   class MySynth : public zqDSP, public N4VoiceUser { ... };
//   MySynth::MySynth(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
//   {   // bind to the owning patch and its voice manager
//       std::int32_t size = 0;
//       const void* p = parent ? parent->getData('N4pp', &size) : nullptr;
//       if (p && size == 8) init(static_cast<N4Patch*>(const_cast<void*>(p)));
//   }
//   // note on (audio thread):
//   if (N4Voice* slot = allocateVoice(0, nullptr))
//       if (MyVoice* v = slot->become<MyVoice>()) v->start(...);
//   // a voice that fell silent: unlink it from voiceList, then freeVoice(v).
//
// The product sets the voice size (N4VoiceManager::setVoiceSize) before the first
// engine instance is built; a voice type must fit in it (become() answers null if not).
//
// Threads: everything runs on the audio thread, inside patch processing and the
// governor; nothing is locked. setVoiceSize runs once at start-up.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/core/N4Event.h"

namespace Zel {
namespace N4 {

class N4Patch;
class N4VoiceUser;
class N4VoiceManager;

// The priority a voice carries from the moment it is handed out until its module lowers
// it (voices handed out in the current block).
constexpr float kN4FreshVoicePriority = 999999.9f;

// Base of every voice object. The module's own voice data follows these fields in the
// same pool slot.
class N4Voice {
public:
    N4Voice() = default;
    N4Voice(const N4Voice&) = default;
    N4Voice& operator=(const N4Voice&) = default;

    // The two report values (what a module hands back when it gives up a voice under its
    // own cap).
    virtual float firstReportValue() const;
    virtual float secondReportValue() const;

    std::int32_t note = 0;         // the module's note number
    std::int32_t state = 0;        // 4 when handed out; <= 0: already ending
    float priority = 0.0f;         // lowest is stolen first
    float priorityClass = 0.0f;    // patch priority + the module's stamp offset ("stamp")
    N4Voice* nextOfOwner = nullptr; // next voice of the same user
    N4Voice* nextOfPatch = nullptr; // next voice of the same patch
    N4VoiceUser* owner = nullptr;  // none while free
    std::int32_t slot = 0;         // 0..1023, fixed
    float report[2] = {0.0f, 0.0f};
    std::int32_t muteGroup = 0;    // 0 = none

    // Turns this pool slot into a voice of type T (derived from N4Voice, trivially
    // destructible), keeping the bookkeeping fields above; T's own fields are
    // value-initialised. Null when T does not fit in the pool's voice size.
    template <class T> T* become();

    // Bytes available per voice object in the pool this voice belongs to.
    std::size_t capacity() const { return capacity_; }

private:
    friend class N4VoiceManager;
    std::size_t capacity_ = sizeof(N4Voice);
};

// The pool of one engine instance.
class N4VoiceManager {
public:
    static constexpr int kVoiceCount = 1024;
    static constexpr std::size_t kDefaultVoiceSize = 2048;

    // Process-wide size of every voice object; takes effect for managers built later.
    // Values below sizeof(N4Voice) are raised to it.
    static void setVoiceSize(std::size_t bytes);
    static std::size_t voiceSize();

    struct Slot {
        N4Voice* voice = nullptr;
        N4VoiceUser* user = nullptr;
        Slot* next = nullptr;
        Slot* previous = nullptr;
    };

    N4VoiceManager();
    virtual ~N4VoiceManager();
    N4VoiceManager(const N4VoiceManager&) = delete;
    N4VoiceManager& operator=(const N4VoiceManager&) = delete;

    // Gives a voice's slot back: no owner, off the active list, onto the free list.
    void freeVoice(N4Voice* voice);
    // The governor's step (overloaded: the last block ran over budget; soft: within the
    // hard limit, so the voice is released rather than cut). frames is not used.
    void governCpu(bool overloaded, bool soft, int frames);
    // Cuts every active voice at once (removed from its user and freed).
    void stopAllVoices();

    // Pool access for N4VoiceUser (audio thread).
    // Takes the free-list head for user (caller checked activeCount < effectiveCap).
    N4Voice* takeFreeVoice(N4VoiceUser* user);
    // Takes the active voice of strictly lowest priority (newest of equals) away from its
    // owner and gives it to user; null when nothing is active.
    N4Voice* stealVoice(N4VoiceUser* user);
    // The active voice of strictly lowest priority, newest of equals; null when none.
    N4Voice* lowestPriorityVoice() const;

    // Read access.
    N4Voice* voiceAt(int slotIndex) const
    {
        return (slotIndex >= 0 && slotIndex < kVoiceCount) ? slots_[slotIndex].voice : nullptr;
    }
    const Slot* activeList() const { return activeHead_; }
    int activeCount() const { return activeCount_; }
    std::size_t voiceStride() const { return stride_; }
    std::size_t memoryFootprint() const { return sizeof(*this) + stride_ * kVoiceCount; }

    // Caps: effectiveCap = min(polyphonyCap, cpuCap). Written by the engine instance
    // (MaxPolyphony) and the governor.
    int effectiveCap = kVoiceCount;
    int polyphonyCap = kVoiceCount;
    int cpuCap = kVoiceCount;

private:
    void unlinkActive(Slot* slot);
    void pushActive(Slot* slot);

    Slot slots_[kVoiceCount];
    Slot* freeHead_ = nullptr;
    Slot* activeHead_ = nullptr;
    int activeCount_ = 0;
    unsigned char* storage_ = nullptr;
    std::size_t storageBytes_ = 0;
    std::size_t stride_ = 0;
};

// Mix-in of every note-playing module.
class N4VoiceUser {
public:
    N4VoiceUser() = default;
    N4VoiceUser(const N4VoiceUser&) = delete;
    N4VoiceUser& operator=(const N4VoiceUser&) = delete;

    // Takes a voice out of the patch list and the own list without giving its slot back;
    // null when the voice is not in the own list.
    virtual N4Voice* removeVoice(N4Voice* voice);
    // Gives a voice up. Base: copies its report values into report (when given), takes
    // it off the own list and frees it. Modules replace this with a fast release.
    virtual void releaseVoice(N4Voice* voice, float* report);
    // Frees every voice still in the own list.
    virtual ~N4VoiceUser();
    // Binds the user to a patch and its voice manager; own list empty.
    virtual void init(N4Patch* patch);
    // Frees every own voice at once (no release phase).
    virtual void freeAllVoices();
    // Hands out a voice (state 4, priority 999999.9), applying the own cap, the pool
    // (stealing when full), the mute group and the patch cap. report receives the report
    // values of a voice given up under the own cap. Null only when the user is not bound.
    virtual N4Voice* allocateVoice(int muteGroup, float* report);
    // Takes a voice (already off the own list) out of the patch list and frees its slot.
    virtual void freeVoice(N4Voice* voice);
    virtual void setMaxVoices(int n);
    virtual void setStampOffset(int n);

    // Takes a voice off the own list (no count change); false when it is not there.
    bool unlinkOwnVoice(N4Voice* voice);

    N4Patch* getVoicePatch() const { return voicePatch; }
    N4VoiceManager* getVoiceManager() const { return voiceManager; }
    N4Voice* ownVoices() const { return voiceList; }
    int ownVoiceCount() const { return voiceCount; }
    int maxVoices() const { return maxVoiceCount; }
    int stampOffset() const { return stamp; }

protected:
    N4Patch* voicePatch = nullptr;
    N4VoiceManager* voiceManager = nullptr;
    N4Voice* voiceList = nullptr; // newest first
    int voiceCount = 0;
    int maxVoiceCount = 0;        // own cap, 0 = none
    int stamp = 0;                // stamp offset

private:
    void unlinkPatchVoice(N4Voice* voice);
};

// Held-note memory of mono modules: up to 16 note events, entry 0 the oldest.
class HeldNoteStack {
public:
    enum Mode : int { kLast = 0, kFirst = 1, kLowest = 2, kHighest = 3 };
    static constexpr int kCapacity = 16;

    // Whether the pushed note should sound now.
    bool push(const N4Event& event);
    // The event that should sound after note was released, or null.
    const N4Event* pop(int note);
    // Deletes every entry of note, keeping the order.
    void remove(int note);
    void clear() { count = 0; }

    int mode = kLast;
    N4Event entries[kCapacity];
    int count = 0;
};

template <class T> T* N4Voice::become()
{
    static_assert(std::is_base_of<N4Voice, T>::value, "voice types derive from N4Voice");
    static_assert(std::is_trivially_destructible<T>::value, "pool slots are reused without destruction");
    if (sizeof(T) > capacity_)
        return nullptr;
    const N4Voice keep(*this);
    void* place = static_cast<void*>(this);
    T* voice = ::new (place) T();
    static_cast<N4Voice&>(*voice) = keep;
    return voice;
}

} // namespace N4
} // namespace Zel
