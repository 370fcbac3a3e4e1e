#pragma once
// Four-character codes are 32-bit integers written as multi-character literals
// ('chnk'), first character in the high byte. This helper builds the same value from
// a string and turns a code back into text.
#include <cstdint>
#include <string>

namespace plat {

constexpr std::int32_t fourCC(const char (&s)[5]) noexcept
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])));
}

inline std::string fourCCToString(std::int32_t code)
{
    const auto u = static_cast<std::uint32_t>(code);
    return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 8), static_cast<char>(u)};
}

static_assert(fourCC("chnk") == 'chnk', "multi-character literals put the first character high");

} // namespace plat
