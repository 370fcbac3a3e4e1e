/*
 * Decodes length-prefixed Qt values by hand, so that a bad length is refused before a buffer is
 * made for it. The typed reads get their bytes through take and the numbers through readUInt32,
 * which follows the stream's byte order. They share ok_, which no method sets back to true. A
 * failed read leaves the caller's output as it was, though the stream may already have moved past
 * the length. writeStreamString is the counterpart for strings.
 */
#include "family/plugin/BoundedDataReader.h"

#include <QIODevice>
#include <cstring>
#include <vector>

std::int64_t BoundedDataReader::remaining() const
{
    QIODevice* d = stream_.device();
    return d ? d->bytesAvailable() : 0;
}

bool BoundedDataReader::take(char* dst, std::int64_t count)
{
    if (!ok_ || count < 0 || remaining() < count) {
        ok_ = false;
        return false;
    }
    // The device can still deliver fewer bytes than it announced, or -1 on an error; both count as
    // failure. A count of 0 succeeds without touching dst.
    if (count > 0 && stream_.readRawData(dst, static_cast<int>(count)) != count) {
        ok_ = false;
        return false;
    }
    return true;
}

bool BoundedDataReader::readUInt32(std::uint32_t& out)
{
    unsigned char b[4];
    if (!take(reinterpret_cast<char*>(b), 4))
        return false;
    // The bytes 00 00 01 00 give 256 in big-endian order and 65536 in little-endian order.
    if (stream_.byteOrder() == QDataStream::BigEndian)
        out = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    else
        out = (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
    return true;
}

bool BoundedDataReader::readInt32(std::int32_t& out)
{
    std::uint32_t u = 0;
    if (!readUInt32(u))
        return false;
    out = static_cast<std::int32_t>(u);
    return true;
}

bool BoundedDataReader::readFloat(float& out)
{
    std::uint32_t u = 0;
    if (!readUInt32(u))
        return false;
    static_assert(sizeof(float) == 4, "single-precision floats are 4 bytes");
    // Copies the bit pattern, so 0x3F800000 becomes 1.0f; a numeric cast would give 1065353216.
    std::memcpy(&out, &u, 4);
    return true;
}

bool BoundedDataReader::readString(QString& out, std::uint32_t maxBytes)
{
    std::uint32_t len = 0;
    if (!readUInt32(len))
        return false;
    // Must come before the parity test: the null marker is odd and would be refused there.
    if (len == 0xFFFFFFFFu) {
        out = QString();
        return true;
    }
    if ((len & 1u) != 0 || len > maxBytes || static_cast<std::int64_t>(len) > remaining()) {
        ok_ = false;
        return false;
    }
    std::vector<unsigned char> raw(len);
    if (!take(reinterpret_cast<char*>(raw.data()), len))
        return false;
    QString s(static_cast<int>(len / 2), Qt::Uninitialized);
    QChar* dst = s.data();
    const bool big = stream_.byteOrder() == QDataStream::BigEndian;
    for (std::uint32_t i = 0; i < len / 2; ++i) {
        const unsigned char hi = big ? raw[2 * i] : raw[2 * i + 1];
        const unsigned char lo = big ? raw[2 * i + 1] : raw[2 * i];
        dst[i] = QChar(static_cast<ushort>((hi << 8) | lo));
    }
    out = s;
    return true;
}

bool BoundedDataReader::readBytes(QByteArray& out, bool* isNull)
{
    std::uint32_t len = 0;
    if (!readUInt32(len))
        return false;
    if (len == 0xFFFFFFFFu) {
        out = QByteArray();
        if (isNull)
            *isNull = true;
        return true;
    }
    // Unlike readString, the only limit here is the bytes left.
    if (static_cast<std::int64_t>(len) > remaining()) {
        ok_ = false;
        return false;
    }
    QByteArray bytes(static_cast<int>(len), Qt::Uninitialized);
    if (!take(bytes.data(), len))
        return false;
    out = bytes;
    if (isNull)
        *isNull = false;
    return true;
}

void writeStreamString(QDataStream& stream, const QString& text)
{
    const int units = text.size();
    // On a big-endian stream "A" becomes 00 00 00 02 00 41. A null string also gets length 0, so
    // it reads back as empty, not null.
    stream << static_cast<quint32>(units) * 2u;
    const ushort* src = text.utf16();
    std::vector<char> raw(static_cast<std::size_t>(units) * 2u);
    for (int i = 0; i < units; ++i) {
        raw[2 * static_cast<std::size_t>(i)] = static_cast<char>(src[i] >> 8);
        raw[2 * static_cast<std::size_t>(i) + 1] = static_cast<char>(src[i] & 0xFF);
    }
    if (units > 0)
        stream.writeRawData(raw.data(), units * 2);
}
