#pragma once
// The ".qmx" settings file: a plain sequence of chunks, each with a 56-byte header
// (big-endian):
//
//   offset  size  field
//        0     4  chunk length, header included (payload + 56)
//        4     4  the value 1 (ignored on reading)
//        8     4  vendor code 'Qhem' (must match)
//       12     4  product code (must match)
//       16     4  product code again (ignored on reading)
//       20     4  chunk id
//       24    32  zero bytes
//       56     n  payload
//
// Chunk 'elck' holds the parameter values: the mark 01 01 01 01, then per value the
// bytes 'd' '_' 00 00 and the value as a big-endian IEEE double. Chunk 'Qhem' holds the
// plug-in object's 'chnk' state unchanged. Chunks of other ids are kept as they are, so a
// file read and written again keeps what this build does not understand.
#include <cstdint>
#include <map>
#include <vector>

#include "framework/refcounted.h"

class zelQmxData : public virtual zel::refcounted {
public:
    static constexpr std::int32_t kValuesChunk = 'elck';
    static constexpr std::int32_t kVendorCode = 'Qhem';

    zelQmxData();
    ~zelQmxData() override;

    // Builds the 'elck' payload from values, replacing an 'elck' chunk already there.
    void packValues();

    // Ordered by the id as a signed 32-bit number.
    std::map<std::int32_t, std::vector<std::uint8_t>> chunks;
    std::vector<float> values;
    // Set by the reader: every byte of the file belonged to a chunk that was there whole,
    // and the 'elck' chunk (when there was one) held nothing but whole value records.
    bool intact = true;
};

class zelQmxReader : public virtual zel::refcounted {
public:
    static constexpr std::uint32_t kHeaderSize = 56;

    explicit zelQmxReader(std::int32_t productCode);
    ~zelQmxReader() override;

    // The file's matching chunks (the last of an id wins) and its values; a new object
    // for every file that can be opened, also an empty or damaged one (reading stops
    // at a chunk that does not fit in what is left of the file, and the result is then
    // not intact). Null when the file cannot be opened or is no regular file (a FIFO or
    // a device is never opened for reading). The caller owns the result. path is UTF-8.
    zelQmxData* read(const char* path);
    // Appends the values of data's 'elck' chunk to data's values; stops at the first
    // record that is not a double record. False when the chunk was not all mark and
    // whole value records.
    bool unpackValues(zelQmxData& data);

    std::int32_t vendorCode() const { return vendorCode_; }
    std::int32_t productCode() const { return productCode_; }

private:
    std::int32_t vendorCode_;
    std::int32_t productCode_;
};

class QIODevice;

class zelQmxWriter : public virtual zel::refcounted {
public:
    explicit zelQmxWriter(std::int32_t productCode);
    ~zelQmxWriter() override;

    // Packs data's values and writes 'elck' first, then every other chunk in ascending
    // id order. The file is written beside the target and renamed over it only when
    // every byte was written, so a failed save leaves an existing file as it was. A path
    // that is a symbolic link (or no regular file) is refused: a save never writes
    // through a link. Returns 1 when the file was written, 0 otherwise. path is UTF-8.
    int write(zelQmxData& data, const char* path);
    // Writes one chunk (header and payload); false when the device took fewer bytes.
    bool writeChunk(std::int32_t id, const zelQmxData& data, QIODevice& file);

    std::int32_t vendorCode() const { return vendorCode_; }
    std::int32_t productCode() const { return productCode_; }

private:
    std::int32_t vendorCode_;
    std::int32_t productCode_;
};
