/*
 * Finds the next half beat in each block from the host position and starts a click there by
 * setting an amplitude, a flip period and a countdown. render then plays that state, which lives
 * in members so that a click can ring on across blocks. setParameter converts the settings into
 * per-sample values beforehand, and the pitch of a click is fixed when it starts. Output goes
 * either to the module's own buffers or to a bus borrowed from the stream manager.
 */
#include "engine/modules/modulation/Metronome.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_pitch(nullptr, "Hz", 250.0f, 4000.0f);
const zqParameterTypeOff123 s_bus("Patch", nullptr, 0, 16);

const zqParameterInfo s_params[Metronome::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "On", 0, 0.0f, "On", &s_onOff, nullptr, 0, nullptr},
    {1, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
    {2, "Decay", 0, 0.5f, "Decay", &s_percent, nullptr, 0, nullptr},
    {3, "Pitch", 0, 0.5f, "Pitch", &s_pitch, nullptr, 0, nullptr},
    {4, "Accent", 0, 0.2f, "Accent Level", &s_percent, nullptr, 0, nullptr},
    {5, "AccentPitch", 0, 0.5f, "Accent Pitch", &s_percent, nullptr, 0, nullptr},
    {6, "OutputBus", 0, 0.0f, "Output Bus", &s_bus, nullptr, 0, nullptr},
};

constexpr float kSilent = 0.0001f;

} // namespace

Metronome::Metronome(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    // Without a parent or a patch both pointers stay null: state changes are then not sent, and a
    // chosen bus falls back to the module's own outputs.
    if (parent) {
        std::int32_t size = 0;
        auto* patch = static_cast<const N4Patch*>(parent->getData('N4pp', &size));
        if (patch && size > 0) {
            listener_ = patch->getOwner();
            streams_ = patch->getStreamManager();
        }
    }
}

Metronome::~Metronome() = default;

zqDSP* Metronome::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Metronome(parent, streamInfo); }
const zqParameterInfo* Metronome::parameterTable() { return s_params; }

bool Metronome::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // Reapplied after the base prepare because the decay and both periods are computed from
    // sampleRate.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    reported_ = false;
    amplitude_ = 0.0f;
    return true;
}

void Metronome::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kOn:
    case kLevel: {
        on_ = zqParameterType::isOn(values[kOn]);
        const float x = values[kLevel];
        // On and Level share this result, so either change has to recompute it; a Level of 0.5
        // gives 0.25.
        level_ = on_ ? x * x : 0.0f;
        break;
    }
    case kDecay:
        // The inner exponential is a decay rate per second: about 1097 at v = 0 (a time constant
        // near 0.9 ms) and 12 at v = 1 (near 82 ms).
        decay_ = std::exp(-std::exp(7.0f - 4.5f * v) / sampleRate);
        break;
    case kPitch:
        period_ = sampleRate / (250.0f * std::exp(2.7725887f * v));
        // The accent period derives from period_, so a Pitch change must refresh it too; full
        // Accent Pitch divides it by four, two octaves up.
        accentPeriod_ = period_ * std::exp(-1.3863f * static_cast<float>(values[kAccentPitch]));
        break;
    case kAccent:
        accentFactor_ = 0.7f * v;
        break;
    case kAccentPitch:
        accentPeriod_ = period_ * std::exp(-1.3863f * v);
        break;
    case kOutputBus:
        bus_ = std::min(std::max(static_cast<int>(16.0f * v + 0.5f), 0), 16);
        break;
    default:
        break;
    }
}

void Metronome::render(float* left, float* right, std::int32_t frames)
{
    for (std::int32_t i = 0; i < frames; ++i) {
        clickCountdown_ -= 1.0f;
        if (clickCountdown_ < 0.0f) {
            // Adding the period rather than resetting keeps the fraction: with 44.1 the first flip
            // comes after 45 samples and the next after 44, so rounding does not accumulate.
            clickCountdown_ += clickPeriod_;
            amplitude_ = -amplitude_;
        }
        amplitude_ *= decay_;
        left[i] += amplitude_;
        right[i] += amplitude_;
    }
}

void Metronome::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    // Comes before the silence test so that switching off is still reported, although level_ is
    // already zero by then.
    if (on_ != reported_ && getOwner()) {
        reported_ = on_;
        if (listener_) {
            const std::uint8_t state = reported_ ? 1 : 0;
            listener_->setData(kPlayCode, &state, 1);
        }
    }
    if (level_ < kSilent) {
        amplitude_ = 0.0f;
        return;
    }
    if (frames <= 0)
        return;
    float** dest = outputs;
    bool ownOutputs = true;
    if (bus_ != 0 && streams_) {
        dest = streams_->busBuffers(bus_ - 1, 2);
        ownOutputs = false;
    }
    if (!dest || !dest[0] || !dest[1])
        return;
    float* left = dest[0] + offset;
    float* right = dest[1] + offset;

    zqStreamInfo* si = getStreamInfo();
    std::int32_t s = frames + 1;
    std::int64_t n = 0;
    std::int64_t c = 8;
    if (si) {
        c = std::max<std::int64_t>(static_cast<std::int64_t>(2.0 * si->barLength + 0.5), 1);
        // Position in half beats, taken one sample before the block. A beat exactly on the block's
        // first sample then lies about one sample ahead; measured from the block start, it would
        // count as already passed.
        const double d = 2.0 * (si->position - si->barOffset - si->beatsPerSample);
        const double t = std::trunc(d);
        double f = d - t;
        if (f < 0.0)
            f += 1.0;
        // The next half beat, floor(d) + 1, also for negative positions: d = 3.4 gives 4 and d =
        // -0.4 gives 0.
        n = static_cast<std::int64_t>(t) + (d - t >= 0.0 ? 1 : 0);
        const double distance = (1.0 - f) * 0.5 * si->samplesPerBeat;
        s = distance < static_cast<double>(frames + 1) ? static_cast<std::int32_t>(distance) : frames + 1;
        // Bars with an even count click on whole beats, so odd half beats are dropped here. A bar
        // of 4 beats has c = 8 and uses 0, 2, 4, 6; one of 3.5 has c = 7 and uses them all.
        if (c % 2 == 0 && (n % 2 + 2) % 2 == 1)
            s = frames + 1;
    }
    std::int32_t done = 0;
    bool rendered = false;
    // The previous click's tail is played up to s before its state is overwritten. When s equals
    // frames, the new click is only set up here and first sounds in the next block.
    if (s <= frames) {
        if (std::fabs(amplitude_) > kSilent && s > 0) {
            render(left, right, s);
            rendered = true;
        }
        const bool downbeat = (n % c + c) % c == 0;
        // The accent raises the downbeat and lowers the others by the same share: the default 0.2
        // gives a factor of 0.14, hence 1.14 and 0.86 times the level.
        if (downbeat) {
            amplitude_ = (1.0f + accentFactor_) * level_;
            clickPeriod_ = accentPeriod_;
        } else {
            amplitude_ = (1.0f - accentFactor_) * level_;
            clickPeriod_ = period_;
        }
        clickCountdown_ = clickPeriod_;
        done = s;
    }
    if (std::fabs(amplitude_) > kSilent && done < frames) {
        render(left + done, right + done, frames - done);
        rendered = true;
    }
    // Writing to a bus leaves this module's own outputs untouched, so their silent flag must stay
    // as it is.
    if (rendered && ownOutputs && flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

} // namespace N4
} // namespace Zel
