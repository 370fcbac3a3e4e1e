#include "platform/file_aside.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

std::atomic<bool> s_unnamedFiles{true};

// The names of the files written under a name that a signal removes. A slot is taken
// (1) while its path is copied in and while it is given up, and holds a name to remove
// (2) in between; the handler reads only those, and calls only what a handler may.
constexpr int kNameSlots = 16;
constexpr std::size_t kNameSize = 4096;
struct NameSlot {
    std::atomic<int> state{0};
    char path[kNameSize];
};
NameSlot s_names[kNameSlots];

int holdName(const std::string& path)
{
    if (path.size() >= kNameSize)
        return -1;
    for (int i = 0; i < kNameSlots; ++i) {
        int free = 0;
        if (s_names[i].state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            std::memcpy(s_names[i].path, path.c_str(), path.size() + 1);
            s_names[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void releaseName(int& slot)
{
    if (slot < 0)
        return;
    s_names[slot].state.store(0, std::memory_order_release);
    slot = -1;
}

void removeNamesAndEnd(int signal)
{
    for (NameSlot& slot : s_names)
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlink(slot.path);
    // The signal's own action now ends the process, once this handler returns.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

} // namespace

void removeAsideFilesOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue; // ignored (nohup) or handled by the process: left as it is
        struct sigaction remove {};
        remove.sa_handler = removeNamesAndEnd;
        sigemptyset(&remove.sa_mask);
        ::sigaction(signal, &remove, nullptr);
    }
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
}

void FileAside::setUnnamedFiles(bool allowed)
{
    s_unnamedFiles.store(allowed);
}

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
    releaseName(slot_);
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
    folder_ = target.substr(0, target.find_last_of('/') + 1);
#ifdef O_TMPFILE
    // Named through /proc once whole; without it (or where the file system makes no
    // unnamed files) the file is named from the start.
    if (s_unnamedFiles.load() && ::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        unnamed_ = fd_ >= 0;
    }
#endif
    if (!unnamed_ && !openNamed())
        return false;
    if (mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode) & 07777) != 0)
        return fail(errno);
    return true;
}

template <typename Make>
bool FileAside::claimTempName(Make make)
{
    // A free name beside the target; it is held before the file is there, so a signal
    // finds at most no file. make(name) makes the file under it: 0, or the errno.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = folder_ + ".save-" + randomName();
        slot_ = holdName(temp);
        const int error = make(temp);
        if (error == 0) {
            temp_ = temp;
            return true;
        }
        releaseName(slot_);
        if (error != EEXIST)
            return fail(error);
    }
    return fail(EEXIST);
}

bool FileAside::openNamed()
{
    return claimTempName([this](const std::string& temp) {
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return fd_ >= 0 ? 0 : errno;
    });
}

bool FileAside::nameUnnamed()
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (!claimTempName([&self](const std::string& temp) {
            return ::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        }))
        return false;
    unnamed_ = false;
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
    // An unnamed file gets its name only when it is whole: one that is not goes with
    // its descriptor.
    const bool named = synced && (!unnamed_ || nameUnnamed());
    const int fd = fd_;
    fd_ = -1;
    const bool closed = ::close(fd) == 0 || fail(errno);
    return synced && named && closed && error_ == 0;
}

bool FileAside::commit()
{
    if (!close())
        return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(errno);
    committed_ = true;
    releaseName(slot_);
    return true;
}

} // namespace plat
