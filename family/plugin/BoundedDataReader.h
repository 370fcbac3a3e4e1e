#pragma once
// Reads the fields of a big-endian Qt data stream (version 9) from untrusted bytes. Every
// length is checked against the bytes that are really left before anything is allocated
// or copied, so a truncated or hostile stream ends in a failed read, never in a huge
// allocation or a read past the end. After the first failed read every later read fails.
#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <cstdint>

class BoundedDataReader {
public:
    // Longest text accepted by default, in bytes of UTF-16.
    static constexpr std::uint32_t kDefaultMaxTextBytes = 8192;

    explicit BoundedDataReader(QDataStream& stream) : stream_(stream) {}

    bool readInt32(std::int32_t& out);
    bool readUInt32(std::uint32_t& out);
    bool readFloat(float& out);
    // A string as Qt writes it: uint32 byte length (0xFFFFFFFF for a null string), then
    // UTF-16 big-endian code units. Odd lengths and lengths above maxBytes fail.
    bool readString(QString& out, std::uint32_t maxBytes = kDefaultMaxTextBytes);
    // A byte array as Qt writes it: uint32 length (0xFFFFFFFF for a null array), then the
    // bytes. isNull tells the null marker from an empty array.
    bool readBytes(QByteArray& out, bool* isNull = nullptr);

    bool ok() const { return ok_; }
    // Bytes left in the stream's device (0 without a device).
    std::int64_t remaining() const;

private:
    bool take(char* dst, std::int64_t count);

    QDataStream& stream_;
    bool ok_ = true;
};

// Writes a string the way readString reads it (and Qt writes a non-null string): uint32
// byte length, then UTF-16 big-endian code units. An empty string gives length 0.
void writeStreamString(QDataStream& stream, const QString& text);
