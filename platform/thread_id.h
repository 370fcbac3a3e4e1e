#pragma once
#include <cstdint>

namespace plat {

// Identifier of the calling thread, stable for the thread's lifetime.
std::uint32_t currentThreadId() noexcept;

} // namespace plat
