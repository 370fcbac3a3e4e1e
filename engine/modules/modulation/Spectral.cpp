/*
 * Shapes stereo audio one spectrum frame at a time. setParameter stores a raw value and has
 * applySetting turn it into working units, kept in pending_ or, for mix, gain, sync and note
 * length, in atomics. The next process call that passes its early returns copies pending_ into
 * both channel frameworks, sends a copy of the input through them and blends the result with a
 * delayed dry signal. Inside each framework processSpectrum works out and applies one gain per
 * bin. prepare must run first, since it sizes the buffers process relies on.
 */
#include "engine/modules/modulation/Spectral.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kMixGlideSeconds = 0.015f; // mix and gain, each stage

// The 20 to 20000 Hz range has to agree with frequencyIndex, which computes the value in use
// separately.
zqParameterTypeExp s_frequency(nullptr, "Hz", 20.0f, 20000.0f);
zqParameterTypeFloat s_level("%.1f", "dB", -100.0f, 0.0f);
zqParameterTypeExp s_seconds(nullptr, "s", 0.01f, 10.0f);
zqParameterTypePercent s_percent("%.0f");
zqParameterTypeOnOff s_onOff;
zqParameterTypeString s_notes("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
zqParameterTypeFloat s_gain("%.1f", "dB", -24.0f, 24.0f);

const zqParameterInfo s_params[Spectral::kParamCount] = {
    {0, "MinFreq", 0, 0.0f, "Min Freq", &s_frequency, nullptr, 0, nullptr},
    {1, "MaxFreq", 0, 1.0f, "Max Freq", &s_frequency, nullptr, 0, nullptr},
    {2, "MinLev", 0, 0.0f, "Min Level", &s_level, nullptr, 0, nullptr},
    {3, "MaxLev", 0, 1.0f, "Max Level", &s_level, nullptr, 0, nullptr},
    {4, "Attack", 0, 0.0f, "Attack", &s_seconds, nullptr, 0, nullptr},
    {5, "Release", 0, 0.0f, "Release", &s_seconds, nullptr, 0, nullptr},
    {6, "Dissolve", 0, 0.0f, "Dissolve", &s_percent, nullptr, 0, nullptr},
    {7, "Sync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {8, "Rate", 0, 0.0f, "Rate", &s_seconds, nullptr, 0, nullptr},
    {9, "Stereo", 0, 0.0f, "Stereo", &s_percent, nullptr, 0, nullptr},
    {10, "StereoLP", 0, 0.0f, "Stereo LowPass", &s_frequency, nullptr, 0, nullptr},
    {11, "Harm", 0, 0.0f, "Harmonize", &s_percent, nullptr, 0, nullptr},
    {12, "HarmOn", 0, 0.0f, "HarmonizeOn", &s_onOff, nullptr, 0, nullptr},
    {13, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {14, "Gain", 0, 0.5f, "Gain", &s_gain, nullptr, 0, nullptr},
};

// The Rate row as it reads while Sync is on.
const zqParameterInfo s_syncedRate = {8, "Rate", 0, 0.0f, "Rate", &s_notes, nullptr, 0, nullptr};

const double kNoteBeats[] = {4.0, 2.0, 1.333333, 1.0, 0.666667, 0.5, 0.333333, 0.25, 0.166667, 0.125, 0.083333};

} // namespace

// Gives a bin and its mirror one gain: the smoothed level and dissolve gain inside the band, zero
// outside it or where the harmonic filter rejects the bin. n must not exceed kSize, because power,
// gain and dissolved hold kSize / 2 entries.
void SpectralOverlapFFT::processSpectrum(float* spectrum, int n)
{
    const int half = n / 2;
    for (int k = 0; k < half; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        power[k] = re * re + im * im;
    }
    ratePhase += rateIncrement;
    // With an increment of 0.25 from phase 0, the fifth frame reaches 1.25, draws new flags and
    // goes on from 0.25. Flags hold between draws, so a changed dissolve amount shows at the next
    // draw.
    if (ratePhase > 1.0f) {
        ratePhase -= 1.0f;
        for (int k = 0; k < half; ++k)
            dissolved[k] = static_cast<float>(plat::rand()) * (1.0f / 32767.0f) < dissolve ? 1 : 0;
    }
    const int L = lowIndex;
    const int H = highIndex;
    for (int k = 0; k < half; ++k) {
        const int i = 2 * k;
        // Both limits are inclusive. With L = 200 and H = 100 the band turns into a notch: indices
        // 102 to 198 are muted. A muted bin's gain[k] is left as it was, so it resumes from there
        // when the band reaches it again.
        const bool inBand = L <= H ? (i >= L && i <= H) : (i <= H || i >= L);
        float d = 0.0f;
        if (inBand) {
            // The minimum is tested before the maximum, and a dissolved bin overrides both. The
            // division is reached only with power above a maximum that is itself never negative,
            // so the divisor cannot be zero.
            float target = 1.0f;
            if (power[k] < minimumLevel)
                target = 1e-8f;
            else if (power[k] > maximumLevel)
                target = maximumLevel / power[k];
            if (dissolved[k])
                target = 1e-8f;
            // One-pole smoothing, one step per frame: attack while the gain rises, release while
            // it falls. A coefficient of 1 jumps straight to the target; 0.01 covers a hundredth
            // of the remaining distance.
            const float coefficient = target > gain[k] ? attack : release;
            gain[k] += (target - gain[k]) * coefficient;
            d = gain[k];
        }
        if (harmonicOn) {
            const float f = static_cast<float>(i) * (1.0f / 4096.0f) / inverseSampleRate;
            const float r = rootFrequency;
            float x;
            // Above the root, x is the distance to the nearest multiple, in roots: with r = 220, f
            // = 630 gives 2.864, a remainder of 0.864, folded to 0.136. It cannot exceed 0.5.
            if (f > r) {
                x = std::fmod(f / r, 1.0f);
                if (x > 0.5f)
                    x = 1.0f - x;
            } else if (f == r) {
                x = 0.0f;
            } else {
                // Below the root, x counts octaves down, so 110 Hz under a 220 Hz root gives 1.
                // Bin 0 gets infinity, which avoids dividing by zero and mutes it whenever the
                // filter is on.
                x = f > 0.0f ? std::log2(r / f) : INFINITY;
            }
            // Only d is cleared; gain[k] keeps smoothing, so switching the filter off brings the
            // bin back at its current level.
            if (x > harmonicThreshold)
                d = 0.0f;
        }
        // The bin and its mirror N - 1 - k (not N - k).
        float* a = spectrum + 2 * k;
        // With k below half, the mirrors cover half to n - 1, so each bin is scaled exactly once.
        float* b = spectrum + 2 * (n - 1 - k);
        a[0] *= d;
        a[1] *= d;
        b[0] *= d;
        b[1] *= d;
    }
}

Spectral::Spectral(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    // The phase tables: one draw for table A, then one for table B, per index.
    unsigned state = 1234;
    // Scales the 16-bit state to a phase between about -pi and pi. The first state is 22467,
    // giving about -0.988. The fixed seed makes the tables the same in each instance.
    const float c = 9.5875264e-5f;
    for (int n = 0; n < OverlapFFT::kSize; ++n) {
        state = (13709u * state + 13849u) & 0xFFFFu;
        tableA_[n] = static_cast<float>(state) * c - 3.14159265f;
        state = (13709u * state + 13849u) & 0xFFFFu;
        tableB_[n] = static_cast<float>(state) * c - 3.14159265f;
    }
    left_.phaseTable = tableA_;
    right_.phaseTable = tableB_;
}

zqDSP* Spectral::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Spectral(parent, streamInfo);
}

const zqParameterInfo* Spectral::parameterTable()
{
    return s_params;
}

double Spectral::noteBeatsOf(int item)
{
    // Out-of-range items are clamped to the first or last note, keeping the table access in
    // bounds.
    return kNoteBeats[item < 0 ? 0 : (item > 10 ? 10 : item)];
}

// Maps 0..1 to 20..20000 Hz on an exponential scale, then to a rounded float index, twice the bin
// number. At 44100 Hz, x = 0 gives 2 and x = 1 gives 1858. The result depends on sampleRate, so
// prepare has to replay the settings.
int Spectral::frequencyIndex(float x) const
{
    return static_cast<int>(20.0f * std::exp(6.907755f * x) * 4096.0f / sampleRate + 0.5f);
}

bool Spectral::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    left_.prepare();
    right_.prepare();
    const int block = streamInfo && streamInfo->getMaxBlockSize() > 0 ? streamInfo->getMaxBlockSize() : 8192;
    for (int c = 0; c < 2; ++c) {
        input_[c].resize(block, 0);
        wet_[c].resize(block, 0);
        dry_[c].resize(kLatency, 0);
    }
    dryWrite_ = 0;
    for (SpectralOverlapFFT* f : {&left_, &right_}) {
        std::fill(std::begin(f->power), std::end(f->power), 1.0f);
        std::fill(std::begin(f->gain), std::end(f->gain), 1.0f);
        f->ratePhase = 0.0f;
        f->inverseSampleRate = inverseSampleRate;
    }
    // Must precede the replay below, because a synced Rate is computed from beatsPerSample_. The
    // replay in turn must precede the settle calls, which start mix and gain at the targets it
    // stores.
    if (streamInfo)
        beatsPerSample_ = static_cast<float>(streamInfo->beatsPerSample);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    mix_.setTime(kMixGlideSeconds, sampleRate);
    gain_.setTime(kMixGlideSeconds, sampleRate);
    mix_.settle(mixTarget_.load(std::memory_order_relaxed));
    gain_.settle(gainTarget_.load(std::memory_order_relaxed));
    return true;
}

const zqParameterInfo* Spectral::getParameterInfo(std::int32_t index)
{
    if (index == kRate && sync_.load(std::memory_order_relaxed))
        return &s_syncedRate;
    return N4Effect::getParameterInfo(index);
}

void Spectral::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index);
}

void Spectral::applySetting(std::int32_t index)
{
    const float x = zqParameterType::sanitize(values[index]);
    Settings& p = pending_;
    switch (index) {
    case kMinFreq:
        p.lowIndex = frequencyIndex(x);
        break;
    case kMaxFreq:
        p.highIndex = frequencyIndex(x);
        break;
    case kMinLev:
        // x = 1 gives a power of 1 and x = 0.5 about 1e-5. Below 0.01 the threshold is 0, and
        // since no power is less than 0, the minimum test then removes nothing.
        p.minimumLevel = x >= 0.01f ? std::exp(23.0f * (x - 1.0f)) : 0.0f;
        break;
    case kMaxLev:
        p.maximumLevel = x >= 0.01f ? std::exp(23.0f * (x - 1.0f)) : 0.0f;
        break;
    case kAttack:
        p.attack = std::exp(-4.6f * x);
        break;
    case kRelease:
        p.release = std::exp(-4.6f * x);
        break;
    case kDissolve:
        p.dissolve = x >= 0.01f ? 1.0f - std::exp(-6.9f * x) : 0.0f;
        break;
    case kSync: {
        const bool on = zqParameterType::isOn(x);
        // sync_ already holds the new mode when Rate is applied again, so the nested call takes
        // the matching branch. An unchanged switch skips this.
        if (sync_.exchange(on, std::memory_order_relaxed) != on)
            setParameter(kRate, values[kRate]); // the row now reads the other way
        break;
    }
    case kRate:
        if (sync_.load(std::memory_order_relaxed)) {
            const int note = std::min(static_cast<int>(10.0f * x + 0.5f), 10);
            noteBeats_.store(static_cast<float>(noteBeatsOf(note)), std::memory_order_relaxed);
            // The share of a note that 682 samples take up. At 2 beats per second, 44100 Hz and a
            // one-beat note it is about 0.031 per frame.
            p.rateIncrement = 682.0f * beatsPerSample_ / noteBeats_.load(std::memory_order_relaxed);
        } else {
            p.rateIncrement = std::exp(-6.76f * x);
        }
        break;
    case kStereo:
        p.phaseAmount = x;
        break;
    case kStereoLP:
        p.phaseStart = frequencyIndex(x);
        break;
    case kHarm:
        // Harm 1 gives 0.01 and Harm 0.5 gives 0.2575. Up to about 0.29 the threshold stays above
        // 0.5, the largest distance found above the root, so only bins below the root can be
        // removed.
        p.harmonicThreshold = x >= 0.01f ? (1.0f - x) * (1.0f - x) * 0.99f + 0.01f : 1000.0f;
        break;
    case kHarmOn:
        p.harmonicOn = zqParameterType::isOn(x);
        break;
    case kMix:
        // Squared for finer control at the low end: Mix 0.5 stores 0.25, which leaves the dry
        // signal at 0.75.
        mixTarget_.store(x * x, std::memory_order_relaxed);
        break;
    case kGain:
        // Two parabolas: 0 gives 0.0625 (about -24 dB), 0.5 gives 1 and 1 gives 16 (about +24 dB).
        // process applies this to the wet signal only.
        gainTarget_.store(x >= 0.5f ? 60.0f * (x - 0.5f) * (x - 0.5f) + 1.0f : 3.9375f * x * x + 0.0625f,
                          std::memory_order_relaxed);
        break;
    default:
        break;
    }
    publish();
}

const void* Spectral::getData(std::int32_t code, std::int32_t* size)
{
    if (code == 'ltcy') {
        // The answer lives in a member so that the returned pointer stays valid after the call.
        latencyAnswer_ = kLatency;
        if (size)
            *size = 4;
        return &latencyAnswer_;
    }
    return N4Effect::getData(code, size);
}

bool Spectral::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    // A raw note-on with data2 of 0 is refused, as MIDI uses it for note-off. The root therefore
    // holds after a note ends. Note 69 gives 440 Hz.
    if (kind != kN4NoteOnGain && !(kind == kN4NoteOnRaw && event->data2 != 0))
        return false;
    root_.store(static_cast<float>(27.5 * std::pow(2.0, (event->data1 - 21) / 12.0)), std::memory_order_relaxed);
    return true;
}

void Spectral::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                       std::int32_t offset)
{
    // Both early returns come before dirty_ is cleared, so waiting settings survive until a block
    // that is processed.
    if (!runTail(flags, frames))
        return;
    if (!input_[0].data || frames <= 0)
        return;
    // Settings from setParameter reach both frameworks here, between frames.
    if (dirty_.exchange(false, std::memory_order_acquire)) {
        const Settings p = pending_;
        for (SpectralOverlapFFT* f : {&left_, &right_}) {
            f->lowIndex = p.lowIndex;
            f->highIndex = p.highIndex;
            f->minimumLevel = p.minimumLevel;
            f->maximumLevel = p.maximumLevel;
            f->attack = p.attack;
            f->release = p.release;
            f->dissolve = p.dissolve;
            f->rateIncrement = p.rateIncrement;
            f->phaseAmount = p.phaseAmount;
            f->phaseStart = p.phaseStart;
            f->harmonicThreshold = p.harmonicThreshold;
            f->harmonicOn = p.harmonicOn;
        }
    }
    left_.rootFrequency = right_.rootFrequency = root_.load(std::memory_order_relaxed);
    if (sync_.load(std::memory_order_relaxed) && streamInfo) {
        const float beats = noteBeats_.load(std::memory_order_relaxed);
        // Replaces the phase the hook has been advancing, tying the draws to the song position:
        // 1.25 beats past the bar offset with a one-beat note gives 0.25. The hook still adds its
        // increment per frame, and that carries the phase past 1.
        const float phase = std::fmod(static_cast<float>(streamInfo->position) - static_cast<float>(streamInfo->barOffset), beats) / beats;
        left_.ratePhase = right_.ratePhase = phase;
    }

    // Blocks longer than prepared go through in pieces of the prepared size.
    const std::int32_t piece = input_[0].lengthA;
    for (std::int32_t done = 0; done < frames; done += piece) {
        const std::int32_t n = std::min(piece, frames - done);
        const std::int32_t at = offset + done;
        mix_.begin(mixTarget_.load(std::memory_order_relaxed));
        gain_.begin(gainTarget_.load(std::memory_order_relaxed));
        // Both channels are copied before any output of this piece is written, so the host may
        // pass the same buffers for input and output.
        std::memcpy(input_[0].data, inputs[0] + at, sizeof(float) * static_cast<std::size_t>(n));
        std::memcpy(input_[1].data, inputs[1] + at, sizeof(float) * static_cast<std::size_t>(n));
        float* inL[1] = {input_[0].data};
        float* inR[1] = {input_[1].data};
        float* wetL[2] = {wet_[0].data, wet_[0].data};
        float* wetR[2] = {wet_[1].data, wet_[1].data};
        left_.process(inL, wetL, n);
        right_.process(inR, wetR, n);

        float* dryL = dry_[0].data;
        float* dryR = dry_[1].data;
        float* outL = outputs[0] + at;
        float* outR = outputs[1] + at;
        for (std::int32_t i = 0; i < n; ++i) {
            const float mix = mix_.advance();
            const float gain = gain_.advance();
            // The dry path comes out as late as the wet one: the sample read is the one
            // written kLatency samples earlier, then its place takes the new input.
            const float dl = dryL[dryWrite_];
            const float dr = dryR[dryWrite_];
            dryL[dryWrite_] = input_[0].data[i];
            dryR[dryWrite_] = input_[1].data[i];
            // Gain at its top on full-scale input passes +24 dBFS: the shared level bound
            // from +18 dBFS leaves every other level alone.
            outL[i] = boundLevel((1.0f - mix) * dl + gain * 0.5f * mix * wet_[0].data[i], kLevelBoundHighKnee);
            outR[i] = boundLevel((1.0f - mix) * dr + gain * 0.5f * mix * wet_[1].data[i], kLevelBoundHighKnee);
            dryWrite_ = (dryWrite_ + 1) % kLatency;
        }
    }
}

} // namespace N4
} // namespace Zel
