/*
 * Gets whole zeroed pages from mmap and returns them with munmap, turning MAP_FAILED into null and
 * skipping empty requests.
 */
#include "platform/zeroed_memory.h"

#include <sys/mman.h>

namespace plat {

void* allocateZeroedPages(std::size_t bytes) noexcept
{
    if (bytes == 0)
        return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void freeZeroedPages(void* block, std::size_t bytes) noexcept
{
    if (block && bytes)
        ::munmap(block, bytes);
}

} // namespace plat
