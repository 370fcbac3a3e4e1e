#pragma once
// One bounded sweep of an instrument: every key 0..127 at velocity 127, one after
// another (each held 3 ms of a 4 ms step, then a short tail), at a sample rate and block
// size, with the rows at their defaults, all at 0 or all at 1. The patch lets one voice
// sound at a time (each key gives the one before it up, to fade as the instrument fades
// a voice it must give up), so that the highest sample is that of a key, not of every
// key's tail together. It reports that sample, the non-finite
// samples that reached the output and the blocks the engine's guard silenced. A render
// that never returns is caught by the caller's watchdog.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/N4Instance.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterInfo.h"
#include "instrument_render.h"

namespace insttest {

constexpr float kSweepCeiling = 15.848932f; // +24 dBFS

enum class SweepRows { Defaults, AllZero, AllOne };

struct SweepOutcome {
    float peak = 0.0f;
    int nonFinite = 0;
    int silencedBlocks = 0;
};

inline const char* sweepRowsName(SweepRows rows)
{
    return rows == SweepRows::Defaults ? "defaults" : rows == SweepRows::AllZero ? "every row at 0" : "every row at 1";
}

inline std::vector<n4render::TimedMidi> everyKeyEvents()
{
    std::vector<n4render::TimedMidi> events;
    for (int key = 0; key < 128; ++key) {
        const double t = key * 0.004;
        events.push_back({t, {0x90, static_cast<std::uint8_t>(key), 127}});
        events.push_back({t + 0.003, {0x80, static_cast<std::uint8_t>(key), 0}});
    }
    return events;
}

// setUp(part, player) runs after the load and before the rows are set (content, idle work).
inline SweepOutcome sweepEveryKey(const std::string& type, double rate, int block, SweepRows rows,
                                  const std::function<void(zqDSP*, Player&)>& setUp = {})
{
    SweepOutcome outcome;
    Player player(rate, block);
    if (!player.load(type))
        return outcome;
    zqDSP* part = player.part<zqDSP>();
    if (!part)
        return outcome;
    Zel::N4::N4Patch* patch = player.renderer().patch();
    patch->setParameter(Zel::N4::N4Patch::kMaxPoly, patch->getParameterInfo(Zel::N4::N4Patch::kMaxPoly)->type->fromStep(1));
    if (setUp)
        setUp(part, player);
    if (rows != SweepRows::Defaults) {
        const float x = rows == SweepRows::AllZero ? 0.0f : 1.0f;
        const int count = part->getParameterCount(true);
        for (int i = 0; i < count; ++i) {
            const zqParameterInfo* info = part->getParameterInfo(i);
            if (info && info->type && info->kind == 0)
                part->setParameter(i, x);
        }
    }
    const Stereo out = player.render(128 * 0.004 + 0.05, everyKeyEvents());
    outcome.peak = std::max(peak(out.left), peak(out.right));
    outcome.nonFinite = player.nonFinite();
    outcome.silencedBlocks = player.renderer().engine()->nonFiniteBlocks();
    return outcome;
}

} // namespace insttest
