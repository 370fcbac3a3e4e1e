/*
 * Gives each thread its kernel thread number.
 */
#include "platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

std::uint32_t currentThreadId() noexcept
{
    // Only a thread's first call enters the kernel.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

} // namespace plat
