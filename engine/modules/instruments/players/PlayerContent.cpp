#include "engine/modules/instruments/players/PlayerContent.h"

#include <cstdlib>
#include <cstring>

#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"

namespace Zel {
namespace N4 {

namespace {
void handOn(Sample* s, content* cache)
{
    if (cache)
        cache->releaseQueue.push(s);
    else
        s->release();
}
} // namespace

int playerRootKey(const Sample& s)
{
    return s.rootKey >= 1 && s.rootKey <= 127 ? s.rootKey : 60;
}

void SampleHandOver::retire(Sample* s, content* cache)
{
    if (!s)
        return;
    for (int i = 0; i < kSlots; ++i) {
        Sample* expected = nullptr;
        if (waiting_[i].compare_exchange_strong(expected, s, std::memory_order_acq_rel)) {
            unused_[i].store(0, std::memory_order_release);
            return;
        }
    }
    // every slot is taken (no idle work for a long time): the cache's queue holds it
    // until the next idle pass
    handOn(s, cache);
}

void SampleHandOver::collect(content* cache)
{
    for (int i = 0; i < kSlots; ++i) {
        if (!unused_[i].load(std::memory_order_acquire))
            continue;
        Sample* s = waiting_[i].load(std::memory_order_acquire);
        if (!s)
            continue;
        unused_[i].store(0, std::memory_order_relaxed);
        waiting_[i].store(nullptr, std::memory_order_release);
        handOn(s, cache);
    }
}

void SampleHandOver::drain(content* cache)
{
    for (int i = 0; i < kSlots; ++i)
        if (Sample* s = waiting_[i].exchange(nullptr))
            handOn(s, cache);
}

const void* textAnswer(const char* text, std::int32_t* length)
{
    *length = text ? static_cast<std::int32_t>(std::strlen(text)) + 1 : 0;
    return text;
}

bool readRelocation(const void* data, std::int32_t size, const char** oldPath, const char** newPath)
{
    if (!data || size < static_cast<std::int32_t>(sizeof(char*)))
        return false;
    const char* record[2] = {nullptr, nullptr};
    std::memcpy(record, data, size >= static_cast<std::int32_t>(sizeof record) ? sizeof record : sizeof(char*));
    *oldPath = record[0];
    *newPath = record[1];
    return record[0] != nullptr;
}

const void* listedPathAnswer(std::int32_t code, const Sample* loaded, const char* missingPath, const char* info,
                             std::unique_ptr<NamedText>& holder, std::int32_t* length)
{
    const char* p = code == 'N4ls' ? (loaded ? loaded->path : nullptr) : missingPath;
    if (!p)
        return nullptr;
    holder.reset(new NamedText(p, info));
    *length = 8;
    return holder.get();
}

Sample* loadPlayableSample(content* cache, const char* path, bool share, bool preview, int minChannels,
                           char** missingPath)
{
    if (!cache)
        return nullptr;
    cache->rexRender = 0;
    N4ContentItem* item = cache->load(path, share, preview);
    if (!item) {
        if (!*missingPath)
            *missingPath = copyContentText(path);
        return nullptr;
    }
    Sample* s = item->sampleFlag ? static_cast<Sample*>(item) : nullptr;
    if (!s || !s->data || s->frames <= 0 || (minChannels > 0 && s->channels < minChannels) ||
        (s->dataFormat != Sample::kFormat16 && s->dataFormat != Sample::kFormatFloat)) {
        item->release();
        return nullptr;
    }
    std::free(*missingPath);
    *missingPath = nullptr;
    return s;
}

} // namespace N4
} // namespace Zel
