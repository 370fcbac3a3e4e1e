#pragma once
// The engine instance holds a content cache, but the cache and its file formats live in
// the content library, which builds on this one. That library installs its service here
// while its static initialisers run; the instance and its patches reach the cache only
// through it. Without a service installed an instance holds no cache and loads no content.
#include <cstdint>
#include <functional>

namespace Zel {
namespace N4 {

class content;

class N4ContentService {
public:
    // The cache an instance owns (paths opened as they are, no listener).
    virtual content* createCache() = 0;
    virtual void destroyCache(content* cache) = 0;
    // The cache's idle pass.
    virtual void update(content* cache) = 0;
    // Moves the cache's items of oldPath to newPath; true when a path was replaced.
    virtual bool relocate(content* cache, const char* oldPath, const char* newPath) = 0;
    // Loads the file at path through the cache (unshared) and hands its bytes to read
    // while the item is held; false (read not called) when it cannot be loaded or is a
    // sample rather than a document.
    virtual bool readDocument(content* cache, const char* path,
                              const std::function<void(const char* bytes, std::int32_t size)>& read) = 0;

protected:
    ~N4ContentService() = default;
};

// Puts the service in place (borrowed; it must outlive every instance); null removes it.
void installContentService(N4ContentService* service);
// The service in place, or null.
N4ContentService* contentService();

} // namespace N4
} // namespace Zel
