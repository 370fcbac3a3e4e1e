#include "engine/core/TextBuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Zel {
namespace N4 {

TextBuffer::TextBuffer(int capacity)
{
    if (capacity > 0) {
        data_ = static_cast<char*>(std::calloc(static_cast<size_t>(capacity), 1));
        if (data_)
            capacity_ = capacity;
    }
}

TextBuffer::~TextBuffer()
{
    std::free(data_);
}

bool TextBuffer::resize(int n)
{
    if (n < 0)
        return false;
    if (n >= capacity_ && n > 0) {
        char* block = static_cast<char*>(std::calloc(static_cast<size_t>(n), 1));
        if (!block)
            return false;
        if (data_ && length_ > 0)
            std::memcpy(block, data_, static_cast<size_t>(length_ < n ? length_ : n));
        std::free(data_);
        data_ = block;
        capacity_ = n;
    }
    length_ = n;
    return true;
}

bool TextBuffer::append(const void* bytes, int n)
{
    if (!bytes || n < 0)
        return false;
    const bool cString = (n == 0);
    const std::int64_t count = cString ? static_cast<std::int64_t>(std::strlen(static_cast<const char*>(bytes))) + 1 : n;
    const std::int64_t oldLength = length_;
    if (oldLength + count > INT_MAX)
        return false;
    if (capacity_ < oldLength + count) {
        const std::int64_t grown = (3 * oldLength + 3 * count) / 2;
        if (!resize(static_cast<int>(grown > INT_MAX ? INT_MAX : grown)))
            return false;
    }
    std::memcpy(data_ + oldLength, bytes, static_cast<size_t>(count));
    length_ = static_cast<std::int32_t>(oldLength + count - (cString ? 1 : 0));
    return true;
}

bool TextBuffer::terminate()
{
    if (!data_)
        return true;
    if (length_ < capacity_ && data_[length_] == 0)
        return true;
    if (static_cast<std::int64_t>(length_) + 1 > capacity_) {
        const std::int32_t keep = length_;
        const std::int64_t grown = (3 * static_cast<std::int64_t>(length_) + 3) / 2;
        if (grown > INT_MAX || !resize(static_cast<int>(grown)))
            return false;
        length_ = keep;
    }
    data_[length_] = 0;
    return true;
}

char* TextBuffer::release()
{
    char* out = data_;
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    return out;
}

char* copyTextField(const void* bytes, int length, int* storedLength)
{
    if (storedLength)
        *storedLength = 0;
    if (!bytes || length < 0)
        return nullptr;
    const char* src = static_cast<const char*>(bytes);
    size_t n = (length == 0) ? std::strlen(src) : static_cast<size_t>(length);
    if (length > 0 && src[n - 1] == 0)
        --n; // the caller's terminator is the one we keep
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, src, n);
    copy[n] = 0;
    if (storedLength)
        *storedLength = static_cast<int>(n + 1);
    return copy;
}

} // namespace N4
} // namespace Zel
