#pragma once
// The tonewheel organ's wheel file (engine/modules/instruments/TonewheelOrgan.h): a
// 112-byte header (ln(wheel rate / 44100) as a float at byte 4, twelve table starts at
// byte 16 and twelve table lengths at byte 64, both in 16-bit units from the start of
// the file) and the twelve pitch-class tables of looping frames of eight 16-bit values,
// little-endian.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/contentgen/ContentBytes.h"

namespace contentgen {

struct WheelFile {
    static constexpr int kGroups = 12;
    static constexpr int kChannels = 8; // channel k of group g: the wheel of note 12 (k + 1) + g
    static constexpr std::size_t kHeaderBytes = 112;

    Bytes bytes;

    // The file of the tables (group g: frames x kChannels interleaved values) at the rate.
    static WheelFile build(double rate, const std::vector<std::vector<std::int16_t>>& groups);

    static std::size_t startField(int group) { return 16 + 4 * static_cast<std::size_t>(group); }
    static std::size_t lengthField(int group) { return 64 + 4 * static_cast<std::size_t>(group); }
    void putInt(std::size_t at, std::int32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void putFloat(std::size_t at, float v) { std::memcpy(&bytes[at], &v, 4); }
};

} // namespace contentgen
