#include "platform/file_aside.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// A name nobody guesses beforehand: from the system's random source, else the clock and
// the process (the exclusive creation keeps even a guessed name safe).
std::string randomName()
{
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        static std::atomic<std::uint64_t> counter{0};
        r = (static_cast<std::uint64_t>(t.tv_nsec) << 20) ^ static_cast<std::uint64_t>(t.tv_sec) ^
            (static_cast<std::uint64_t>(::getpid()) << 40) ^ ++counter;
    }
    std::string name;
    do {
        name += "0123456789abcdefghijklmnopqrstuvwxyz"[r % 36];
        r /= 36;
    } while (r != 0);
    return name;
}

} // namespace

int writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

FileAside::~FileAside()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty() && !committed_)
        ::unlink(temp_.c_str());
}

bool FileAside::fail(int error)
{
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
    return false;
}

bool FileAside::open(const std::string& target, int mode)
{
    if (target.empty())
        return fail(ENOENT);
    if (fd_ >= 0 || !temp_.empty())
        return fail(EBUSY);
    target_ = target;
    const std::string folder = target.substr(0, target.find_last_of('/') + 1);
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        const std::string temp = folder + ".save-" + randomName();
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            temp_ = temp;
        else if (errno != EEXIST)
            return fail(errno);
    }
    if (fd_ < 0)
        return fail(EEXIST);
    if (mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode) & 07777) != 0)
        return fail(errno);
    return true;
}

bool FileAside::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return fail(EBADF);
    const int failure = writeAll(fd_, data, size);
    return failure == 0 || fail(failure);
}

bool FileAside::close()
{
    if (fd_ < 0)
        return error_ == 0 && !temp_.empty() ? true : fail(EBADF);
    const bool synced = ::fsync(fd_) == 0 || fail(errno);
    const int fd = fd_;
    fd_ = -1;
    const bool closed = ::close(fd) == 0 || fail(errno);
    return synced && closed && error_ == 0;
}

bool FileAside::commit()
{
    if (!close())
        return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(errno);
    committed_ = true;
    return true;
}

} // namespace plat
