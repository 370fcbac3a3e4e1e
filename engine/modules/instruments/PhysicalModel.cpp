#include "engine/modules/instruments/PhysicalModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/modules/instruments/SampleFramesOf.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4Patch.h"
#include "engine/core/RateScaledFactor.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypePercent s_percent("%.0f", "%");

const zqParameterInfo s_params[PhysicalModel::kParamCount] = {
    {0, "Formant", 0, 0.5f, "Formant", &s_percent, nullptr, 0, nullptr},
    {1, "Damping", 0, 0.95f, "Damping", &s_percent, nullptr, 0, nullptr},
    {2, "Inharmonic", 0, 0.0f, "Inharmonic", &s_percent, nullptr, 0, nullptr},
    {3, "Content", kParameterKindText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

constexpr float kPi = 3.14159265f;
constexpr float kNoiseScale = 32769.0f / 1073741824.0f; // 32769 x 2^-30
// The string's frequency stays below the Nyquist frequency (cycles per sample).
constexpr float kHighestFrequency = 0.49f;
// The allpass stays inside the unit circle: short lines at low damping ask for more.
constexpr float kHighestAllpassCoefficient = 0.99f;
// The loop's DC blocker: a one-pole high-pass at 2 Hz, so no offset circulates. Its phase
// lead (5 cents at 110 Hz, 17 at 33 Hz) is taken from the allpass's share of the loop.
constexpr float kDcBlockHz = 2.0f;
// The loop's level is held within +-32: a plucked string stays far below (about 8 at
// its loudest), but a long excitation at one of the string's harmonics with little
// damping would feed it without end.
constexpr float kLoopLimit = 32.0f;

// Phase delay in samples at w (radians per sample) of the one-pole y = (1 - b) x + b y',
// and of the high-pass z = y - d', d = d' + c z (a lead: below 0).
double lowpassDelay(double b, double w)
{
    return std::atan2(b * std::sin(w), 1.0 - b * std::cos(w)) / w;
}

double dcBlockerDelay(double c, double w)
{
    const double p = 1.0 - c;
    return -(0.5 * (3.14159265358979323846 - w) - std::atan2(p * std::sin(w), 1.0 - p * std::cos(w))) / w;
}

} // namespace

// --- RealtimeBufferCache ---

RealtimeBufferCache::~RealtimeBufferCache() { freeAll(); }

void RealtimeBufferCache::freeAll()
{
    // The owned list holds every buffer, those on a waiting hand-over list too.
    handOver_.store(nullptr, std::memory_order_release);
    for (Buffer* b = owned_; b;) {
        Buffer* next = b->nextOwned;
        delete[] b->data;
        delete b;
        b = next;
    }
    owned_ = nullptr;
    free_ = nullptr;
    freeCount_.store(0, std::memory_order_relaxed);
    made_.store(0, std::memory_order_relaxed);
}

void RealtimeBufferCache::setup(std::int32_t length, std::int32_t target)
{
    if (length != length_) {
        freeAll();
        length_ = length;
    }
    target_.store(target, std::memory_order_relaxed);
    if (length_ > 0)
        refill();
    // Every owned buffer is free again (no voice holds one now).
    handOver_.store(nullptr, std::memory_order_release); // the owned list holds them
    free_ = nullptr;
    std::int32_t n = 0;
    for (Buffer* b = owned_; b; b = b->nextOwned) {
        b->nextFree = free_;
        free_ = b;
        ++n;
    }
    freeCount_.store(n, std::memory_order_relaxed);
}

std::int32_t RealtimeBufferCache::refill()
{
    if (handOver_.load(std::memory_order_acquire) || length_ == 0)
        return 0;
    const std::int32_t made = made_.load(std::memory_order_relaxed);
    const std::int32_t target = target_.load(std::memory_order_relaxed);
    if (made >= target + kSpare)
        return 0;
    const std::int32_t count = target - made;
    if (count <= 0)
        return 0;
    Buffer* list = nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        auto* b = new Buffer;
        b->length = length_;
        b->data = new float[static_cast<std::size_t>(length_)]();
        b->nextOwned = owned_;
        owned_ = b;
        b->nextFree = list;
        list = b;
    }
    made_.fetch_add(count, std::memory_order_relaxed);
    freeCount_.fetch_add(count, std::memory_order_relaxed);
    handOver_.store(list, std::memory_order_release);
    N4DebugPrint(1, "RealtimeBufferCache assigned %d new buffers", count);
    return count;
}

RealtimeBufferCache::Buffer* RealtimeBufferCache::take()
{
    if (freeCount_.load(std::memory_order_relaxed) < kSpare)
        target_.fetch_add(1, std::memory_order_relaxed);
    if (!free_ && handOver_.load(std::memory_order_acquire))
        free_ = handOver_.exchange(nullptr, std::memory_order_acq_rel);
    Buffer* b = free_;
    if (!b)
        return nullptr;
    free_ = b->nextFree;
    b->nextFree = nullptr;
    freeCount_.fetch_sub(1, std::memory_order_relaxed);
    std::memset(b->data, 0, sizeof(float) * static_cast<std::size_t>(b->length));
    return b;
}

void RealtimeBufferCache::giveBack(Buffer* buffer)
{
    if (!buffer)
        return;
    buffer->nextFree = free_;
    free_ = buffer;
    freeCount_.fetch_add(1, std::memory_order_relaxed);
}

// --- PhysicalModel ---

const zqParameterInfo* PhysicalModel::parameterTable() { return s_params; }

PhysicalModel::PhysicalModel(zqDSP* parent, zqStreamInfo* info) : PoolInstrument(parent, info)
{
    if (voicePatch)
        cache_ = voicePatch->getContentCache();
    setParameterTable(s_params, kPublished, kParamCount);
    prepare(info);
}

PhysicalModel::~PhysicalModel()
{
    freeAllVoices();
    retired_.releaseAll();
    if (N4ContentItem* it = item_.exchange(nullptr))
        it->release();
}

zqDSP* PhysicalModel::create(zqDSP* parent, zqStreamInfo* info) { return new PhysicalModel(parent, info); }

bool PhysicalModel::prepare(zqStreamInfo* info)
{
    freeAllVoices();
    if (info)
        zqDSP::prepare(info);
    const float rate = sampleRate();
    pool_.setup(static_cast<std::int32_t>(rate * 0.05f), 8);
    sampleRateInverse_ = 1.0f / rate;
    return PoolInstrument::prepare(nullptr);
}

void PhysicalModel::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    if (index < kPublished) {
        const float x = zqParameterType::sanitize(value);
        zqDSP::setParameter(index, x);
        if (index == kFormant)
            formant_.store(x * 48.0f - 24.0f, std::memory_order_relaxed);
        else if (index == kDamping)
            damping_.store(x * 0.9f + 0.1f, std::memory_order_relaxed);
        else
            inharmonic_.store(x * 0.5f, std::memory_order_relaxed);
    }
    counter_.fetch_add(1, std::memory_order_acq_rel);
}

bool PhysicalModel::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kContent)
        return false;
    N4ContentItem* loaded = nullptr;
    if (data && size > 0 && cache_) {
        const char* text = static_cast<const char*>(data);
        const std::string path(text, strnlen(text, static_cast<std::size_t>(size)));
        if (!path.empty())
            loaded = cache_->load(path.c_str(), true, false);
        if (loaded && !dynamic_cast<SampleMap*>(loaded)) {
            loaded->release(); // nothing with zones to excite the string
            loaded = nullptr;
        }
    }
    // The item first, then the generation: a voice that reads the new generation also
    // reads the new item (noteOn reads them the other way round).
    N4ContentItem* old = item_.exchange(loaded, std::memory_order_acq_rel);
    const std::int32_t generation = generation_.fetch_add(1, std::memory_order_acq_rel);
    retired_.retire(old, generation);
    setParameter(kContent, 0.0f); // counts the change
    notifyObservers(5, kContent, 0.0f);
    return true;
}

const void* PhysicalModel::getData(std::int32_t code, std::int32_t* size)
{
    N4ContentItem* it = currentItem();
    if (code == kContent && it && it->path) {
        if (size)
            *size = static_cast<std::int32_t>(std::strlen(it->path)) + 1;
        return it->path;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void PhysicalModel::idle()
{
    zqDSP::idle();
    pool_.refill();
    retired_.releaseDue();
}

void PhysicalModel::releaseVoice(N4Voice* voice, float*)
{
    if (!voice)
        return;
    auto* v = static_cast<PhysicalModelVoice*>(voice);
    v->note = 0;
    v->decay = rateScaledFactor(0.99f, sampleRate());
}

N4Voice* PhysicalModel::removeVoice(N4Voice* voice)
{
    N4Voice* removed = N4VoiceUser::removeVoice(voice);
    if (removed) {
        auto* v = static_cast<PhysicalModelVoice*>(removed);
        pool_.giveBack(v->buffer);
        v->buffer = nullptr;
    }
    return removed;
}

bool PhysicalModel::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    if ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 > 0) {
        noteOn(event->data1, event->data2);
        return true;
    }
    if (kind == kN4NoteOff || ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 == 0)) {
        noteOff(event->data1,
                rateScaledFactor(kind == kN4NoteOff && event->data2 == 0x80 ? 0.99f : 0.999f, sampleRate()));
        return true;
    }
    // All Sound Off fades every note as fast as a note-off of velocity 0x80, All Notes Off
    // releases them as a note-off does.
    if (kind == kN4ControlChange && (event->data1 == 120 || event->data1 == 123)) {
        noteOff(-1, rateScaledFactor(event->data1 == 120 ? 0.99f : 0.999f, sampleRate()));
        return true;
    }
    return false;
}

void PhysicalModel::noteOff(int key, float decay)
{
    for (N4Voice* n = voiceList; n; n = n->nextOfOwner) {
        auto* v = static_cast<PhysicalModelVoice*>(n);
        if (key < 0) { // a fade already faster is kept
            v->note = 0;
            v->decay = std::min(v->decay, decay);
        } else if (v->note == key) {
            v->note = 0;
            v->decay = decay;
        }
    }
}

void PhysicalModel::noteOn(int key, int velocity)
{
    const std::int32_t generation = generation_.load(std::memory_order_acquire);
    N4ContentItem* it = currentItem();
    auto* map = it ? dynamic_cast<SampleMap*>(it) : nullptr;
    SampleZone* zone = map ? map->findZone(key, velocity) : nullptr;
    Sample* s = zone ? zone->sample : nullptr;
    if (!s)
        return;
    PhysicalModelVoice* v = takeVoice<PhysicalModelVoice>();
    if (!v)
        return;
    v->note = key;
    v->seenCounter = counter_.load(std::memory_order_acquire) - 1;
    v->buffer = nullptr;
    v->writeIndex = v->readIndex = 0;
    v->gate = 0.0f;
    v->allpassIn = v->allpassOut = v->lowpassMemory = v->dcMemory = 0.0f;
    v->noiseScale = kNoiseScale;
    v->decay = rateScaledFactor(0.99999f, sampleRate());
    v->amplitude = static_cast<float>(velocity * velocity + 127) * zone->gain * 2e-5f;
    v->generation = generation;
    const SampleFrames frames = sampleFramesOf(*s);
    v->excitation.start(&frames, formant() + zone->tune, sampleRateInverse_);
    v->frequency = std::min(440.0f * std::exp2(static_cast<float>(key - 69) / 12.0f) * sampleRateInverse_,
                            kHighestFrequency);
}

bool PhysicalModel::renderVoice(PhysicalModelVoice* v, float* left, float* right, std::int32_t frames)
{
    if (!v->buffer) {
        v->buffer = pool_.take();
        if (!v->buffer)
            return true; // silent for this block; tries again in the next
        v->seenCounter = counter_.load(std::memory_order_acquire) - 1;
    }
    float* line = v->buffer->data;
    const std::int32_t length = v->buffer->length;
    const std::int32_t counter = counter_.load(std::memory_order_acquire);
    if (v->seenCounter != counter) {
        v->seenCounter = counter;
        // The low-pass keeps its 44.1 kHz corner at every rate (and so the string's decay).
        const float damp = 1.0f - rateScaledFactor(1.0f - damping(), sampleRate());
        v->lowpassCoefficient = damp;
        const float f = v->frequency;
        const float e = std::floor(inharmonic() / f);
        v->dcCoefficient = kDcBlockHz * 2.0f * kPi * sampleRateInverse_;
        // The loop's period at the fundamental is the line's h samples plus the phase
        // delays of the allpass, the low-pass and the DC blocker there: the allpass takes
        // what the line, the low-pass and the blocker leave of 1 / f.
        const double w2 = 2.0 * static_cast<double>(kPi) * f;
        const double d = 1.0 / f - lowpassDelay(1.0 - static_cast<double>(damp), w2) -
                         dcBlockerDelay(static_cast<double>(v->dcCoefficient), w2);
        const int h = std::max(1, static_cast<int>(d - 0.5 - e));
        std::int32_t read = (v->writeIndex - h) % length;
        if (read < 0)
            read += length;
        v->readIndex = read;
        // The first-order allpass whose phase delay at the fundamental is d - h.
        const double w = 0.5 * w2;
        const double m = std::tan((d - h) * w - w);
        const auto coefficient = static_cast<float>(-m / (m * std::cos(2.0 * w) + std::sin(2.0 * w)));
        v->allpassCoefficient = std::isfinite(coefficient)
                                    ? std::clamp(coefficient, -kHighestAllpassCoefficient, kHighestAllpassCoefficient)
                                    : 0.0f;
    }
    float amp = v->amplitude, prevS = v->allpassIn, prevA = v->allpassOut, y = v->lowpassMemory, dc = v->dcMemory;
    const float apc = v->allpassCoefficient, lpc = v->lowpassCoefficient, decay = v->decay, dcc = v->dcCoefficient;
    std::int32_t read = v->readIndex, write = v->writeIndex;
    for (std::int32_t i = 0; i < frames; ++i) {
        float x1 = 0.0f, x2 = 0.0f;
        v->excitation.next(x1, x2);
        const float r = static_cast<float>(plat::rand());
        const float fb = line[read] * v->gate;
        if (++read >= length) {
            read = 0;
            v->gate = 1.0f;
        }
        const float s = x1 * v->noiseScale * r + 2.0f * x1 + fb;
        const float a = apc * (s - prevA) + prevS;
        prevS = s;
        prevA = a;
        y = (a - y) * lpc + y;
        const float z = std::clamp(y - dc, -kLoopLimit, kLoopLimit);
        dc += z * dcc;
        line[write] = z;
        if (++write >= length)
            write = 0;
        const float out = (amp * x2 + z) * amp;
        amp *= decay;
        left[i] += out;
        right[i] += out;
    }
    v->amplitude = amp;
    v->allpassIn = prevS;
    v->allpassOut = prevA;
    v->lowpassMemory = y;
    v->dcMemory = dc;
    v->readIndex = read;
    v->writeIndex = write;
    if (v->note != 0) {
        v->priority = v->priorityClass + 1.0f + amp;
        return true;
    }
    v->priority = v->priorityClass + amp;
    if (amp > 1e-6f)
        return true;
    pool_.giveBack(v->buffer);
    v->buffer = nullptr;
    return false;
}

void PhysicalModel::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    renderOwnVoices<PhysicalModelVoice>(outputs, frames, flags, offset,
                                        [this](PhysicalModelVoice* v, float* l, float* r, std::int32_t n) {
                                            return renderVoice(v, l, r, n);
                                        });
    std::int32_t oldest = 0x7FFFFFFF;
    for (N4Voice* n = voiceList; n; n = n->nextOfOwner)
        oldest = std::min(oldest, static_cast<PhysicalModelVoice*>(n)->generation);
    retired_.blockDone(oldest);
}

} // namespace N4
} // namespace Zel
