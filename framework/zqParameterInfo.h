#pragma once
// One row of a DSP's static parameter table. A module declares its table as a constant
// array and hands it to zqDSP::setParameterTable in its constructor:
//
//   static zqParameterTypePercent s_percent;
//   static const zqParameterInfo s_params[] = {
//       // index, key,   kind, default, display name, type,      description, flags, short name
//       {0, "Gain",      0,    0.5f,    "Gain",       &s_percent, nullptr,     0,     nullptr},
//   };
//   setParameterTable(s_params, 1, 1);
//
// The record is packed to 4-byte alignment so that it keeps its 56-byte layout on
// 64-bit platforms (pointer fields sit on 4-byte boundaries, which x86-64 reads freely).
#include <cmath>
#include <cstdint>

class zqParameterType;

// Every row's value is normalised to 0..1. A value as it arrives from a patch file, a
// host or an assignment goes through this before a DSP sees it: a non-finite value is
// refused (false, the row keeps what it has), any other is limited to 0..1.
inline bool zqLimitParameterValue(float& value)
{
    if (!std::isfinite(value))
        return false;
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    return true;
}

#pragma pack(push, 4)
struct zqParameterInfo {
    std::int32_t index;          // the row's own index (its position in the table)
    const char* key;             // identifier unique within the table, or null (no attribute)
    std::int32_t kind;           // 0 ordinary; 'text', 'butn', 'offs', group numbers, forwarding index
    float defaultValue;          // normalised default 0..1
    const char* displayName;     // shown to user and host; null for hidden rows
    const zqParameterType* type; // value display and parsing; may be null
    const char* description;     // one-line help text, may be null
    std::int32_t flags;          // see zqParameterFlags
    const char* shortName;       // short host title; null means displayName
};
#pragma pack(pop)

static_assert(sizeof(zqParameterInfo) == 56, "parameter rows are 56 bytes");

enum zqParameterFlags : std::int32_t {
    kParameterNotAutomatable = 1, // no host automation, no MIDI learn
    kParameterStepped = 2,        // stepped mode and switch rows (informational)
};

// Kind codes of a row.
constexpr std::int32_t kParameterKindText = 0x74657874; // 'text': value is text carried by setData/getData
constexpr std::int32_t kParameterKindButton = 0x6275746E; // 'butn': momentary trigger row
constexpr std::int32_t kParameterKindOffset = 0x6F666673; // 'offs': tested by the patch's smart knobs
