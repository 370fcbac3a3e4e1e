#pragma once
// The compressors' ratio parameter types. Both show the ratio 1 / (1 - 0.99 x) and read
// a typed ratio back; the plain value is the linear base's 1 + 99 x.
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// The compressor's ratio: "%.1f:1" up to 0.906, whole numbers ("%.0f:1") above.
class zqParameterTypeCompressorRatio : public zqParameterTypeFloat {
public:
    explicit zqParameterTypeCompressorRatio(const char* format = "%.1f:1", const char* unit = nullptr,
                                            float min = 1.0f, float max = 100.0f, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    // Reads the number of "4:1" or "4"; a text without a number keeps the current value.
    float fromString(const char* text, float current) const override;

    // The ratio a normalised value stands for.
    static float ratioOf(float x);
    // The normalised value of a typed ratio, starting from the current value.
    static float parseRatio(const char* text, float current);
};

// The soft-knee compressor's ratio: always the object's own format.
class zqParameterTypeRatioDyn3 : public zqParameterTypeFloat {
public:
    explicit zqParameterTypeRatioDyn3(const char* format = "%.1f:1", const char* unit = nullptr, float min = 1.0f,
                                      float max = 100.0f, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
};

// Prints one number with a printf format, always with a '.' decimal mark whatever the
// process locale.
void printNumberPortable(char* buffer, const char* format, float value);

} // namespace N4
} // namespace Zel
