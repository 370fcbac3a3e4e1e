#pragma once
// The playback fields of a loaded sample as the sample oscillator reads them (its data,
// format, length, loop and rate), shared by the instruments that excite or play samples.
#include <cstdint>

#include "engine/content/Sample.h"
#include "engine/core/SampleOscillator.h"

namespace Zel {
namespace N4 {

inline SampleFrames sampleFramesOf(const Sample& s)
{
    SampleFrames frames;
    frames.data = s.data;
    frames.bitDepth = static_cast<std::uint8_t>(s.dataFormat);
    frames.channels = s.channels;
    frames.length = s.frames;
    frames.loop = s.loopLength > 0 ? 1 : 0;
    frames.loopEnd = s.loopEnd;
    frames.loopLength = s.loopLength;
    frames.rateRatio = s.rate;
    return frames;
}

} // namespace N4
} // namespace Zel
