#include "engine/modules/instruments/Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/modules/instruments/SampleFramesOf.h"
#include "engine/core/N4Patch.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterInfo s_contentRow = {195, "Content", kParameterKindText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr};

} // namespace

Sampler::Sampler(zqDSP* parent, zqStreamInfo* info) : OscillatorSynth(parent, info)
{
    for (auto& p : pending_)
        p.store(nullptr, std::memory_order_relaxed);
    if (patch)
        cache_ = patch->getContentCache();
    install(s_contentRow, info);
}

Sampler::~Sampler()
{
    freeAllVoices();
    giveBack(item_.exchange(nullptr));
    for (std::uint32_t i = pendingReleased_.load(); i != pendingHead_.load(); ++i)
        giveBack(pending_[i % kPendingCapacity].exchange(nullptr));
}

zqDSP* Sampler::create(zqDSP* parent, zqStreamInfo* info) { return new Sampler(parent, info); }

void Sampler::giveBack(N4ContentItem* item)
{
    if (!item)
        return;
    if (cache_)
        cache_->releaseQueue.push(item);
    else
        item->release();
}

int Sampler::pendingReleases() const
{
    return static_cast<int>(pendingHead_.load() - pendingReleased_.load());
}

bool Sampler::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kPatchSettingsCode)
        return OscillatorSynth::setData(code, data, size); // the patch's own settings
    if (code != kContentRow || !data || size <= 0)
        return false;
    const char* text = static_cast<const char*>(data);
    const std::size_t length = strnlen(text, static_cast<std::size_t>(size));
    if (length == 0)
        return false;
    const std::string wanted(text, length);
    if (!path_.empty() && wanted == path_)
        return true;
    if (!cache_)
        return false;
    // Room to park the item this load replaces (the audio thread has not caught up).
    if (pendingHead_.load() - pendingReleased_.load() >= static_cast<std::uint32_t>(kPendingCapacity))
        return false;
    cache_->rexRender = 0;
    N4ContentItem* loaded = cache_->load(wanted.c_str(), true, false);
    if (!loaded)
        return false; // the old item keeps playing; the path is kept for a retry
    if (!dynamic_cast<SampleMap*>(loaded)) {
        loaded->release(); // not something that has zones
        return false;
    }
    path_ = wanted;
    N4ContentItem* old = item_.exchange(loaded, std::memory_order_acq_rel);
    if (old) {
        const std::uint32_t head = pendingHead_.load();
        pending_[head % kPendingCapacity].store(old, std::memory_order_relaxed);
        pendingHead_.store(head + 1, std::memory_order_release);
    }
    notifyObservers(5, kContentRow, 0.0f);
    return true;
}

const void* Sampler::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kContentRow) {
        N4ContentItem* it = currentItem();
        if (it && it->path) {
            if (size)
                *size = static_cast<std::int32_t>(std::strlen(it->path)) + 1;
            return it->path;
        }
    }
    if (size)
        *size = 0;
    return nullptr;
}

void Sampler::startNote(const N4Event& event, bool glide)
{
    N4ContentItem* it = currentItem();
    if (!it)
        return;
    SamplerVoice* v = startOwnVoice<SamplerVoice>(event, glide);
    if (!v)
        return;
    v->item = it;
    const int key = static_cast<int>(event.data1) + event.transpose;
    const int lookupKey = std::min(127, std::max(0, key));
    auto* map = dynamic_cast<SampleMap*>(it);
    SampleZone* zone = map ? map->findZone(lookupKey, event.data2) : nullptr;
    Sample* s = zone ? zone->sample : nullptr;
    if (!s) {
        v->item = nullptr;
        return;
    }
    const int root = zone->rootKey > 0 ? zone->rootKey : 60;
    const float semitones = static_cast<float>(key - root) + event.pitchOffset + zone->tune;
    const SampleFrames frames = sampleFramesOf(*s);
    if (!v->osc.start(&frames, semitones, sampleRateInverse)) {
        v->item = nullptr;
        return;
    }
    v->filterLeft.reset();
    v->filterRight.reset();
    v->lastLeft = v->lastRight = 0.0f;
    v->zoneGain = std::isfinite(zone->gain) ? zone->gain : 1.0f;
    // The step above plays the key at its own pitch; what the synth's pitch adds to the
    // key (bend, glide, routes, the pitch rows) moves it at every control tick.
    v->pitchReference = std::exp(-v->targetPitch);
}

bool Sampler::renderVoice(SamplerVoice* v, float* left, float* right, std::int32_t frames)
{
    if (!v->item)
        return false;
    std::int32_t first = 0;
    if (v->delay > 0) {
        v->delay -= frames;
        if (v->delay >= 0)
            return true;
        first = frames + v->delay; // the frames the delay still covered
        v->delay = 0;
    }
    if (v->moduleSnapshot != changeCounter)
        v->updateModulation();
    float l = v->lastLeft, r = v->lastRight;
    for (std::int32_t i = first; i < frames; ++i) {
        if (--v->controlCountdown <= 0) {
            v->controlCountdown = v->blockSize;
            v->detune = detune;
            v->tick();
            v->osc.retune(v->pitch * v->pitchReference);
            v->filterLeft.design(v->cutoff, v->resonance);
            v->filterRight.design(v->cutoff, v->resonance);
        }
        float a, b;
        v->osc.next(a, b);
        l = v->filterLeft.process(a);
        r = v->filterRight.process(b);
        left[i] += l * v->zoneGain * v->leftGain;
        right[i] += r * v->zoneGain * v->rightGain;
        v->leftGain += v->leftIncrement;
        v->rightGain += v->rightIncrement;
    }
    v->lastLeft = l;
    v->lastRight = r;
    if (v->osc.silent() && std::fabs(l) + std::fabs(r) < 1e-6f)
        return false;
    v->priority = static_cast<float>(v->state) + v->ampEnvelopeOut * v->amplitude;
    return !v->finished();
}

void Sampler::releaseCheck()
{
    const std::uint32_t checked = pendingChecked_.load(std::memory_order_relaxed);
    if (checked == pendingHead_.load(std::memory_order_acquire))
        return;
    N4ContentItem* old = pending_[checked % kPendingCapacity].load(std::memory_order_relaxed);
    for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
        if (static_cast<SamplerVoice*>(v)->item == old)
            return; // still playing
    pendingChecked_.store(checked + 1, std::memory_order_release);
}

void Sampler::idle()
{
    const std::uint32_t checked = pendingChecked_.load(std::memory_order_acquire);
    for (std::uint32_t i = pendingReleased_.load(); i != checked; ++i) {
        giveBack(pending_[i % kPendingCapacity].exchange(nullptr));
        pendingReleased_.store(i + 1, std::memory_order_release);
    }
    OscillatorSynth::idle();
}

void Sampler::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                      std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    releaseCheck();
    N4Synth::process(inputs, outputs, frames, flags, offset);
    renderVoices<SamplerVoice>(outputs, frames, flags, offset,
                               [this](SamplerVoice* v, float* l, float* r, std::int32_t n) {
                                   return renderVoice(v, l, r, n);
                               });
}

} // namespace N4
} // namespace Zel
