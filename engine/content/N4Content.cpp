// The content cache: loading by path, sharing, release queue, ageing and relocation.
#include "engine/content/N4Content.h"
#include "engine/content/TuningTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/content/Sample.h"
#include "engine/content/SampleREX.h"
#include "engine/content/SampleFile.h"
#include "engine/content/SampleMapHalion.h"
#include "engine/content/SampleMapSFZ.h"
#include "engine/core/N4ContentService.h"
#include "engine/core/N4DebugPrint.h"

namespace Zel {
namespace N4 {

namespace {

content::RexBuilder s_rexBuilder = &buildSampleREX;

// These codes are compared with the result of contentExtension, so they rely on the compiler
// packing the first character into the highest byte, as GCC, Clang and MSVC do. Lower case is
// enough, because contentExtension folds letters.
constexpr std::int32_t kExtRex = '.rex';
constexpr std::int32_t kExtRx2 = '.rx2';
constexpr std::int32_t kExtRcy = '.rcy';
constexpr std::int32_t kExtFxp = '.fxp';
constexpr std::int32_t kExtSfz = '.sfz';
constexpr std::int32_t kExtScl = '.scl';
constexpr std::int32_t kExtTun = '.tun';

// Shown when no REX decoder is part of the build: the decoder library is missing.
constexpr const char* kRexMissing = "REX DLL not found. Please re-install";

bool isAbsolutePath(const char* p)
{
    // p[1] is read only when p[0] is not zero, so an empty string is answered with false and
    // nothing past its end is touched.
    const auto c = static_cast<unsigned char>(p[0]);
    return c == '/' || c == '\\' || (c >= 0x41 && c <= 0x7F && p[1] == ':');
}

// The cache as the engine core asks for it: every instance owns one.
class InstanceCacheService final : public N4ContentService {
public:
    constexpr InstanceCacheService() = default;

    // The cache starts without a listener, so relocate answers false until setListener has
    // supplied one.
    content* createCache() override { return new content(DefaultN4PathHandler::create(), nullptr, 1, 1); }
    void destroyCache(content* cache) override { delete cache; }
    void update(content* cache) override { cache->update(); }
    bool relocate(content* cache, const char* oldPath, const char* newPath) override
    {
        return cache->relocate(oldPath, newPath);
    }
    bool readDocument(content* cache, const char* path,
                      const std::function<void(const char* bytes, std::int32_t size)>& read) override
    {
        // Not sharing only keeps a newly loaded item off the list; an item already listed for this
        // path is still found and gains one use. The release below gives back that use, so the
        // bytes may be used only inside the callback.
        N4ContentItem* item = cache->load(path, false, false);
        if (!item)
            return false;
        // Raw items end in a zero byte after their data; a sample is no document.
        const bool document = !item->sampleFlag && item->data;
        if (document)
            read(static_cast<const char*>(item->data), item->size);
        item->release();
        return document;
    }
};

InstanceCacheService s_instanceCacheService;
// The comma expression exists for its side effect: initialising this constant installs the service
// during static initialisation. The service object has a constexpr constructor and is defined
// above, so it is ready by then.
const bool s_instanceCacheInstalled = (installContentService(&s_instanceCacheService), true);

} // namespace

ContentListener::~ContentListener() = default;

void ContentListener::notifyNamedBy(int event, const char* path, const char*)
{
    notify(event, path);
}

void ContentListener::notReadBecause(const char*, const char*) {}

// ---------------------------------------------------------------- release queue

ContentReleaseQueue::ContentReleaseQueue() : first_(new Node()), last_(first_) {}

ContentReleaseQueue::~ContentReleaseQueue()
{
    drain();
    delete last_;
}

void ContentReleaseQueue::push(N4ContentItem* item)
{
    if (!item)
        return;
    // The item goes into the empty node at the end and a new empty node is appended. The list
    // therefore has at least one node, and first_ == last_ means that nothing is waiting.
    last_->item = item;
    Node* empty = new Node();
    last_->next = empty;
    last_ = empty;
}

void ContentReleaseQueue::drain()
{
    while (first_ != last_) {
        Node* node = first_;
        // The node is unlinked and its contents are copied out before it is deleted, and the
        // release comes last. An item pushed from within that release lands at the end and is
        // handled by this same loop.
        first_ = node->next;
        N4ContentItem* item = node->item;
        delete node;
        if (item)
            item->release();
    }
}

// ---------------------------------------------------------------- the cache

void content::setRexBuilder(RexBuilder builder)
{
    s_rexBuilder = builder;
}

std::int32_t contentExtension(const char* path)
{
    const std::size_t n = path ? std::strlen(path) : 0;
    if (n < 4)
        return 0;
    std::uint32_t code = 0;
    // Setting bit 0x20 folds upper case letters and leaves the dot and digits as they are:
    // "kick.WAV" gives 0x2E776176, the code of '.wav'. A five-character ending loses its dot, so
    // "x.aiff" gives 'aiff'.
    for (std::size_t i = n - 4; i < n; ++i)
        code = (code << 8) | (static_cast<unsigned char>(path[i]) | 0x20u);
    return static_cast<std::int32_t>(code);
}

content::content(N4PathHandler* handler, ContentListener* listener, std::uint8_t rex, std::uint8_t wide)
    : rexRender(rex), wideSamples(wide), handler_(handler), listener_(listener)
{
    N4DebugPrint(kN4DebugLifetime, "content %p", static_cast<void*>(this));
}

content::~content()
{
    N4DebugPrint(kN4DebugLifetime, "~content %p", static_cast<void*>(this));
    // The queue must be emptied while its items still exist. The queue's own destructor drains
    // too, but runs after this body, when the loop below has already deleted every listed item
    // whatever its use count.
    releaseQueue.drain();
    while (head_)
        unload(head_, nullptr);
    notify(ContentListener::kDestroyed, nullptr);
    delete handler_;
}

void content::notify(int event, const char* path)
{
    if (!listener_)
        return;
    const bool failed = event == ContentListener::kOpenFailed || event == ContentListener::kReadFailed;
    // Only a failure inside a nested load carries the outer name: when "kit.sfz" names a sample
    // that cannot be opened, the listener gets the sample's path together with "kit.sfz". Failures
    // of the outermost file itself go to plain notify.
    if (failed && loadDepth_ > 1 && path && outermostPath_ != path)
        listener_->notifyNamedBy(event, path, outermostPath_.c_str());
    else
        listener_->notify(event, path);
}

void content::readFailed(const char* path, const char* reason)
{
    if (listener_ && path)
        listener_->notReadBecause(path, reason);
    notify(ContentListener::kReadFailed, path);
}

void content::unload(N4ContentItem* item, N4ContentItem* previous)
{
    N4DebugPrint(kN4DebugContent, "  unload shared content: %s", item->path ? item->path : "");
    // The listener is told first because the path text belongs to the item, which is deleted
    // below. previous must be the item's direct neighbour in the list, or null when the item is
    // the head.
    notify(ContentListener::kUnloaded, item->path);
    if (previous)
        previous->next = item->next;
    else
        head_ = item->next;
    item->next = nullptr;
    totalSize_ -= item->size;
    delete item;
}

N4ContentItem* content::registerItem(N4ContentItem* item, bool share, bool preview)
{
    if (!item)
        return nullptr;
    // An unlisted item has no owner, is not counted in totalSize_ and is not reported as loaded.
    // Its holder is the only one who knows of it.
    if (!share) {
        item->owner = nullptr;
        return item;
    }
    item->owner = this;
    totalSize_ += item->size;
    item->next = head_;
    head_ = item;
    // A preview leaves the report pending; the first later load of this path that is not a preview
    // delivers it.
    if (preview)
        item->deferredReport = 1;
    else
        notify(ContentListener::kLoaded, item->path);
    return item;
}

N4ContentItem* content::load(const char* path, bool share, bool preview)
{
    if (!path || !*path)
        return nullptr;
    // What failed to open is remembered until the outermost load returns.
    struct LoadScope {
        content& cache;
        LoadScope(content& c, const char* path) : cache(c)
        {
            // Only the outermost load sets the name, and only its end clears the name and the
            // failed paths. The destructor does this on every return below, so the depth stays
            // balanced.
            if (cache.loadDepth_++ == 0) {
                cache.outermostPath_ = path;
                std::replace(cache.outermostPath_.begin(), cache.outermostPath_.end(), '\\', '/');
            }
        }
        ~LoadScope()
        {
            if (--cache.loadDepth_ == 0) {
                cache.failedLookups_.clear();
                cache.outermostPath_.clear();
            }
        }
    } scope(*this, path);
    const std::size_t length = std::strlen(path);
    if (length > 0x7FFFFFF0u)
        return nullptr;
    // The buffer has room for at least 1024 bytes because resolve rewrites the path in place. A
    // 30-character path gets 1024 bytes, a 2000-character one 2001. The length check above keeps
    // the addition within 32 bits.
    const std::int32_t capacity = std::max<std::int32_t>(kPathCapacity, static_cast<std::int32_t>(length) + 1);
    std::vector<char> work(static_cast<std::size_t>(capacity), 0);
    std::memcpy(work.data(), path, length);
    for (std::size_t i = 0; i < length; ++i)
        if (work[i] == '\\')
            work[i] = '/';
    char* buffer = work.data();

    // A region description is no file name, so it leaves before the path is resolved and the list
    // is searched.
    if (buffer[0] == 0x01)
        return renderRegion(buffer, share);

    N4DebugPrint(kN4DebugContent, "  content::load %s", buffer);
    // Only absolute paths are resolved, and this happens before the search, since the resulting
    // text is the key for both the list and the failed lookups. Relative paths go to the handler's
    // open as they are, apart from their slashes.
    if (isAbsolutePath(path)) {
        handler_->resolve(buffer, capacity);
        buffer[capacity - 1] = 0;
    }

    for (N4ContentItem* item = head_; item; item = item->next) {
        // Released items with counts from 0 down to -3 can still be taken up again and return to
        // one use. At -4 an item is passed over and the file is loaded anew, while the old item is
        // left for the next idle pass to unload.
        if (item->useCount > kAgeLimit && item->path && std::strcmp(item->path, buffer) == 0) {
            item->useCount = item->useCount > 0 ? item->useCount + 1 : 1;
            N4DebugPrint(kN4DebugContent, "    content already loaded - will be shared");
            if (item->deferredReport && !preview) {
                item->deferredReport = 0;
                notify(ContentListener::kLoaded, item->path);
            }
            return item;
        }
    }

    // The set spares repeated attempts to open a file, not the reports: a map naming one missing
    // sample in 16 regions tries to open it once and, outside a preview, reports it 16 times.
    const bool failedBefore = failedLookups_.count(buffer) != 0;
    N4File* file = failedBefore ? nullptr : handler_->open(buffer);
    if (!file) {
        if (!failedBefore)
            failedLookups_.insert(buffer);
        N4DebugPrint(kN4DebugContent, "Could not open file");
        if (!preview)
            notify(ContentListener::kOpenFailed, buffer);
        return nullptr;
    }

    const std::int32_t fileSize = file->size();
    const std::int32_t extension = contentExtension(buffer);
    if (extension == kExtRex || extension == kExtRx2 || extension == kExtRcy)
        return loadRex(buffer, file, share, preview);

    // Every file without a REX ending is offered to the audio reader first, whatever its name, so
    // audio under an unusual extension still loads as a sample.
    Sample* sample = new Sample(buffer, nullptr, 0);
    SampleFile reader;
    const bool ok = reader.read(sample, file, fileSize, wideSamples, preview ? kPreviewSeconds : 0.0f);
    // A sample cut short by the preview limit is never kept for others.
    const bool keep = share && sample->framesCut == 0;
    if (reader.errorText()[0])
        N4DebugPrint(kN4DebugContent, "%s", reader.errorText());
    if (ok) {
        delete file;
        return registerItem(sample, keep, preview);
    }
    sample->release();
    // An error text ends the load here. Without one the file is not treated as audio, and its
    // extension decides what happens next.
    if (reader.errorText()[0]) {
        delete file;
        readFailed(buffer, fileSize > 0 ? reader.errorText() : "the file is empty");
        return nullptr;
    }
    if (extension == '.wav' || extension == '.aif' || extension == 'aiff' || extension == '.caf') {
        // Named as audio and not audio: no use as anything else.
        delete file;
        readFailed(buffer, "it holds no audio the reader knows (WAV, AIFF or CAF)");
        return nullptr;
    }
    return loadWhole(buffer, file, extension, share, preview);
}

void content::reportFailure(int event, const char* path)
{
    // Other events and a null path are dropped, so outside code cannot announce a load or unload
    // that the cache did not make.
    if (path && (event == ContentListener::kOpenFailed || event == ContentListener::kReadFailed))
        notify(event, path);
}

N4ContentItem* content::loadRex(const char* path, N4File* file, bool share, bool preview)
{
    // This method takes over the file object and closes it before building. The builder gets the
    // bytes with the count actually read, so a short read is passed on with its true length.
    // Without a builder the bytes are freed here.
    const std::int32_t size = file->size();
    void* bytes = size > 0 ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
    std::int32_t got = 0;
    if (bytes && file->seek(0))
        got = file->read(bytes, size);
    delete file;
    if (got <= 0) {
        std::free(bytes);
        readFailed(path, size > 0 ? "the file could not be read" : "the file is empty");
        return nullptr;
    }
    char error[64] = {};
    N4ContentItem* loop = nullptr;
    if (s_rexBuilder) {
        loop = s_rexBuilder(path, bytes, got, this, rexRender, error);
        error[sizeof error - 1] = 0;
    } else {
        std::free(bytes);
        std::strncpy(error, kRexMissing, sizeof error - 1);
    }
    // A message counts as failure even when the builder also returned an object, which is then
    // deleted.
    if (error[0] || !loop) {
        N4DebugPrint(kN4DebugAlways, "%s", error);
        readFailed(path, error[0] ? error : "not a loop the reader knows");
        delete loop;
        return nullptr;
    }
    if (share)
        return registerItem(loop, share, preview);
    loop->owner = nullptr;
    return loop;
}

bool content::mayReadMap(const char* path, const N4File& file)
{
    // With no map open, a new outermost read begins, so the limit of 64 and the list of empty maps
    // apply to that one map and everything it names.
    if (mapNesting_ == 0) {
        mapReads_ = 0;
        emptyMapCount_ = 0;
    }
    if (mapNesting_ >= kMaxMapNesting || mapReads_ >= kMaxMapReads)
        return false;
    MapInReading self;
    self.identified = file.identity(self.device, self.inode);
    self.path = path;
    // Device and inode recognise one file reached by two different paths. The path text is
    // compared only when either side has no such identity.
    auto same = [&self](const MapInReading& m) {
        return m.identified && self.identified ? m.device == self.device && m.inode == self.inode
                                               : std::strcmp(m.path, self.path) == 0;
    };
    for (int i = 0; i < mapNesting_; ++i) {
        if (same(mapsInReading_[i])) {
            N4DebugPrint(kN4DebugContent, "  map names itself: %s", path);
            return false;
        }
    }
    for (int i = 0; i < emptyMapCount_; ++i)
        if (same(emptyMaps_[i]))
            return false;
    // The slot is filled here, but counts as open only once loadWhole raises mapNesting_. Its path
    // is borrowed from the load in progress, which outlives the nested loads that compare with it.
    mapsInReading_[mapNesting_] = self;
    return true;
}

N4ContentItem* content::loadWhole(const char* path, N4File* file, std::int32_t extension, bool share,
                                  bool preview)
{
    const std::int32_t size = file->size();
    if (size > kMaxWholeFile) {
        N4DebugPrint(kN4DebugContent, "File is too big");
        delete file;
        readFailed(path, "larger than the 10000000 bytes such a file may have");
        return nullptr;
    }
    // A map that names itself, maps that name each other, and maps that name many maps end
    // here, before their bytes are read again.
    const bool isMap = extension == kExtFxp || extension == kExtSfz;
    if (isMap && !mayReadMap(path, *file)) {
        delete file;
        return nullptr;
    }
    char* bytes = nullptr;
    std::int32_t got = 0;
    // The audio reader has usually moved the file position by now, so the file is rewound unless
    // it already stands at the start.
    if (size > 0 && (file->position() == 0 || file->seek(0))) {
        // One zero byte after the data, so that texts read this way are terminated.
        bytes = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (bytes) {
            got = file->read(bytes, size);
            bytes[size] = 0;
        }
    }
    delete file;
    // Unlike a REX loop, a file read here must arrive complete. A failed allocation also ends
    // here, because got is then still 0.
    if (got <= 0 || got != size) {
        std::free(bytes);
        N4DebugPrint(kN4DebugContent, "Could not read file");
        readFailed(path, size > 0 ? "the file could not be read whole" : "the file is empty");
        return nullptr;
    }

    if (isMap) {
        ++mapReads_;
        // The constructors below load the map's samples through this same cache, so the nesting
        // must be raised before they run and lowered right after. Nested maps use higher slots,
        // which leaves this map's own slot intact for the check on zones.
        ++mapNesting_;
        N4ContentItem* map;
        bool zones;
        if (extension == kExtFxp) {
            auto* halion = new SampleMapHalion(path, bytes, size, this);
            zones = halion->firstZone() != nullptr;
            map = halion;
        } else {
            auto* sfz = new SampleMapSFZ(path, bytes, size, this);
            zones = sfz->firstZone() != nullptr;
            map = sfz;
        }
        --mapNesting_;
        if (!zones) {
            // Not read again in this load (its path text is the caller's and goes with it,
            // so only a file with an identity is remembered).
            const MapInReading& self = mapsInReading_[mapNesting_];
            if (self.identified && emptyMapCount_ < kMaxMapReads)
                emptyMaps_[emptyMapCount_++] = self;
            delete map;
            readFailed(path, "no region of the map has a sample that can be played");
            return nullptr;
        }
        return registerItem(map, share, preview);
    }

    void* data = bytes;
    std::int32_t dataSize = size;
    if (extension == kExtScl || extension == kExtTun) {
        // A tuning file becomes its 648-byte table.
        auto* table = static_cast<TuningTable*>(std::malloc(sizeof(TuningTable)));
        if (table) {
            TuningTable parsed;
            if (extension == kExtTun)
                readAnaMarkTuning(static_cast<const char*>(bytes), static_cast<std::size_t>(size), parsed);
            else
                readScalaTuning(static_cast<const char*>(bytes), static_cast<std::size_t>(size), parsed);
            // The table is parsed in a local object and copied into a malloc block, so the item's
            // data comes from the same allocator as that of a raw file.
            std::memcpy(table, &parsed, sizeof(parsed));
        }
        std::free(bytes);
        data = table;
        dataSize = table ? static_cast<std::int32_t>(sizeof(TuningTable)) : 0;
    }
    // Only a failed allocation of the tuning table leads here, since an empty file was turned away
    // above.
    if (!data || dataSize <= 0) {
        std::free(data);
        return nullptr;
    }
    return registerItem(new N4ContentItem(path, data, dataSize), share, preview);
}

void content::update()
{
    releaseQueue.drain();
    // The list is walked only after a release was noted, and then on each pass until a walk meets
    // no released item. Marking the generation as seen any earlier would stop the ageing halfway.
    if (releaseGeneration_ != seenGeneration_) {
        bool metReleased = false;
        N4ContentItem* previous = nullptr;
        N4ContentItem* item = head_;
        while (item) {
            N4ContentItem* next = item->next;
            if (item->useCount < 1) {
                metReleased = true;
                // An item released to 0 goes to -1, -2, -3 and -4 in four passes and is unloaded
                // at -5 in the fifth. After an unload previous stays as it is, because it now
                // links directly to next.
                if (--item->useCount < kAgeLimit) {
                    unload(item, previous);
                    item = next;
                    continue;
                }
            }
            previous = item;
            item = next;
        }
        if (!metReleased)
            seenGeneration_ = releaseGeneration_;
    }
    // Every 51st call may print the total, and does so only if it changed since the last print.
    if (++updateCounter_ >= kPrintInterval) {
        updateCounter_ = 0;
        if (totalSize_ != lastPrintedTotal_) {
            N4DebugPrint(kN4DebugContent, "  content = %ld bytes (was: %ld)", static_cast<long>(totalSize_),
                         static_cast<long>(lastPrintedTotal_));
            lastPrintedTotal_ = totalSize_;
        }
    }
}

bool content::relocate(const char* oldPath, const char* newPath)
{
    if (!oldPath || !listener_ || !newPath)
        return false;
    // The old path may be an item's own text, which the first move frees.
    std::vector<char> old(oldPath, oldPath + std::strlen(oldPath) + 1);
    oldPath = old.data();
    bool moved = false;
    for (N4ContentItem* item = head_; item; item = item->next) {
        // Paths are compared byte for byte, so the old path must be spelled as the item stores it,
        // with forward slashes. Items at the age limit are left out, as in load.
        if (item->useCount > kAgeLimit && item->path && std::strcmp(item->path, oldPath) == 0) {
            // The listener sees the old path go before the new one appears, although the item
            // stays loaded and keeps its uses and size.
            notify(ContentListener::kUnloaded, oldPath);
            item->setPath(newPath);
            notify(ContentListener::kLoaded, item->path);
            moved = true;
        }
    }
    return moved;
}

} // namespace N4
} // namespace Zel
