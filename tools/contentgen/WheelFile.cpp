#include "tools/contentgen/WheelFile.h"

#include <cmath>

namespace contentgen {

WheelFile WheelFile::build(double rate, const std::vector<std::vector<std::int16_t>>& groups)
{
    WheelFile f;
    std::size_t units = kHeaderBytes / 2;
    for (const auto& g : groups)
        units += g.size();
    f.bytes.assign(units * 2, 0);
    f.putFloat(4, static_cast<float>(std::log(rate / 44100.0)));
    std::size_t start = kHeaderBytes / 2;
    for (int g = 0; g < kGroups && g < static_cast<int>(groups.size()); ++g) {
        const auto& table = groups[static_cast<std::size_t>(g)];
        f.putInt(startField(g), static_cast<std::int32_t>(start));
        f.putInt(lengthField(g), static_cast<std::int32_t>(table.size()));
        if (!table.empty())
            std::memcpy(&f.bytes[2 * start], table.data(), table.size() * 2);
        start += table.size();
    }
    return f;
}

} // namespace contentgen
