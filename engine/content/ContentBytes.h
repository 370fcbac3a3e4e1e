#pragma once
// Reading and writing fixed-size numbers at a byte pointer in either byte order.
// Callers check that the bytes lie inside their buffer before they read.
#include <cstdint>
#include <cstring>

namespace Zel {
namespace N4 {
namespace bytes {

inline std::uint16_t u16(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

inline std::uint32_t u32(const std::uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

inline std::uint64_t u64(const std::uint8_t* p, bool bigEndian)
{
    const std::uint64_t a = u32(p, bigEndian), b = u32(p + 4, bigEndian);
    return bigEndian ? (a << 32) | b : (b << 32) | a;
}

inline float f32(const std::uint8_t* p, bool bigEndian)
{
    const std::uint32_t u = u32(p, bigEndian);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline double f64(const std::uint8_t* p, bool bigEndian)
{
    const std::uint64_t u = u64(p, bigEndian);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// A four-character code stored first character first, whatever the container's order.
inline std::int32_t tag(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(u32(p, true));
}

inline void put16(std::uint8_t* p, std::uint32_t v, bool bigEndian)
{
    if (bigEndian) {
        p[0] = std::uint8_t(v >> 8);
        p[1] = std::uint8_t(v);
    } else {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
}

inline void put32(std::uint8_t* p, std::uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = std::uint8_t(v >> (8 * i));
}

inline void putTag(std::uint8_t* p, std::int32_t code)
{
    put32(p, static_cast<std::uint32_t>(code), true);
}

inline bool hostBigEndian()
{
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

} // namespace bytes
} // namespace N4
} // namespace Zel
