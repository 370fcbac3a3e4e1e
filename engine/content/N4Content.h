#pragma once
// content: the engine instance's shared content cache. Parts ask it for files by path
// (samples, REX loops, sample maps, tunings, host regions, raw files such as patch
// documents); it opens the file through its path handler, builds the object that the
// file-name extension calls for, lists it and hands the same object to every later
// request for that path. Holders release their uses; a released item stays loaded for
// five more idle passes (update) and is then unloaded. A part that swaps in a new item
// while the old one may still be playing pushes the old one on the release queue,
// which the next idle pass empties.
//
//   content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
//   N4ContentItem* item = cache.load("drums/kick.wav", true, false); // one use, or null
//   Sample* s = item && item->sampleFlag ? static_cast<Sample*>(item) : nullptr;
//   cache.releaseQueue.push(item);   // or item->release()
//   cache.update();                  // idle: drain the queue, age, unload
//
// Threads: no lock. load, release, update and relocate stay on one thread (the UI
// thread); the release queue has one producer and one consumer on that side. Nothing
// here runs on the audio thread.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "engine/content/N4ContentItem.h"
#include "engine/content/N4PathHandler.h"

namespace Zel {
namespace N4 {

class Sample;

// Told of every load, unload and failure of a cache.
class ContentListener {
public:
    enum Event : int {
        kLoaded = 0,      // listed, a deferred report delivered, or moved to a new path
        kUnloaded = 1,    // unloaded, or moved away from its old path
        kOpenFailed = 2,  // the file could not be opened (not for preview loads)
        kReadFailed = 3,  // opened but not read or not understood
        kDestroyed = 4,   // the cache is being destroyed (path null)
    };
    virtual ~ContentListener();
    virtual void notify(int event, const char* path) = 0;
    // A failure (kOpenFailed, kReadFailed) met while loading a file that another one
    // names: namedBy is the path the outermost load was asked for (a sample map naming
    // its samples). Told to notify unless overridden.
    virtual void notifyNamedBy(int event, const char* path, const char* namedBy);
    // Why a file that was found could not be read ("the file is empty"), told just before
    // its kReadFailed. Nothing unless overridden.
    virtual void notReadBecause(const char* path, const char* reason);
};

// Items whose release waits for the next idle pass. Always ends in one empty node.
class ContentReleaseQueue {
public:
    struct Node {
        N4ContentItem* item = nullptr;
        Node* next = nullptr;
    };
    ContentReleaseQueue();
    ~ContentReleaseQueue();
    ContentReleaseQueue(const ContentReleaseQueue&) = delete;
    ContentReleaseQueue& operator=(const ContentReleaseQueue&) = delete;

    // Hands a replaced item to the cache; null is ignored.
    void push(N4ContentItem* item);
    // Releases every queued item and frees the nodes, leaving the empty last node.
    void drain();
    bool empty() const { return first_ == last_; }

private:
    Node* first_;
    Node* last_;
};

class content {
public:
    static constexpr std::int32_t kPathCapacity = 1024;       // the smallest working buffer
    static constexpr std::int32_t kMaxWholeFile = 10000000;   // raw files above this are refused
    static constexpr float kPreviewSeconds = 20.0f;           // preview loads read this much audio
    static constexpr int kPrintInterval = 51;                 // update calls per total print
    static constexpr int kAgeLimit = -4;                      // an item below this is unloaded
    static constexpr int kMaxMapNesting = 4;                  // maps that name maps, deepest
    static constexpr int kMaxMapReads = 64;                   // map files read for one load

    // The builder of REX loops, kept outside this folder: it takes the file's bytes
    // (std::malloc) and answers the loop, or leaves a message in error (64 bytes) and
    // answers what it built, which the cache deletes. Tuning files (".scl", ".tun")
    // become a TuningTable.
    using RexBuilder = N4ContentItem* (*)(const char* path, void* bytes, std::int32_t size, content* cache,
                                         std::uint8_t renderFlag, char* error);
    static void setRexBuilder(RexBuilder builder);

    // Takes the handler (deleted with the cache); the listener stays the caller's.
    content(N4PathHandler* handler, ContentListener* listener, std::uint8_t rexRender, std::uint8_t wideSamples);
    ~content();
    content(const content&) = delete;
    content& operator=(const content&) = delete;

    // One use of the item for path, or null. share keeps a new item listed for later
    // requests; preview reads at most 20 seconds of a sample, defers the "loaded" report
    // and does not report a file that cannot be opened. A path that named no file is not
    // looked for again until the outermost load returns (a map that names one missing
    // sample in each of its regions looks for it once); each such request is still
    // reported as before. The next load looks again.
    N4ContentItem* load(const char* path, bool share, bool preview);
    // Lists a newly built item (share) or leaves it unlisted.
    N4ContentItem* registerItem(N4ContentItem* item, bool share, bool preview);
    // The idle pass: drain the release queue, age released items, print the total.
    void update();
    // Moves every listed item of oldPath to newPath (only with a listener); answers
    // whether a path was replaced.
    bool relocate(const char* oldPath, const char* newPath);
    // Builds a host region from its description (first byte 0x01), writes it as a WAV
    // file into the session folder and answers it with that file's path.
    N4ContentItem* renderRegion(const char* text, bool share);

    // Tells the listener that a file a part opens itself (not through load) could not be
    // opened (kOpenFailed) or was not taken (kReadFailed), as for the cache's own files.
    void reportFailure(int event, const char* path);

    // Called by an item whose last use of this cache's items went.
    void noteRelease() { ++releaseGeneration_; }

    void setListener(ContentListener* listener) { listener_ = listener; }
    ContentListener* listener() const { return listener_; }
    N4PathHandler* pathHandler() const { return handler_; }
    N4ContentItem* firstItem() const { return head_; }
    std::int32_t totalSize() const { return totalSize_; }

    std::uint8_t rexRender = 1;   // handed to every REX loop built
    std::uint8_t wideSamples = 1; // 0: refuse 32-bit and float files, render regions at 24 bits
    ContentReleaseQueue releaseQueue;

private:
    void notify(int event, const char* path);
    // kReadFailed for path, told with its reason.
    void readFailed(const char* path, const char* reason);
    void unload(N4ContentItem* item, N4ContentItem* previous);
    N4ContentItem* loadRex(const char* path, N4File* file, bool share, bool preview);
    N4ContentItem* loadWhole(const char* path, N4File* file, std::int32_t extension, bool share, bool preview);
    // Whether the map in file may be read now: not while it is being read already (a map
    // that names itself, or maps that name each other), not again when it gave nothing
    // earlier in the same load, not deeper than kMaxMapNesting and not after kMaxMapReads
    // map files were read for the load that began outermost.
    bool mayReadMap(const char* path, const N4File& file);

    N4PathHandler* handler_ = nullptr;
    ContentListener* listener_ = nullptr;
    N4ContentItem* head_ = nullptr;
    std::int32_t totalSize_ = 0;
    std::int32_t lastPrintedTotal_ = 0;
    std::int32_t releaseGeneration_ = 0;
    std::int32_t seenGeneration_ = 0;
    std::int32_t updateCounter_ = 0;
    // The maps being read, outermost first: file identity, else the path.
    struct MapInReading {
        bool identified = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        const char* path = nullptr;
    };
    MapInReading mapsInReading_[kMaxMapNesting] = {};
    MapInReading emptyMaps_[kMaxMapReads] = {}; // files (identified) that gave no map
    int emptyMapCount_ = 0;
    int mapNesting_ = 0;
    int mapReads_ = 0; // map files read since the outermost map read began
    // The paths the handler could not open during the load in progress; loadDepth_ counts
    // the loads under way (a map's load loads its samples).
    std::unordered_set<std::string> failedLookups_;
    int loadDepth_ = 0;
    std::string outermostPath_; // what the outermost load under way was asked for
};

// The extension code of a path: its last four characters with bit 0x20 set, first
// character high; 0 for a path shorter than four characters.
std::int32_t contentExtension(const char* path);

} // namespace N4
} // namespace Zel
