#pragma once
// N4ContentItem: one loaded file of the content cache: its normalised path, its data
// (raw bytes, sample frames or a table) and a use count. Holders give back each use
// with release(); a listed item then stays in the cache for a few idle passes, an item
// the cache does not keep is deleted by its last release.
#include <cstdint>

namespace Zel {
namespace N4 {

class content;

class N4ContentItem {
public:
    // Takes the data (allocated with std::malloc); copies the path (null allowed).
    N4ContentItem(const char* path, void* data, std::int32_t size);
    virtual ~N4ContentItem();

    N4ContentItem(const N4ContentItem&) = delete;
    N4ContentItem& operator=(const N4ContentItem&) = delete;

    // Drops one use. At 0 or below a listed item waits for the cache's idle pass; an
    // item without owner is deleted at once.
    void release();
    // Replaces the path by a copy of the given one.
    void setPath(const char* path);

    char* path = nullptr;           // owned, zero-terminated
    void* data = nullptr;           // owned (std::malloc)
    std::int32_t size = 0;          // bytes of data, counted into the cache's total
    std::uint8_t sampleFlag = 0;    // 1 for a Sample and its subclasses
    N4ContentItem* next = nullptr;  // the cache's list
    content* owner = nullptr;       // the cache that lists the item, or null
    std::int32_t useCount = 1;      // the caller of load holds the first use
    std::uint8_t deferredReport = 0; // the "loaded" report is still owed to the listener
};

// An owned copy of a zero-terminated text (std::malloc), or null for null.
char* copyContentText(const char* text);

} // namespace N4
} // namespace Zel
