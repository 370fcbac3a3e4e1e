/*
 * Formats an oscillator shape as display text: the normalised value becomes an integer from 0 to
 * 300, whose hundreds pick the wave pair and whose remainder gives the mix.
 */
#include "product/dsp/zqParameterTypeTorvixWave.h"

#include <cstdio>

zqParameterTypeTorvixWave::zqParameterTypeTorvixWave(const char* firstWave)
    : zqParameterTypeFloat(firstWave, nullptr, 0.0f, 300.0f)
{
}

void zqParameterTypeTorvixWave::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const char* first = format ? format : "";
    const int n = static_cast<int>(sanitize(x) * 300.0f + 0.5f);
    // Exact multiples of 100 return here, so the mixtures below never show a 0% part.
    switch (n) {
    case 0: std::snprintf(buffer, kParameterTextSize, "%s", first); return;
    case 100: std::snprintf(buffer, kParameterTextSize, "Saw"); return;
    case 200: std::snprintf(buffer, kParameterTextSize, "Square"); return;
    case 300: std::snprintf(buffer, kParameterTextSize, "1%% Pulse"); return;
    default: break;
    }
    // 130 gives q = 1, r = 30 and "70% Saw, 30% Square"; 230 gives "35% Pulse".
    const int q = n / 100;
    const int r = n % 100;
    if (q == 0)
        std::snprintf(buffer, kParameterTextSize, "%d%% %s, %d%% Saw", 100 - r, first, r);
    else if (q == 1)
        std::snprintf(buffer, kParameterTextSize, "%d%% Saw, %d%% Square", 100 - r, r);
    else
        std::snprintf(buffer, kParameterTextSize, "%d%% Pulse", 50 - r / 2);
}
