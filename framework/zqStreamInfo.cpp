/*
 * Derives beats per sample and its inverse from tempo and sample rate, then advances the position
 * with them.
 */
#include "framework/zqStreamInfo.h"

#include <cstdlib>

zqStreamInfo::zqStreamInfo() : zel::CInterfaceComponent(zel::InterfaceId::StreamInfo) {}

zqStreamInfo::~zqStreamInfo()
{
    std::free(bufferA);
    std::free(bufferB);
}

bool zqStreamInfo::setTempo(const double& bpm)
{
    const bool changed = bpm != tempo;
    tempo = bpm;
    // 120 bpm at 44100 Hz gives 2/44100, hence 22050 samples per beat.
    beatsPerSample = (1.0 / 60.0) / sampleRate * bpm;
    samplesPerBeat = 1.0 / beatsPerSample;
    return changed;
}

double zqStreamInfo::advance(const std::int32_t& frames)
{
    position += frames * beatsPerSample;
    return position;
}

bool zqStreamInfo::setSampleRate(const float& rate)
{
    sampleRate = rate;
    const double current = tempo;
    // Recomputes both ratios for the new rate; the tempo compares equal, so this returns false.
    return setTempo(current);
}
