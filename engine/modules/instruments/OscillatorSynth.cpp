#include "engine/modules/instruments/OscillatorSynth.h"

#include <cmath>
#include <cstring>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_destinations(
    "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|Amp Hold|"
    "Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B|Detune");

const zqParameterInfo s_rows[3] = {
    {0, "Detune", 0, 0.5f, "Detune", &s_percent, "Oscillator detune", 0, nullptr},
    {1, "Shape", 0, 0.0f, "Shape", &s_percent, "Saw to Square wave", 0, nullptr},
    {2, "Sub", 0, 0.0f, "Sub", &s_percent, "Sub-oscillator mix", 0, nullptr},
};

} // namespace

OscillatorSynth::OscillatorSynth(zqDSP* parent, zqStreamInfo* info) : N4Synth(parent, info) {}

const zqParameterInfo* OscillatorSynth::sharedRows() { return s_rows; }
const zqParameterType* OscillatorSynth::destinationType() { return &s_destinations; }

void OscillatorSynth::install(const zqParameterInfo& ownRow, zqStreamInfo* info)
{
    const zqParameterInfo rows[4] = {s_rows[0], s_rows[1], s_rows[2], ownRow};
    useDerivedLayout(rows, 4);
    prepare(info);
    const float rate = sampleRate();
    baseLogPitch = std::log(kPitchReference / rate);
    for (std::int32_t i = 0; i < kDerivedPublished; ++i)
        setParameter(i, getParameterTable()[i].defaultValue);
}

bool OscillatorSynth::prepare(zqStreamInfo* info)
{
    N4Synth::prepare(info);
    baseLogPitch = std::log(kPitchReference / sampleRate());
    if (values && totalCount >= kDerivedPublished)
        for (std::int32_t i = 0; i < kDerivedPublished; ++i)
            setParameter(i, values[i]);
    return true;
}

void OscillatorSynth::setParameter(std::int32_t index, float value)
{
    if (index >= firstRow && index < firstRow + kRowCount) {
        N4Synth::setParameter(index, value);
        return;
    }
    if (index < 0 || index >= totalCount)
        return;
    value = zqParameterType::sanitize(value); // NaN as 0, limited to 0..1
    zqDSP::setParameter(index, value);
    if (index == kDetune)
        detune = value;
    else if (index == kShape)
        shape = value;
    else if (index == kSub)
        subLevel = value * value;
    ++changeCounter;
}

const zqParameterType* OscillatorSynth::modRowType(int k)
{
    if (k >= 0 && k < ModMatrix::kRows * ModMatrix::kColumns && k % ModMatrix::kColumns == 3)
        return &s_destinations;
    return N4Synth::modRowType(k);
}

void OscillatorSynth::clearOutputsIfAsked(float* left, float* right, std::int32_t frames, std::uint32_t* flags)
{
    if (!flags || !(*flags & zelPlugin::kProcessClearOutputs))
        return;
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
    std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
}

float* OscillatorSynth::extraDestination(N4SynthVoice* voice, int number)
{
    if (number >= kDestinationDetune && voice)
        return &static_cast<DetuneVoice*>(voice)->detune;
    return nullptr;
}

} // namespace N4
} // namespace Zel
