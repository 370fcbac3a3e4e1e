// File access of the content cache on the C runtime's buffered files.
#include "engine/content/N4File.h"

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zel {
namespace N4 {

N4File::~N4File() = default;

bool N4File::identity(std::uint64_t&, std::uint64_t&) const
{
    return false;
}

N4File_stdio* N4File_stdio::open(const char* path, bool write)
{
    if (!path || !*path)
        return nullptr;
    // Regular files only: open(2) of a FIFO waits for a writer (or a reader) forever, and a
    // device or a directory never gives a file's bytes. The name is looked at first, then
    // opened without waiting, and the descriptor looked at again, since the name may name
    // something else by then.
    struct stat named;
    if (::stat(path, &named) == 0) {
        if (!S_ISREG(named.st_mode))
            return nullptr;
    } else if (!write) {
        return nullptr;
    }
    const int flags = (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, write ? "wb" : "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    N4File_stdio* file = new N4File_stdio();
    file->file_ = f;
    file->device_ = static_cast<std::uint64_t>(opened.st_dev);
    file->inode_ = static_cast<std::uint64_t>(opened.st_ino);
    if (!write) {
        const long long end = static_cast<long long>(opened.st_size);
        file->size_ = end > INT_MAX - 1 ? INT_MAX - 1 : static_cast<std::int32_t>(end);
    }
    return file;
}

bool N4File_stdio::identity(std::uint64_t& device, std::uint64_t& inode) const
{
    device = device_;
    inode = inode_;
    return true;
}

N4File_stdio::~N4File_stdio()
{
    if (file_)
        std::fclose(file_);
}

bool N4File_stdio::seek(std::int32_t position)
{
    if (position < 0)
        return false;
    position_ = position;
    return std::fseek(file_, position, SEEK_SET) == 0;
}

std::int32_t N4File_stdio::read(void* buffer, std::int32_t count)
{
    if (count > size_ - position_)
        count = size_ - position_;
    if (count <= 0 || !buffer)
        return 0;
    position_ += count;
    return static_cast<std::int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), file_));
}

bool N4File_stdio::write(const void* buffer, std::int32_t count)
{
    if (count < 0 || (count > 0 && !buffer))
        return false;
    position_ += count;
    if (position_ > size_)
        size_ = position_;
    return std::fwrite(buffer, 1, static_cast<std::size_t>(count), file_) == static_cast<std::size_t>(count);
}

} // namespace N4
} // namespace Zel
