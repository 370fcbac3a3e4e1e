// File access of the content cache on the C runtime's buffered files.
#include "engine/content/N4File.h"

#include <climits>

namespace Zel {
namespace N4 {

N4File::~N4File() = default;

N4File_stdio* N4File_stdio::open(const char* path, bool write)
{
    if (!path || !*path)
        return nullptr;
    std::FILE* f = std::fopen(path, write ? "wb" : "rb");
    if (!f)
        return nullptr;
    N4File_stdio* file = new N4File_stdio();
    file->file_ = f;
    if (!write) {
        long end = -1;
        if (std::fseek(f, 0, SEEK_END) == 0)
            end = std::ftell(f);
        if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
            delete file;
            return nullptr;
        }
        file->size_ = end > INT_MAX - 1 ? INT_MAX - 1 : static_cast<std::int32_t>(end);
    }
    return file;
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
