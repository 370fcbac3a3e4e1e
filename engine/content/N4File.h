#pragma once
// N4File: the content cache's file access. N4File_stdio is the one implementation, on
// the C runtime's buffered files. Positions and sizes are 32-bit; a file larger than
// 2 GiB is seen as its first 2 GiB - 1 bytes.
//
//   N4File* f = N4File_stdio::open("kit/kick.wav", false); // null when it cannot be opened
//   char head[12];
//   std::int32_t n = f->read(head, 12);                     // bytes read
//   delete f;                                               // closes the file
#include <cstdint>
#include <cstdio>

namespace Zel {
namespace N4 {

class N4File {
public:
    virtual ~N4File();
    virtual std::int32_t size() = 0;
    virtual std::int32_t position() = 0;
    virtual bool seek(std::int32_t position) = 0;
    // Reads at most count bytes at the position; answers the bytes read.
    virtual std::int32_t read(void* buffer, std::int32_t count) = 0;
    // Answers whether all bytes were written.
    virtual bool write(const void* buffer, std::int32_t count) = 0;
    // The file's device and inode, where the file has them: two paths that name one file
    // give the same pair. False (nothing set) where there is none.
    virtual bool identity(std::uint64_t& device, std::uint64_t& inode) const;
};

class N4File_stdio : public N4File {
public:
    // Opens for writing (created or truncated) or for reading; null when the file cannot be
    // opened or the path names no regular file (a FIFO, a device, a directory).
    static N4File_stdio* open(const char* path, bool write);
    ~N4File_stdio() override;

    std::int32_t size() override { return size_; }
    std::int32_t position() override { return position_; }
    bool seek(std::int32_t position) override;
    std::int32_t read(void* buffer, std::int32_t count) override;
    bool write(const void* buffer, std::int32_t count) override;
    bool identity(std::uint64_t& device, std::uint64_t& inode) const override;

private:
    N4File_stdio() = default;
    std::int32_t position_ = 0;
    std::int32_t size_ = 0;
    std::FILE* file_ = nullptr;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

} // namespace N4
} // namespace Zel
