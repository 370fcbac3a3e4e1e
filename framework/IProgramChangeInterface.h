#pragma once
// Programs for the host, served by the preset controller (ids 6 and 5).
#include <cstdint>

namespace zelPlugin {

class IProgramChangeInterface {
public:
    virtual ~IProgramChangeInterface();
    virtual bool setProgram(std::uint32_t index) = 0;
    virtual std::int32_t getCurrentProgram() = 0;
};

class IProgramListInterface {
public:
    virtual ~IProgramListInterface();
    virtual std::int32_t getProgramCount() = 0;
    // Copies at most *length - 1 bytes plus a zero; sets *length to the name's length.
    virtual bool getProgramName(std::uint32_t index, char* buffer, std::uint32_t* length) = 0;
    virtual bool getProgramNameAlt(std::uint32_t index, char* buffer, std::uint32_t* length) = 0;
};

} // namespace zelPlugin
