#include "platform/RexBackend.h"

namespace plat {

namespace {
RexBackendProvider s_provider = nullptr;
} // namespace

RexBackend::~RexBackend() = default;

void setRexBackendProvider(RexBackendProvider provider)
{
    s_provider = provider;
}

RexBackend* openRexBackend(int* code)
{
    RexBackend* backend = s_provider ? s_provider() : nullptr;
    // No decoder library exists for this platform: without a provider the decoder is
    // simply not found.
    if (code)
        *code = backend ? kRexOk : kRexLibraryNotFound;
    return backend;
}

void closeRexBackend(RexBackend* backend)
{
    delete backend;
}

} // namespace plat
