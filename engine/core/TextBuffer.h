#pragma once
// Growable byte buffer of the engine's text writers (XML, slice lists). Grows by half
// as much again as it needs, so repeated small appends stay cheap.
#include <cstdint>

namespace Zel {
namespace N4 {

class TextBuffer {
public:
    TextBuffer() = default;
    // Starts with a block of the given capacity (length 0).
    explicit TextBuffer(int capacity);
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // n = 0: a C string, copied with its terminator, which is not counted in the length.
    // Otherwise n bytes. False when the memory could not be had (nothing changes then).
    bool append(const void* bytes, int n = 0);
    // Sets the length to n; when n is not below the capacity, a zero-filled block of
    // exactly n bytes replaces the old one, keeping the old length's bytes.
    bool resize(int n);
    // Makes sure a zero byte follows the data without counting it.
    bool terminate();
    // Hands the block to the caller (who frees it with std::free) and empties the buffer.
    char* release();
    void clear() { length_ = 0; }

    char* data() { return data_; }
    const char* data() const { return data_; }
    int length() const { return length_; }
    int capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::int32_t length_ = 0;
    std::int32_t capacity_ = 0;
};

// An owned copy of a text field that always ends with a zero byte. length 0 means a C
// string; otherwise length bytes are copied and a zero is added after them (a last byte
// that is already zero is kept as the terminator). storedLength (optional) receives the
// number of bytes stored including the terminator. Null for a null source or when the
// memory could not be had. Free with std::free.
char* copyTextField(const void* bytes, int length, int* storedLength = nullptr);

} // namespace N4
} // namespace Zel
