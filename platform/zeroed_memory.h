#pragma once
// Large zero-filled blocks whose pages the system supplies on first touch: reserving
// them costs no time and no memory until a page is used (the engine's voice pool sizes
// every slot for the largest instrument, but most slots hold far smaller voices).
#include <cstddef>

namespace plat {

// A page-aligned block of at least bytes, all zero; null when none can be had.
void* allocateZeroedPages(std::size_t bytes) noexcept;
// Returns a block from allocateZeroedPages (bytes as asked for).
void freeZeroedPages(void* block, std::size_t bytes) noexcept;

} // namespace plat
