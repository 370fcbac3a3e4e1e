/*
 * Turns settings files into zelQmxData and back. Reading walks the chunks in file order, keeps
 * those whose vendor and product match, then unpacks the kept values chunk into floats. Writing
 * packs the values into their chunk, lays all chunks out in memory and hands the bytes over in one
 * call. Damage met while reading shows only in the result's intact flag, so a caller has to check
 * that as well as null.
 */
#include "Libs/zelPresetBrowser/src/zelQmx.h"

#include <QBuffer>
#include <QFile>
#include <QString>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/FileWriteAside.h"

namespace {

std::uint32_t readBig32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; a promoted int would run into its sign
    // bit for a first byte of 0x80 or more.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void writeBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

const std::uint8_t kValuesMark[4] = {1, 1, 1, 1};
constexpr std::size_t kRecordSize = 12;

} // namespace

// --- zelQmxData ---

zelQmxData::zelQmxData() = default;

zelQmxData::~zelQmxData() = default;

void zelQmxData::packValues()
{
    // The zero fill supplies bytes 2 and 3 of each record, and unpackValues rejects a record whose
    // byte 2 is not zero. Two values make 4 + 2 * 12 = 28 bytes.
    std::vector<std::uint8_t> payload(4 + kRecordSize * values.size(), 0);
    std::memcpy(payload.data(), kValuesMark, 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint8_t* record = payload.data() + 4 + kRecordSize * i;
        record[0] = 'd';
        record[1] = '_';
        const double wide = static_cast<double>(values[i]);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &wide, sizeof bits);
        writeBig32(record + 4, static_cast<std::uint32_t>(bits >> 32));
        writeBig32(record + 8, static_cast<std::uint32_t>(bits));
    }
    chunks[kValuesChunk] = std::move(payload);
}

// --- zelQmxReader ---

zelQmxReader::zelQmxReader(std::int32_t productCode) : vendorCode_(zelQmxData::kVendorCode), productCode_(productCode)
{
}

zelQmxReader::~zelQmxReader() = default;

zelQmxData* zelQmxReader::read(const char* path)
{
    if (!path)
        return nullptr;
    // Regular files only, opened without waiting: a FIFO would block the open, a device
    // never ends.
    const int fd = ::open(QFile::encodeName(QString::fromUtf8(path)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    QFile file;
    // The type is checked on the open descriptor, so it is that of the very file being read. Once
    // QFile has opened it, AutoCloseHandle makes QFile close the descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    auto* data = new zelQmxData;
    std::uint8_t header[kHeaderSize];
    while (!file.atEnd()) {
        // Every break below leaves this false. An empty file never enters the loop and so stays
        // intact.
        data->intact = false; // until the chunk is read whole
        if (file.read(reinterpret_cast<char*>(header), kHeaderSize) != qint64(kHeaderSize))
            break;
        const std::uint32_t length = readBig32(header);
        // A smaller length would make the payload size negative, and the vector size below
        // enormous. Exactly 56 is a valid chunk with an empty payload.
        if (length < kHeaderSize)
            break;
        const qint64 payloadSize = qint64(length) - qint64(kHeaderSize);
        // Checked before the allocation, so a damaged length cannot ask for gigabytes that the
        // file does not hold.
        if (payloadSize > file.bytesAvailable())
            break;
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(payloadSize));
        if (payloadSize > 0 && file.read(reinterpret_cast<char*>(payload.data()), payloadSize) != payloadSize)
            break;
        data->intact = true;
        const auto vendor = static_cast<std::int32_t>(readBig32(header + 8));
        const auto product = static_cast<std::int32_t>(readBig32(header + 12));
        const auto id = static_cast<std::int32_t>(readBig32(header + 20));
        // A chunk of another vendor or product is dropped yet counts as read whole, so an intact
        // result may have no chunks.
        if (vendor == vendorCode_ && product == productCode_)
            data->chunks[id] = std::move(payload);
    }
    // Runs after the loop so that only the last values chunk is unpacked, once. It can clear
    // intact but never restores it after a break.
    if (data->chunks.count(zelQmxData::kValuesChunk) && !unpackValues(*data))
        data->intact = false;
    return data;
}

bool zelQmxReader::unpackValues(zelQmxData& data)
{
    const auto it = data.chunks.find(zelQmxData::kValuesChunk);
    if (it == data.chunks.end())
        return true;
    const std::vector<std::uint8_t>& payload = it->second;
    if (payload.size() < 4 || std::memcmp(payload.data(), kValuesMark, 4) != 0)
        return false;
    std::size_t at = 4;
    for (; at + kRecordSize <= payload.size(); at += kRecordSize) {
        const std::uint8_t* record = payload.data() + at;
        if (record[0] != 'd' || record[1] != '_' || record[2] != 0)
            break;
        const std::uint64_t bits = (std::uint64_t(readBig32(record + 4)) << 32) | readBig32(record + 8);
        double wide = 0.0;
        std::memcpy(&wide, &bits, sizeof wide);
        data.values.push_back(static_cast<float>(wide));
    }
    // With 28 bytes the loop ends at 28 and this holds; with 30 it also ends at 28 and the two
    // left over give false. Values appended before the stop remain in data.
    return at == payload.size();
}

// --- zelQmxWriter ---

zelQmxWriter::zelQmxWriter(std::int32_t productCode) : vendorCode_(zelQmxData::kVendorCode), productCode_(productCode)
{
}

zelQmxWriter::~zelQmxWriter() = default;

int zelQmxWriter::write(zelQmxData& data, const char* path)
{
    if (!path)
        return 0;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Must come before the first writeChunk, which takes the payload from the map. With no values
    // the chunk still holds the 4-byte mark.
    data.packValues();
    bool ok = writeChunk(zelQmxData::kValuesChunk, data, buffer);
    for (const auto& chunk : data.chunks) {
        if (!ok)
            break;
        if (chunk.first != zelQmxData::kValuesChunk)
            ok = writeChunk(chunk.first, data, buffer);
    }
    // The file is written beside the old one and renamed over it only when whole.
    return ok && writeFileAsideNoLink(QString::fromUtf8(path), bytes) ? 1 : 0;
}

bool zelQmxWriter::writeChunk(std::int32_t id, const zelQmxData& data, QIODevice& file)
{
    const auto it = data.chunks.find(id);
    static const std::vector<std::uint8_t> kEmpty;
    const std::vector<std::uint8_t>& payload = it == data.chunks.end() ? kEmpty : it->second;
    // The length field has 32 bits and includes the header, so a larger payload would wrap it.
    if (payload.size() > 0xFFFFFFFFull - zelQmxReader::kHeaderSize)
        return false;
    // The zero fill also provides header bytes 24 to 55, which nothing below sets.
    std::vector<std::uint8_t> bytes(zelQmxReader::kHeaderSize + payload.size(), 0);
    writeBig32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    writeBig32(bytes.data() + 4, 1);
    writeBig32(bytes.data() + 8, static_cast<std::uint32_t>(vendorCode_));
    writeBig32(bytes.data() + 12, static_cast<std::uint32_t>(productCode_));
    writeBig32(bytes.data() + 16, static_cast<std::uint32_t>(productCode_));
    writeBig32(bytes.data() + 20, static_cast<std::uint32_t>(id));
    if (!payload.empty())
        std::memcpy(bytes.data() + zelQmxReader::kHeaderSize, payload.data(), payload.size());
    return file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}
