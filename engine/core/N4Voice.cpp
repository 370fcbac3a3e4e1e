#include "engine/core/N4Voice.h"

#include "platform/zeroed_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/N4Patch.h"

namespace Zel {
namespace N4 {

namespace {
std::atomic<std::size_t> g_voiceSize{N4VoiceManager::kDefaultVoiceSize};
constexpr std::size_t kVoiceAlignment = 64;
} // namespace

// ---------------------------------------------------------------- N4Voice

float N4Voice::firstReportValue() const { return report[0]; }
float N4Voice::secondReportValue() const { return report[1]; }

// ---------------------------------------------------------------- N4VoiceManager

void N4VoiceManager::setVoiceSize(std::size_t bytes)
{
    g_voiceSize.store(std::max(bytes, sizeof(N4Voice)), std::memory_order_relaxed);
}

std::size_t N4VoiceManager::voiceSize() { return g_voiceSize.load(std::memory_order_relaxed); }

N4VoiceManager::N4VoiceManager()
{
    stride_ = (voiceSize() + kVoiceAlignment - 1) / kVoiceAlignment * kVoiceAlignment;
    // Zero pages supplied on first touch: a slot's pages beyond the voice it holds are
    // never used, so a pool sized for a large instrument costs little when it plays a
    // small one.
    storageBytes_ = stride_ * kVoiceCount;
    storage_ = static_cast<unsigned char*>(plat::allocateZeroedPages(storageBytes_));
    if (!storage_)
        throw std::bad_alloc();
    for (int i = 0; i < kVoiceCount; ++i) {
        N4Voice* voice = ::new (static_cast<void*>(storage_ + stride_ * static_cast<std::size_t>(i))) N4Voice();
        voice->slot = i;
        voice->capacity_ = stride_;
        slots_[i].voice = voice;
        slots_[i].next = i + 1 < kVoiceCount ? &slots_[i + 1] : nullptr;
    }
    freeHead_ = &slots_[0];
}

N4VoiceManager::~N4VoiceManager()
{
    // Voice types are trivially destructible: the storage goes as a whole.
    plat::freeZeroedPages(storage_, storageBytes_);
    storage_ = nullptr;
}

void N4VoiceManager::unlinkActive(Slot* s)
{
    if (s->previous)
        s->previous->next = s->next;
    else
        activeHead_ = s->next;
    if (s->next)
        s->next->previous = s->previous;
    s->next = s->previous = nullptr;
}

void N4VoiceManager::pushActive(Slot* s)
{
    s->previous = nullptr;
    s->next = activeHead_;
    if (activeHead_)
        activeHead_->previous = s;
    activeHead_ = s;
}

void N4VoiceManager::freeVoice(N4Voice* voice)
{
    if (!voice || voice->slot < 0 || voice->slot >= kVoiceCount)
        return;
    Slot* s = &slots_[voice->slot];
    if (!s->previous && activeHead_ != s)
        return; // not on the active list: already free
    voice->owner = nullptr;
    s->user = nullptr;
    --activeCount_;
    unlinkActive(s);
    s->next = freeHead_;
    freeHead_ = s;
}

N4Voice* N4VoiceManager::takeFreeVoice(N4VoiceUser* user)
{
    Slot* s = freeHead_;
    if (!s)
        return nullptr;
    freeHead_ = s->next;
    ++activeCount_;
    pushActive(s);
    s->user = user;
    s->voice->owner = user;
    s->voice->priority = kN4FreshVoicePriority;
    return s->voice;
}

N4Voice* N4VoiceManager::lowestPriorityVoice() const
{
    const Slot* best = nullptr;
    for (const Slot* s = activeHead_; s; s = s->next)
        if (!best || s->voice->priority < best->voice->priority)
            best = s;
    return best ? best->voice : nullptr;
}

N4Voice* N4VoiceManager::stealVoice(N4VoiceUser* user)
{
    N4Voice* voice = lowestPriorityVoice();
    if (!voice)
        return nullptr;
    Slot* s = &slots_[voice->slot];
    if (s->user)
        s->user->removeVoice(voice);
    s->user = user;
    voice->owner = user;
    voice->priority = kN4FreshVoicePriority;
    return voice;
}

void N4VoiceManager::governCpu(bool overloaded, bool soft, int /*frames*/)
{
    if (!overloaded) {
        cpuCap = kVoiceCount;
    } else if (activeCount_ <= 16) {
        cpuCap = 16;
    } else {
        N4Voice* voice = lowestPriorityVoice();
        N4VoiceUser* user = voice ? slots_[voice->slot].user : nullptr;
        if (voice && user) {
            if (soft) {
                user->releaseVoice(voice, nullptr);
            } else {
                user->removeVoice(voice);
                freeVoice(voice);
            }
        }
        cpuCap = activeCount_;
    }
    effectiveCap = std::min(polyphonyCap, cpuCap);
}

void N4VoiceManager::stopAllVoices()
{
    while (Slot* s = activeHead_) {
        N4Voice* voice = s->voice;
        if (s->user)
            s->user->removeVoice(voice);
        freeVoice(voice);
    }
}

// ---------------------------------------------------------------- N4VoiceUser

N4VoiceUser::~N4VoiceUser() { freeAllVoices(); }

void N4VoiceUser::init(N4Patch* patch)
{
    voicePatch = patch;
    voiceManager = patch ? patch->voiceManager : nullptr;
    voiceCount = 0;
    voiceList = nullptr;
}

bool N4VoiceUser::unlinkOwnVoice(N4Voice* voice)
{
    for (N4Voice** link = &voiceList; *link; link = &(*link)->nextOfOwner) {
        if (*link == voice) {
            *link = voice->nextOfOwner;
            voice->nextOfOwner = nullptr;
            return true;
        }
    }
    return false;
}

void N4VoiceUser::unlinkPatchVoice(N4Voice* voice)
{
    if (!voicePatch)
        return;
    for (N4Voice** link = &voicePatch->voiceList; *link; link = &(*link)->nextOfPatch) {
        if (*link == voice) {
            *link = voice->nextOfPatch;
            voice->nextOfPatch = nullptr;
            --voicePatch->voiceCount;
            return;
        }
    }
}

N4Voice* N4VoiceUser::removeVoice(N4Voice* voice)
{
    if (!voice || !unlinkOwnVoice(voice))
        return nullptr;
    unlinkPatchVoice(voice);
    --voiceCount;
    return voice;
}

void N4VoiceUser::releaseVoice(N4Voice* voice, float* report)
{
    if (!voice)
        return;
    if (report) {
        report[0] = voice->firstReportValue();
        report[1] = voice->secondReportValue();
    }
    if (unlinkOwnVoice(voice))
        freeVoice(voice);
}

void N4VoiceUser::freeVoice(N4Voice* voice)
{
    if (!voice)
        return;
    unlinkPatchVoice(voice);
    if (voiceManager)
        voiceManager->freeVoice(voice);
    --voiceCount;
}

void N4VoiceUser::freeAllVoices()
{
    while (N4Voice* voice = voiceList) {
        voiceList = voice->nextOfOwner;
        voice->nextOfOwner = nullptr;
        freeVoice(voice);
    }
}

N4Voice* N4VoiceUser::allocateVoice(int muteGroup, float* report)
{
    if (!voiceManager)
        return nullptr;
    N4VoiceManager& pool = *voiceManager;

    // 1. own cap: the newest voice unless an older sounding one is as quiet or quieter
    ++voiceCount;
    if (maxVoiceCount != 0 && voiceCount > maxVoiceCount && voiceList) {
        N4Voice* victim = voiceList;
        for (N4Voice* v = voiceList->nextOfOwner; v; v = v->nextOfOwner)
            if (v->priority <= victim->priority && v->state > 0)
                victim = v;
        releaseVoice(victim, report);
    }

    // 2./3. a free slot while the pool is below its cap, else the quietest active voice
    N4Voice* voice = pool.activeCount() < pool.effectiveCap ? pool.takeFreeVoice(this) : nullptr;
    if (!voice)
        voice = pool.stealVoice(this);
    if (!voice) {
        --voiceCount;
        return nullptr;
    }

    // 4. own list
    voice->nextOfOwner = voiceList;
    voiceList = voice;
    voice->state = 4;

    N4Patch* patch = voicePatch;
    // 5. mute group: keep the group's n - 1 newest older voices besides the new one
    if (muteGroup != 0 && patch) {
        int n = (muteGroup > 0 && muteGroup < N4Patch::kMuteGroups) ? patch->muteGroupPoly[muteGroup] : 1;
        for (N4Voice* v = patch->voiceList; v;) {
            N4Voice* next = v->nextOfPatch;
            if (v->muteGroup == muteGroup && v->priority < kN4FreshVoicePriority) {
                --n;
                if (n <= 0 && v->owner)
                    v->owner->releaseVoice(v, nullptr);
            }
            v = next;
        }
    }
    // 6.
    voice->muteGroup = muteGroup;

    if (patch) {
        // 7. patch cap: older voices weigh more the newer they are (1.0, 0.9, 0.81, ...)
        ++patch->voiceCount;
        if (patch->maxPolyphony != 0 && patch->voiceCount > patch->maxPolyphony && patch->voiceList) {
            N4Voice* victim = patch->voiceList;
            float best = victim->priority;
            float w = 1.0f;
            for (N4Voice* v = victim->nextOfPatch; v; v = v->nextOfPatch) {
                const float score = v->priority + w;
                if (score <= best && v->state > 0) {
                    best = score;
                    victim = v;
                }
                w *= 0.9f;
            }
            if (victim->owner)
                victim->owner->releaseVoice(victim, nullptr);
        }
        // 8.
        voice->nextOfPatch = patch->voiceList;
        patch->voiceList = voice;
        voice->priorityClass = static_cast<float>(patch->voicePriority + stamp);
    } else {
        voice->nextOfPatch = nullptr;
        voice->priorityClass = static_cast<float>(1 + stamp);
    }
    return voice;
}

void N4VoiceUser::setMaxVoices(int n) { maxVoiceCount = n; }
void N4VoiceUser::setStampOffset(int n) { stamp = n; }

// ---------------------------------------------------------------- HeldNoteStack

void HeldNoteStack::remove(int note)
{
    int out = 0;
    for (int i = 0; i < count; ++i)
        if (entries[i].data1 != note)
            entries[out++] = entries[i];
    count = out;
}

bool HeldNoteStack::push(const N4Event& event)
{
    remove(event.data1);
    if (count >= kCapacity) {
        for (int i = 1; i < count; ++i)
            entries[i - 1] = entries[i];
        --count;
    }
    const int n = count;
    entries[count++] = event;
    switch (mode) {
    case kFirst:
        return n == 0;
    case kLowest:
        for (int i = 0; i < n; ++i)
            if (entries[i].data1 < event.data1)
                return false;
        return true;
    case kHighest:
        for (int i = 0; i < n; ++i)
            if (entries[i].data1 > event.data1)
                return false;
        return true;
    default:
        return true;
    }
}

const N4Event* HeldNoteStack::pop(int note)
{
    remove(note);
    if (count == 0)
        return nullptr;
    int pick = count - 1;
    switch (mode) {
    case kFirst:
        pick = 0;
        break;
    case kLowest:
        pick = 0;
        for (int i = 1; i < count; ++i)
            if (entries[i].data1 < entries[pick].data1)
                pick = i;
        break;
    case kHighest:
        pick = 0;
        for (int i = 1; i < count; ++i)
            if (entries[i].data1 > entries[pick].data1)
                pick = i;
        break;
    default:
        break;
    }
    return &entries[pick];
}

} // namespace N4
} // namespace Zel
