#include "engine/core/SyncedLfoRate.h"

#include <cmath>

#include "engine/core/N4ParameterTypes.h"

namespace Zel {
namespace N4 {

double SyncedLfoRate::update(float x, bool sync, double beatsPerSample, double freeHz, double sampleRate)
{
    noteIndex = syncDivisionStep(x);
    cyclesPerBeat = syncCyclesPerBeat(x);
    unitsPerBeat = units * cyclesPerBeat;
    if (sync)
        increment = unitsPerBeat * beatsPerSample;
    else
        increment = sampleRate > 0.0 ? units * freeHz / sampleRate : 0.0;
    return increment;
}

double SyncedLfoRate::barPhase(double b, double offset) const
{
    double t = std::fmod(b * unitsPerBeat + offset, static_cast<double>(units));
    if (units == 2.0f)
        t -= 1.0;
    return t;
}

double SyncedLfoRate::lockedIncrement(double c, double t, double sampleRate, int interval) const
{
    if (c >= 0.0 && t < c - 1.0)
        t += 2.0;
    else if (c < 0.0 && t > c + 1.0)
        t -= 2.0;
    const double pull = sampleRate > 0.0 ? 4.0 * interval * (t - c) / sampleRate : 0.0;
    return increment * interval + pull;
}

double SyncedLfoRate::advanced(double phase, int frames, double low) const
{
    double p = std::fmod(phase - low + frames * increment, static_cast<double>(units));
    if (p < 0.0)
        p += units;
    return p + low;
}

const zqParameterType* syncedRateDisplayType(bool sync, const zqParameterType* freeType)
{
    return sync ? static_cast<const zqParameterType*>(&kSyncDivisions) : freeType;
}

} // namespace N4
} // namespace Zel
