/*
 * Puts the built-in image collections into Qt's resource tree and takes them out again.
 * gRegistered records which bundles are in, so repeated calls skip those and retry one that
 * failed. The public functions take gMutex and the Locked helpers rely on that; the mutex is not
 * recursive, so a helper must not lock it again.
 */
#include "product/editor/resources/EditorResources.h"

#include "product/editor/resources/EmbeddedBlob.h"

#include <QResource>

#include <cstring>
#include <mutex>

namespace torvix {

// Defined in the build's generated bundle table, in this order.
extern const EmbeddedBlob kEmbeddedBundles[];
extern const int kEmbeddedBundleCount;

namespace {

// The values index kEmbeddedBundles, so their order must follow the generated table.
enum Bundle { ProductBundle, LabelBundle, FamilyBundle, FamilyFullBundle, BundleCount };

std::mutex gMutex;
bool gRegistered[BundleCount] = {};

const EmbeddedBlob* blob(int which)
{
    return which < kEmbeddedBundleCount ? &kEmbeddedBundles[which] : nullptr;
}

// A compiled collection starts with "qres" and its format version (big endian).
bool looksLikeCollection(const EmbeddedBlob& b)
{
    // The size test comes first, which keeps memcmp inside a short blob.
    return b.size() > 20 && std::memcmp(b.begin, "qres", 4) == 0;
}

bool registerLocked(int which)
{
    if (gRegistered[which])
        return true;
    const EmbeddedBlob* b = blob(which);
    if (!b || !looksLikeCollection(*b))
        return false;
    // Qt uses the collection in place, so its bytes must outlive the registration.
    gRegistered[which] = QResource::registerResource(b->begin);
    return gRegistered[which];
}

void unregisterLocked(int which)
{
    if (!gRegistered[which])
        return;
    QResource::unregisterResource(blob(which)->begin);
    gRegistered[which] = false;
}

} // namespace

bool registerFamilyEditorImages()
{
    std::lock_guard<std::mutex> lock(gMutex);
    const bool a = registerLocked(FamilyBundle);
    const bool b = registerLocked(FamilyFullBundle);
    return a && b;
}

bool registerEditorResources()
{
    std::lock_guard<std::mutex> lock(gMutex);
    bool ok = true;
    // registerLocked() stands left of && so that one failure does not skip the later bundles.
    for (int i = 0; i < BundleCount; ++i)
        ok = registerLocked(i) && ok;
    return ok;
}

void unregisterEditorResources()
{
    std::lock_guard<std::mutex> lock(gMutex);
    for (int i = BundleCount - 1; i >= 0; --i)
        unregisterLocked(i);
}

bool editorResourcesRegistered()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gRegistered[ProductBundle];
}

} // namespace torvix
