/*
 * Sings with pooled voices: a pulse train is integrated, smoothed, mixed with noise and a
 * resonance, then high-passed. setParameter turns knobs into atomic derived values and bumps a
 * change counter; renderVoice reloads its cached copies when the counter differs from the one it
 * last saw. Note and pedal events only change a voice's targets and state (4 keyed, 2 held by the
 * pedal, 1 released), and renderVoice moves pitch, brightness and amplitude toward them. In mono
 * mode held_ remembers the keys to return to.
 */
#include "engine/modules/instruments/VocalCords.h"

#include <algorithm>
#include <cmath>

#include "engine/core/OnePole.h"
#include "engine/core/RateScaledFactor.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeString s_mode("Poly|Mono");
// setParameter converts through s_octave and s_rate, so their ranges shape the sound and not just
// the display.
zqParameterTypeInt s_octave("%+d", nullptr, -2, 4);
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeExp s_rate(nullptr, "Hz", 2.75f, 11.0f);
zqParameterTypeBiPercent s_signed("%+.0f", "%");

// The row number is also the Param value and the slot in derived_.
const zqParameterInfo s_params[VocalCords::kParamCount] = {
    {0, "Mono", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {1, "Octave", 0, 0.5f, "Octave", &s_octave, nullptr, 0, nullptr},
    {2, "Scoop", 0, 0.5f, "Pitch Scoop", &s_percent, nullptr, 0, nullptr},
    {3, "Jitter", 0, 0.5f, "Pitch Jitter", &s_percent, nullptr, 0, nullptr},
    {4, "VibRate", 0, 0.5f, "Vib Rate", &s_rate, nullptr, 0, nullptr},
    {5, "VibDepth", 0, 0.2f, "Vib Depth", &s_percent, nullptr, 0, nullptr},
    {6, "VibAT", 0, 0.4f, "AT>Vib", &s_percent, nullptr, 0, nullptr},
    {7, "Bright", 0, 0.5f, "Bright", &s_percent, nullptr, 0, nullptr},
    {8, "KeyBright", 0, 0.5f, "Key>Bright", &s_signed, nullptr, 0, nullptr},
    {9, "VelBright", 0, 1.0f, "Vel>Bright", &s_percent, nullptr, 0, nullptr},
    {10, "VelLevel", 0, 0.25f, "Vel>Level", &s_percent, nullptr, 0, nullptr},
    {11, "Breath", 0, 0.5f, "Breath", &s_percent, nullptr, 0, nullptr},
    {12, "Buzz", 0, 0.5f, "Buzz", &s_percent, nullptr, 0, nullptr},
    {13, "Nose", 0, 0.5f, "Nose", &s_signed, nullptr, 0, nullptr},
    {14, "Body", 0, 0.5f, "Body", &s_signed, nullptr, 0, nullptr},
};

constexpr float kPi = 3.14159265f;
constexpr float kMiddleC = 261.62558f;
// The pitch (cycles per sample) stays below the Nyquist frequency, where one glottal step
// per sample at most keeps the pulse train and the leaky integrator bounded.
constexpr float kHighestPitch = 0.49f;
// A downward legato overshoots its target (the glide is underdamped): the pitch is kept
// from falling below half the note frequency, an octave under it, so it never reaches
// zero, where the integrator x - x * pitch would grow without bound.
constexpr float kLowestPitchShare = 0.5f;
// The resonance's state-variable filter is stable only while its coefficient stays well
// below 1.24: 12000 / rate is held at 1 for rates under 12 kHz.
constexpr float kHighestResonanceCoefficient = 1.0f;

} // namespace

const zqParameterInfo* VocalCords::parameterTable() { return s_params; }

VocalCords::VocalCords(zqDSP* parent, zqStreamInfo* info) : PoolInstrument(parent, info)
{
    // Gives the atomics a defined value before anything can read them.
    for (auto& d : derived_)
        d.store(0.0f, std::memory_order_relaxed);
    setParameterTable(s_params, kParamCount, kParamCount);
    prepare(info);
}

zqDSP* VocalCords::create(zqDSP* parent, zqStreamInfo* info) { return new VocalCords(parent, info); }

bool VocalCords::prepare(zqStreamInfo* info)
{
    held_.clear();
    pedal_ = false;
    pressure_ = 0.0f;
    bend_ = 1.0f;
    PoolInstrument::prepare(info); // frees the voices, re-applies every parameter
    // Comes after the base call, so that sampleRate() belongs to the new stream.
    noiseCoefficient_ = onePoleCoefficient(2800.0f / sampleRate());
    return true;
}

void VocalCords::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    const float x = zqParameterType::sanitize(value);
    zqDSP::setParameter(index, x);
    const float rate = sampleRate();
    float d = x;
    switch (index) {
    case kMono: d = zqParameterType::isOn(x) ? 1.0f : 0.0f; break;
    case kOctave: d = static_cast<float>(s_octave.toStep(x)); break;
    // Full scoop is 0.97, half a semitone. A note starts at the square of it, a whole semitone
    // low, and sinks by half a semitone on release.
    case kScoop: d = std::exp(-0.03f * x); break;
    case kJitter: d = 0.7f * x * x * x; break;
    // Radians per control step, since the vibrato advances once every kControlStep samples.
    case kVibRate: d = s_rate.toPlain(x) * 2.0f * kPi * static_cast<float>(kControlStep) / rate; break;
    case kVibDepth:
    // Full depth is 0.06, about a semitone.
    case kVibAT: d = 0.06f * x * x; break;
    case kBright: d = 2.0f * x; break;
    // noteFrequency doubles per octave, and at x = 0.5 this factor halves per octave (12 * 0.0578
    // = ln 2), so brightness is the same on all keys. At 1 it follows the key, at 0 high keys get
    // darker.
    case kKeyBright: d = (x - 1.0f) * 0.1155f; break;
    case kVelBright: d = 3.0f * x; break;
    // Runs from -0.3 to 1; below about 0.23 it is negative and soft notes come out louder than
    // hard ones.
    case kVelLevel: d = 1.3f * x - 0.3f; break;
    // Divided by 32767 because the raw plat::rand() value is multiplied by it.
    case kBreath: d = 0.06f * x * x / 32767.0f + 1e-6f / 32767.0f; break;
    case kBuzz: d = 0.12f * x * x / 32767.0f + 1e-6f / 32767.0f; break;
    case kNose: d = 0.7f * x - 0.5f; break;
    // The argument falls from 602 / rate to 67 / rate, so a higher Body setting keeps more of the
    // low end.
    case kBody: d = onePoleCoefficient(std::exp(6.4f - 2.2f * x) / rate); break;
    default: break;
    }
    // Stored before the counter moves: the other way round, a voice could note the new count while
    // caching the old value.
    derived_[index].store(d, std::memory_order_relaxed);
    touchCounter();
}

// Octave is read here, so turning it affects the next note only. Key 72 at octave 0 is 12
// semitones, 523 Hz divided by the rate. Pitch and amplitude are left alone, which is what makes a
// mono change of key glide.
void VocalCords::setNote(VocalCordsVoice* v, int key, int velocity)
{
    const float rate = sampleRate();
    v->note = key;
    v->semitones = key + 12 * static_cast<int>(derived(kOctave)) - 60;
    v->velocityAmplitude = static_cast<float>(velocity * velocity) * 6.200012e-5f;
    v->noteFrequency = kMiddleC * std::exp2(static_cast<float>(v->semitones) / 12.0f) / rate;
    const float velLevel = derived(kVelLevel);
    // At full Vel>Level this is half the velocity amplitude; at the lowest setting it runs from
    // 0.31 for the softest note down to 0.24 for the hardest.
    v->levelTarget = ((v->velocityAmplitude - 1.0f) * velLevel + 1.0f) * (0.2f * velLevel + 0.3f);
    // One behind the current count, so that the next render reloads everything for the new note.
    v->seenCounter = changeCounter() - 1;
}

void VocalCords::noteOn(const N4Event& e)
{
    const bool mono = derived(kMono) > 0.5f;
    if (mono) {
        held_.push(e);
        if (voiceList) {
            auto* v = static_cast<VocalCordsVoice*>(voiceList);
            setNote(v, e.data1, e.data2);
            // Also brings back a voice that was already fading.
            v->state = 4;
            return;
        }
    }
    VocalCordsVoice* v = takeVoice<VocalCordsVoice>();
    if (!v)
        return;
    const float rate = sampleRate();
    v->module = this;
    setNote(v, e.data1, e.data2);
    const float scoop = derived(kScoop);
    v->pitch = scoop * scoop * v->noteFrequency;
    // A random start between -3 and 3, inside the -pi..pi range of the phase, keeps voices from
    // wavering in step.
    v->vibratoPhase = static_cast<float>(plat::rand()) * 6.0f / 32767.0f - 3.0f;
    v->resonanceCoefficient = std::min(12000.0f / rate, kHighestResonanceCoefficient);
    v->noiseCoefficient = noiseCoefficient_;
    // Only mono notes are pushed on held_, so a first mono note gets the 0.5 ms attack and others
    // 10 ms. An ordinary release keeps the same speed.
    v->amplitudeCoefficient = (held_.count == 1 ? 2000.0f : 100.0f) / rate;
    // Makes the very first sample run a control step.
    v->countdown = 1;
}

// Fades at a speed of its own, whatever attack the note had. The voice only changes state here; it
// ends when renderVoice returns false.
void VocalCords::fastRelease(VocalCordsVoice* v)
{
    v->state = 1;
    v->noteFrequency *= derived(kScoop);
    v->amplitudeCoefficient = 1.0f - rateScaledFactor(0.99f, sampleRate()); // 0.01 at 44.1 kHz
    v->levelTarget = 0.0f;
}

// In mono mode, letting go of a key that is not sounding just removes it from held_, because no
// voice carries that note. The pedal comes before the return to an older key, so with the pedal
// down the current note stays.
void VocalCords::noteOff(const N4Event& e)
{
    const int key = e.data1;
    const N4Event* next = held_.pop(key);
    const bool mono = derived(kMono) > 0.5f;
    // Release velocity 128 is outside the MIDI range and asks for a quick fade, which also applies
    // to voices already released and ignores the pedal.
    const bool fast = e.kind() == kN4NoteOff && e.data2 == 128;
    for (N4Voice* n = voiceList; n; n = n->nextOfOwner) {
        auto* v = static_cast<VocalCordsVoice*>(n);
        if (v->note != key || (v->state == 1 && !fast))
            continue;
        if (fast) {
            fastRelease(v);
        } else if (pedal_) {
            v->state = 2;
        } else if (mono && next) {
            // Goes back to the remembered key with the velocity it was played at.
            setNote(v, next->data1, next->data2);
            v->state = 4;
        } else {
            v->state = 1;
            v->noteFrequency *= derived(kScoop);
            v->levelTarget = 0.0f;
        }
    }
}

bool VocalCords::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    if (kind < 0x10 || kind >= 0xE0)
        return false;
    switch (kind) {
    case kN4NoteOnGain:
        noteOn(*event);
        return true;
    case kN4NoteOnRaw:
        if (event->data2 > 0)
            noteOn(*event);
        else
            noteOff(*event);
        return true;
    case kN4NoteOff:
        noteOff(*event);
        return true;
    case kN4PitchState:
        bend_ = std::exp2(event->pitchStateSemitones() / 12.0f);
        return true;
    case kN4ControlChange:
        if (event->data1 == 64) {
            const bool down = event->data2 > 63;
            // Only voices in state 2 are let go; those whose keys are still down sound on.
            if (pedal_ && !down)
                for (N4Voice* n = voiceList; n; n = n->nextOfOwner)
                    if (n->state == 2)
                        fastRelease(static_cast<VocalCordsVoice*>(n));
            pedal_ = down;
        } else if (event->data1 == 120 || event->data1 == 123) {
            for (N4Voice* n = voiceList; n; n = n->nextOfOwner)
                fastRelease(static_cast<VocalCordsVoice*>(n));
            held_.clear();
        } else if (event->data1 == 121) {
            // Raising the pedal through midiEvent also releases the notes it was holding.
            const N4Event up = N4Event::message(kN4ControlChange, 64, 0);
            midiEvent(&up);
            pressure_ = 0.0f;
            touchCounter();
        }
        return true;
    case kN4ChannelPressure:
        pressure_ = static_cast<float>(event->data1) / 127.0f;
        // Voices cache a vibrato depth that includes the pressure, so they must be told to reload.
        touchCounter();
        return true;
    default:
        return false;
    }
}

// Adds one voice to both channels and returns whether it is still needed. Filter state lives in
// locals during the loop and has to be written back at the end.
bool VocalCords::renderVoice(VocalCordsVoice* v, float* left, float* right, std::int32_t frames)
{
    // Read before the values, so a change that arrives during the reload leaves a newer count and
    // causes another one.
    const std::int32_t counter = changeCounter();
    if (v->seenCounter != counter) {
        v->seenCounter = counter;
        v->bodyCoefficient = derived(kBody);
        v->resonanceGain = derived(kNose);
        v->breath = derived(kBreath);
        v->buzz = derived(kBuzz);
        v->vibratoStep = derived(kVibRate);
        const float depth = derived(kVibDepth);
        // Pressure fades from the Vib Depth amount to the AT>Vib amount; it does not add them.
        v->vibratoDepth = depth + (derived(kVibAT) - depth) * pressure_;
        v->jitter = derived(kJitter);
        const float c = std::max(std::exp(derived(kKeyBright) * static_cast<float>(v->semitones) + derived(kBright) +
                                          (v->velocityAmplitude - 1.0f) * derived(kVelBright)),
                                 0.5f) *
                        v->noteFrequency;
        v->brightTarget = c >= 0.5f ? 0.929f : onePoleCoefficient(c);
        // A brightness still at 0 takes the target at once, so a note does not open from dull.
        if (v->brightCurrent == 0.0f)
            v->brightCurrent = v->brightTarget;
    }
    const float f = bend_ * v->noteFrequency;
    float x = v->integrator, y = v->brightOut, h = v->noise, low = v->low, band = v->band, body = v->body;
    float amp = v->amplitude;
    const float rc = v->resonanceCoefficient;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (--v->countdown <= 0) {
            v->countdown = kControlStep;
            const float j = static_cast<float>(plat::rand()) / 32767.0f - 0.5f;
            float p = v->vibratoPhase + v->vibratoStep;
            if (p > kPi)
                p -= 2.0f * kPi;
            v->vibratoPhase = p;
            const float vib = p - 0.101324f * p * p * p;
            const float target = f * (1.0f + v->vibratoDepth * vib + v->jitter * j);
            const float k = v->vibratoStep;
            // A damped spring pulls the pitch to its target. k is the vibrato step, so a faster
            // vibrato also means faster glides, scoops and brightness changes.
            v->pitchDerivative += (target - 0.7f * v->pitchDerivative - v->pitch) * k;
            v->pitch += k * v->pitchDerivative;
            // Limited to kHighestPitch as well, because std::clamp requires the lower bound not to
            // exceed the upper.
            const float lowest = std::min(kLowestPitchShare * f, kHighestPitch);
            if (v->pitch < lowest || v->pitch > kHighestPitch) {
                v->pitch = std::clamp(v->pitch, lowest, kHighestPitch);
                // Without this the stored speed would keep pushing against the limit.
                v->pitchDerivative = 0.0f;
            }
            v->brightCurrent += (v->brightTarget - v->brightCurrent) * k;
        }
        const float pitch = v->pitch;
        v->glottalPhase -= pitch;
        if (v->glottalPhase < 0.0f) {
            // The overshoot divided by the pitch tells how far back between two samples the pulse
            // fell.
            v->steps.addEdge(pitch > 0.0f ? -v->glottalPhase / pitch : 0.0f, 1.0f);
            v->glottalPhase += 1.0f;
        }
        // Each cycle adds a step of 1 and takes pitch away per sample, 1 in total. The leak grows
        // with the pitch too, so the wave keeps its shape on all notes.
        x = v->steps.next() + x - pitch - x * pitch;
        y += (x - y) * v->brightCurrent;
        // The phase counts down, so Buzz noise sounds in the last quarter of a cycle, just before
        // the next pulse.
        const float level = v->glottalPhase < 0.25f ? v->breath + v->buzz : v->breath;
        const float n = static_cast<float>(plat::rand()) * level;
        // h follows n - y, so n - h below holds the noise without its lows plus a smoothed copy of
        // the tone. That is how the tone is heard even when the resonance gain is zero.
        h += (n - h - y) * v->noiseCoefficient;
        // low moves first and band then uses the new low; the filter relies on this order.
        low += rc * band;
        band += rc * (y + v->previousBright - low - band);
        v->previousBright = y;
        const float z = band * v->resonanceGain - body + (n - h);
        body += z * v->bodyCoefficient;
        const float s = z * amp;
        left[i] += s;
        right[i] += s;
        amp += (v->levelTarget - amp) * v->amplitudeCoefficient;
    }
    v->integrator = x;
    v->brightOut = y;
    v->noise = h;
    v->low = low;
    v->band = band;
    v->body = body;
    v->amplitude = amp;
    // Released voices rank below pedal-held ones, and those below keyed ones; loudness decides
    // within a state.
    v->priority = static_cast<float>(v->state) + v->priorityClass + amp;
    // The target is included so that a new voice, still at amplitude 0, is not ended before it has
    // sounded.
    return amp + v->levelTarget > 1e-6f;
}

void VocalCords::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    renderOwnVoices<VocalCordsVoice>(outputs, frames, flags, offset,
                                     [this](VocalCordsVoice* v, float* l, float* r, std::int32_t n) {
                                         return renderVoice(v, l, r, n);
                                     });
}

} // namespace N4
} // namespace Zel
