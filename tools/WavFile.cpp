/*
 * Converts between interleaved float samples and the bytes of a WAV file. Writing builds the whole
 * file in memory, then chooses by the kind of target: standard output and devices receive the
 * bytes directly, while a regular file is replaced through a new file beside it. Reading loads the
 * whole file and walks its chunks until the first data chunk, which needs a format chunk before
 * it. The byte helpers fix the order as low byte first, whatever the machine uses.
 */
#include "tools/WavFile.h"

#include "platform/file_aside.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace torvix {
namespace host {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
// Says that the real format stands in the sub-format field further on in the chunk; it is accepted
// when reading and not written.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Low byte first: 0x1234 is stored as 34 12.
void put16(std::vector<char>& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::vector<char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putTag(std::vector<char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by 24
// would not fit.
std::uint32_t get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Gives an empty text for 0, so callers can append it without checking whether an error number is
// known.
std::string reason(int error)
{
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

// Something at the path that is no regular file (a device such as /dev/null, a pipe)
// holds nothing to lose: it is written straight.
bool writeStraight(const std::string& path, const std::vector<char>& bytes, std::string& error)
{
    // There is no O_CREAT, since the caller has already found something at the path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + " for writing" + reason(errno);
        return false;
    }
    int failure = plat::writeAll(fd, bytes.data(), bytes.size());
    // An error from close counts only when the writing went well, so the first failure is the one
    // reported. EINTR is not taken as a failed write.
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0) {
        error = "cannot write " + path + reason(failure);
        return false;
    }
    return true;
}

// The file goes in place whole or not at all: it is written beside the target and
// renamed over it, so that a write that fails (a full disk, a file-size limit) leaves
// an earlier file as it was. An existing file keeps its permissions, and one that may
// not be written is refused as before; a link is followed, its file is what gets
// replaced.
bool writeWholeFile(const std::string& path, const std::vector<char>& bytes, std::string& error)
{
    if (path.empty()) {
        error = "no file name to write";
        return false;
    }
    // Comes before the checks on the path, so that "-" is not taken for a file name. If standard
    // output is redirected to the named file, the bytes must go through the open descriptor: a
    // rename would put a new file at the name and leave the descriptor on the old one.
    if (isStandardOutput(path)) {
        const int failure = plat::writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
        if (failure != 0) {
            error = "cannot write to standard output" + reason(failure);
            return false;
        }
        return true;
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode))
        return writeStraight(path, bytes, error);
    // Renaming needs rights on the folder and not on the file, so without this check a read-only
    // file would be replaced.
    if (exists && ::access(path.c_str(), W_OK) != 0) {
        error = "cannot open " + path + " for writing" + reason(errno);
        return false;
    }
    std::string target = path;
    struct stat link {};
    // A rename onto the link's own name would replace the link, so the target becomes the resolved
    // path. realpath allocates that text with malloc, hence the free.
    if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    plat::FileAside file;
    // The mode bits of an earlier file are passed on, and -1 stands for no earlier file.
    if (!file.open(target, exists ? static_cast<int>(st.st_mode & 07777) : -1)) {
        error = (exists ? "cannot make the new file beside " + path : "cannot open " + path + " for writing") +
                reason(file.error());
        return false;
    }
    // The commit is reached only after every byte was written, so a short write does not replace
    // the earlier file.
    if (!file.write(bytes.data(), bytes.size()) || !file.commit()) {
        error = "cannot write " + path + reason(file.error());
        return false;
    }
    return true;
}

} // namespace

// Two names mean the same file when device and inode agree, so a relative name, a link or
// /dev/stdout is recognised alike. A path that does not exist is not standard output, apart from
// "-".
bool isStandardOutput(const std::string& path)
{
    if (path == "-")
        return true;
    struct stat named {};
    struct stat out {};
    return !path.empty() && ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

// Checks the data, builds header and samples in one buffer, and touches the target only once that
// buffer is complete. An empty sample list is valid and gives a data chunk of size 0.
bool writeWavFile(const std::string& path, const WavData& data, std::string& error)
{
    if (data.channels <= 0 || data.channels > 64 || data.sampleRate <= 0) {
        error = "invalid channel count or sample rate";
        return false;
    }
    // Five samples on two channels would leave half a frame, which the header's sizes cannot
    // describe.
    if (data.samples.size() % static_cast<std::size_t>(data.channels) != 0) {
        error = "sample count is not a whole number of frames";
        return false;
    }
    const bool isFloat = data.format == WavSampleFormat::Float32;
    const std::uint16_t bytesPerSample = isFloat ? 4 : 2;
    // Computed in 64 bits so that a long recording cannot wrap round before the test. The limit
    // stays 256 below 2^32, which leaves room for the header bytes that the RIFF size also counts.
    const std::uint64_t dataBytes64 = static_cast<std::uint64_t>(data.samples.size()) * bytesPerSample;
    if (dataBytes64 > 0xFFFFFF00u) {
        error = "audio too long for a WAV file";
        return false;
    }
    const auto dataBytes = static_cast<std::uint32_t>(dataBytes64);
    const auto channels = static_cast<std::uint16_t>(data.channels);
    const auto rate = static_cast<std::uint32_t>(data.sampleRate);

    std::vector<char> out;
    // The header takes 44 bytes for PCM and 58 for float, so 64 is enough to avoid growing the
    // buffer.
    out.reserve(64 + dataBytes);
    putTag(out, "RIFF");
    put32(out, 0);   // patched below
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    // The float form is two bytes longer because it carries the size of an extension, written
    // below as 0.
    put32(out, isFloat ? 18 : 16);
    put16(out, isFloat ? kFormatFloat : kFormatPcm);
    put16(out, channels);
    put32(out, rate);
    // Bytes per second, then bytes per frame, then bits per sample: 16-bit stereo at 48000 gives
    // 192000, 4 and 16.
    put32(out, rate * channels * bytesPerSample);
    put16(out, static_cast<std::uint16_t>(channels * bytesPerSample));
    put16(out, static_cast<std::uint16_t>(8 * bytesPerSample));
    if (isFloat) {
        put16(out, 0);   // no extension
        putTag(out, "fact");
        put32(out, 4);
        put32(out, static_cast<std::uint32_t>(data.frames()));
    }
    putTag(out, "data");
    put32(out, dataBytes);
    for (float s : data.samples) {
        if (isFloat) {
            // The bit pattern is copied unchanged, so float files keep values beyond -1..1.
            std::uint32_t bits;
            std::memcpy(&bits, &s, 4);
            put32(out, bits);
        } else {
            // NaN would pass both clip comparisons and has no rounded value, so it becomes
            // silence. Infinities also become 0, not full scale.
            float c = std::isfinite(s) ? s : 0.0f;
            c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
            // Scaling by 32767 keeps both ends in range: 1 gives 32767, -1 gives -32767, and 0.5
            // gives 16383.5, which rounds to 16384.
            put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0f))));
        }
    }
    // The RIFF size leaves out its own tag and size field, the first 8 bytes: 100 frames of 16-bit
    // stereo make a file of 444 bytes and a size of 436.
    const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(4 + i)] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);

    return writeWholeFile(path, out, error);
}

// The caller's data is filled only after the format has been accepted, so a false return leaves it
// as it was.
bool readWavFile(const std::string& path, WavData& data, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The size stored in bytes 4 to 7 is not checked; the walk below goes by the real length of
    // the file.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = path + " is not a RIFF/WAVE file";
        return false;
    }
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool haveFormat = false;
    std::size_t pos = 12;
    // A chunk header takes 8 bytes; fewer than that left at the end are ignored.
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const std::uint32_t size = get32(chunk + 4);
        const std::size_t body = pos + 8;
        // The loop condition ensures that body is within the file, so this subtraction cannot
        // wrap, whereas adding a huge size to body might on a 32-bit system.
        if (size > bytes.size() - body) {
            error = path + ": chunk runs past the end of the file";
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                error = path + ": format chunk too short";
                return false;
            }
            const unsigned char* f = bytes.data() + body;
            format = get16(f);
            channels = get16(f + 2);
            rate = get32(f + 4);
            bits = get16(f + 14);
            // The sub-format GUID fills bytes 24 to 39 of the chunk, hence the minimum of 40.
            if (format == kFormatExtensible) {
                if (size < 40) {
                    error = path + ": extensible format chunk too short";
                    return false;
                }
                format = get16(f + 24);   // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = path + ": data before format";
                return false;
            }
            WavSampleFormat sampleFormat;
            // Format and width must match together, so 24-bit PCM or 64-bit float is refused.
            if (format == kFormatPcm && bits == 16)
                sampleFormat = WavSampleFormat::Pcm16;
            else if (format == kFormatFloat && bits == 32)
                sampleFormat = WavSampleFormat::Float32;
            else {
                error = path + ": unsupported sample format (" + std::to_string(format) + ", " +
                        std::to_string(bits) + " bits)";
                return false;
            }
            if (channels == 0 || rate == 0) {
                error = path + ": no channels or no sample rate";
                return false;
            }
            const std::size_t bytesPerSample = bits / 8;
            // Rounds down to whole frames: 10 bytes of 16-bit stereo hold 5 samples, of which 4
            // are kept. The checks above rule out a division by zero.
            const std::size_t count = size / bytesPerSample / channels * channels;
            data.sampleRate = static_cast<int>(rate);
            data.channels = channels;
            data.format = sampleFormat;
            data.samples.resize(count);
            const unsigned char* p = bytes.data() + body;
            for (std::size_t i = 0; i < count; ++i, p += bytesPerSample) {
                if (sampleFormat == WavSampleFormat::Pcm16) {
                    // Divides by the factor the writer uses, so a full-scale 32767 comes back as
                    // exactly 1. The value -32768 from other files lands slightly below -1.
                    data.samples[i] = static_cast<float>(static_cast<std::int16_t>(get16(p))) / 32767.0f;
                } else {
                    const std::uint32_t u = get32(p);
                    float f;
                    std::memcpy(&f, &u, 4);
                    data.samples[i] = f;
                }
            }
            return true;
        }
        // A chunk of 3 bytes whose body starts at 20 is followed by one pad byte, so the next
        // header is at 24.
        pos = body + size + (size & 1u);   // chunks are padded to even length
    }
    error = path + ": no data chunk";
    return false;
}

} // namespace host
} // namespace torvix
