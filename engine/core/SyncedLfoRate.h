#pragma once
// The rate of a modulation effect's LFO with a Sync switch (flanger, phaser, vintage
// tremolo). A normalised Rate value x means either a free frequency (the module's own
// rate type) or, while Sync is on, one of the 16 note values of kSyncDivisions ("8/4"
// .. "16", step min(15, int(15 x + 0.5))) at the host's tempo. The LFO's phase runs over
// P units per cycle: P = 2 for a phase in -1..1, P = 1 for a phase in 0..1.
//
//   SyncedLfoRate rate(1.0f);                                    // phase in 0..1
//   rate.update(x, sync, info->getBeatsPerSample(), hz, sr);     // on Rate, Sync, tempo
//   phase += rate.increment;                                     // per sample
//   phase = rate.barPhase(position - barStart, offset);          // synced block start
//
// Plain data; the audio thread may call every operation (no allocation).
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

struct SyncedLfoRate {
    explicit SyncedLfoRate(float phaseUnits = 1.0f) : units(phaseUnits) {}

    // Selects the note value of x and recomputes the increment per sample: P x cycles
    // per beat x beats per sample while synced, else P x freeHz / sampleRate. Answers it.
    double update(float x, bool sync, double beatsPerSample, double freeHz, double sampleRate);

    // The phase a synced LFO should have b beats after the bar start:
    // fmod(b x P x cycles per beat + offset, P), shifted down by 1 when P = 2.
    double barPhase(double b, double offset) const;

    // The increment that steers a running phase c toward the synced phase t (unwrapped
    // toward c) with a time constant of a quarter second, for an LFO advanced once every
    // `interval` samples: the synced increment plus 4 x interval x (t - c) / sampleRate.
    double lockedIncrement(double c, double t, double sampleRate, int interval = 1) const;

    // A free-running phase advanced by `frames` samples and wrapped back into
    // [low, low + P).
    double advanced(double phase, int frames, double low) const;

    float units;              // P
    int noteIndex = 0;        // the selected note value, 0..15
    double cyclesPerBeat = 0.0;
    double unitsPerBeat = 0.0; // P x cycles per beat
    double increment = 0.0;    // per sample
};

// The type a Rate row shows: the note values while synced, else the free rate type.
const zqParameterType* syncedRateDisplayType(bool sync, const zqParameterType* freeType);

} // namespace N4
} // namespace Zel
