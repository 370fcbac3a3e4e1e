#include "engine/core/DelayBuffer.h"

#include <cstring>

namespace Zel {
namespace N4 {

DelayBuffer::~DelayBuffer() { delete[] data; }

void DelayBuffer::resize(int a, int b)
{
    const int n = a + b;
    if (n > 0 && n != lengthA + lengthB) {
        delete[] data;
        data = new float[static_cast<std::size_t>(n)];
        lengthA = a;
        lengthB = b;
    }
    if (n > 0 && data)
        std::memset(data, 0, sizeof(float) * static_cast<std::size_t>(lengthA + lengthB));
    state = 0;
}

float readRingInterpolated(float position, float width, int writeIndex, const float* ring,
                           int length)
{
    const int d = static_cast<int>(position);
    int i = writeIndex + d;
    if (i > length)
        i -= length + 1;
    const float f = position - static_cast<float>(d);
    if (f + width > 1.0f)
        return (2.0f - width) * ring[i + 1] + (1.0f - f) * ring[i] + (f + width - 1.0f) * ring[i + 2];
    return 2.0f * ring[i] + 2.0f * (f + width * 0.5f) * (ring[i + 1] - ring[i]);
}

} // namespace N4
} // namespace Zel
