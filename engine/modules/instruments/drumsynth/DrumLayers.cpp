#include "engine/modules/instruments/drumsynth/DrumLayers.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;

float clampUnit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// Membrane spectra: frequency ratios of the fundamental and five partials.
constexpr float kRatioFrom[2][6] = {{1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f},
                                    {1.0f, 1.62555f, 2.42291f, 3.2511f, 4.27753f, 6.72687f}};
constexpr float kRatioTo[2][6] = {{1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f}, {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f}};
constexpr float kSpread[6] = {1.0f, 1.02f, 0.98f, 1.02f, 0.97f, 1.01f};

// Interpolated value of one channel of a recording at frames i and i1.
float frameValue(const DrumNoise& n, std::int32_t i, std::int32_t i1, float f, int channel)
{
    if (!n.data || n.channels <= 0 || i >= n.frames || i1 >= n.frames)
        return 0.0f;
    const int c = std::min(channel, n.channels - 1);
    return (1.0f - f) * n.data[i * n.channels + c] + f * n.data[i1 * n.channels + c];
}

// A linear ramp over ms milliseconds: from 0 with its step per sample, or at 1 at once.
void startRamp(float ms, float sampleRate, float& value, float& step)
{
    if (ms <= 0.0f) {
        value = 1.0f;
        step = 0.0f;
    } else {
        value = 0.0f;
        step = 1.0f / (ms * 0.001f * sampleRate);
    }
}

float attackCurve(float t, float attack)
{
    const float w = 1.0f - t / attack;
    return 1.0f - w * w;
}

} // namespace

float drumRate(float c, float s, float x, float sampleRate)
{
    return std::exp(-0.3f * std::exp(c - s * x) / sampleRate);
}

float drumSpeed(float y, float period)
{
    return 1.0f - std::exp(-std::exp(8.16f - y * 9.21f) * period);
}

float drumWeighting(float f, float highWeight, float midWeight, bool& frozen)
{
    if (frozen)
        return 1.0f;
    if (f < 60.0f) {
        frozen = true;
        return 1.0f;
    }
    float d = 1.0f;
    if (f > 375.0f) {
        const float F = std::min(0.0026666666f * f - 1.0f, 1.0f);
        d = F * highWeight + 1.0f - F;
    }
    float g;
    if (f > 750.0f) {
        g = std::max(1.0f - (f - 750.0f) * 0.0026666666f, 0.0f);
        g *= g;
    } else if (f >= 100.0f) {
        g = 1.0f;
    } else {
        g = std::min((f - 60.0f) * 0.025f, 1.0f);
        g *= g;
    }
    return d * (g * midWeight + 1.0f - g);
}

// ---------------------------------------------------------------- K

void KickLayer::start(const KickParams& params, float period, float ratio, const DrumNoise& noise)
{
    p = params;
    T = period;
    const float sr = 1.0f / period;
    x = y = z = 0.25f * p.click + 0.5f;
    reader = DrumLoopReader();
    reader.data = noise.data;
    reader.count = noise.frames;
    reader.stride = noise.channels > 0 ? noise.channels : 1;
    current = p.startFreq * T;
    body = ratio * p.bodyFreq * T;
    inc2 = 2.0f * body;
    inc3 = 3.0f * body;
    harm2 = p.harm2;
    harm3 = p.harm3;
    rumbleDepth = 1.0f;
    rumbleFactor = std::exp(-3.7660515f * T);
    drive = p.drive;
    driveFactor = std::exp(-0.8073704f * T);
    startRamp(p.rumbleFadeMs, sr, rumbleFade, rumbleStep);
    const float n = p.weightFadeMs * 0.001f * sr;
    weightFade = 1.0f;
    weightStep = n >= 1.0f ? 1.0f / n : 1.0f;
    frozen = false;
}

void KickLayer::wrap()
{
    x = wrapPhase(x);
    y = wrapPhase(y);
    z = wrapPhase(z);
}

float KickLayer::next()
{
    float f = current / T;
    const float b = body / T;
    if (f > b)
        f -= fastPow(f - b, p.tweak) * p.speed;
    f = std::max(f, b);
    current = f * T;

    const float noise = reader.next(f);
    float u = p.rumble;
    if (f < 100.0f)
        u *= 0.007f * f + 0.3f;
    u = std::max(u, 0.0f);
    if (current / body < 1.5f) {
        rumbleDepth *= rumbleFactor;
        drive *= driveFactor;
    }
    const float v = rumbleFade;
    rumbleFade += rumbleStep;
    if (rumbleFade > 1.0f) {
        rumbleFade = 1.0f;
        rumbleStep = 0.0f;
    }
    const float i2 = p.harmTrack ? 2.0f * current : inc2;
    const float i3 = p.harmTrack ? 3.0f * current : inc3;

    const float s = DrumWaveTable::lookupA(x);
    const float h = DrumWaveTable::lookupA(y) * harm2 + DrumWaveTable::lookupA(z) * harm3;
    x += (rumbleDepth * u * v * noise + 1.0f) * current;
    y += i2;
    z += i3;
    harm2 *= p.harmDecay;
    harm3 *= p.harmDecay;

    const float q = 1.5f * s;
    const float d2 = drive * drive;
    float w;
    if (p.alternate)
        w = q * (1.0f - 6.6667f * d2 * (1.0f - std::fabs(q)));
    else if (q > 0.0f)
        w = (1.0f + d2) * q - 1.177f * d2;
    else
        w = 4.708f * d2 * q * q + (1.0f + d2) * q - 1.177f * d2;
    w = clampUnit(w / 1.5f);

    const float D = drumWeighting(f, p.highWeight, p.midWeight, frozen);
    const float E = weightFade;
    weightFade -= weightStep;
    if (weightFade <= 0.0f) {
        weightFade = 0.0f;
        weightStep = 0.0f;
    }
    return ((1.0f - E) * D + E) * p.level * (w + h);
}

// ---------------------------------------------------------------- band noise

void DrumBandPlayer::next(float& left, float& right)
{
    if (ended || !bands || frames <= 0) {
        left = right = dither;
        dither = -dither;
        return;
    }
    const std::int32_t i = static_cast<std::int32_t>(position);
    const float f = position - static_cast<float>(i);
    const std::int32_t i1 = (i + 1) % frames;
    const float b = bandPosition * 11.0f;
    const int j = std::min(std::max(static_cast<int>(b), 0), 11);
    const int k = std::min(j + 1, 11);
    const float g = b - static_cast<float>(j);
    constexpr float kScale = 1.0f / 32768.0f;
    left = (frameValue(bands[j], i, i1, f, 0) * (1.0f - g) + frameValue(bands[k], i, i1, f, 0) * g) * kScale;
    right = (frameValue(bands[j], i, i1, f, 1) * (1.0f - g) + frameValue(bands[k], i, i1, f, 1) * g) * kScale;
    position += step;
    if (position >= endPosition) {
        if (loop)
            position -= static_cast<float>(frames);
        else
            ended = true;
        if (position < 0.0f)
            position = 0.0f;
    }
    bandOffset *= bandDecay;
    bandPosition = std::min(bandBase + bandOffset, 1.0f);
}

// ---------------------------------------------------------------- MK9

void NineKickLayer::start(const NineKickParams& params, float period, float ratio, const DrumNoise* bands)
{
    p = params;
    T = period;
    sr = 1.0f / period;
    glideFreq = glideTarget = ratio * p.bodyFreq;
    glideCoefficient = 1.0f;
    triangle.increment = kTwoPi * T;
    if (p.nine) {
        triangle.phase = p.startPhase * kPi / 2.0f + 3.0f * kPi / 2.0f;
        mainPhase = 0.25f * p.startPhase + 0.5f;
    } else {
        triangle.phase = p.startPhase * kPi / 4.0f;
        mainPhase = 0.125f * p.startPhase + 0.75f;
    }
    saturation.init(p.satGain, p.satGain, p.satKnee);
    post.init(p.postGain, (p.postGain - 1.0f) * p.balance + 1.0f, p.postKnee);
    filter.init(sr, 2, p.noiseLP, p.noiseReso, 1.0f, 0.0f, true, 1.0f);
    filter.updateCoefficients();

    noise = DrumBandPlayer();
    noise.bands = bands;
    std::int32_t frames = 88200;
    for (int b = 0; b < 12 && bands; ++b)
        frames = std::min(frames, bands[b].frames);
    noise.frames = bands ? frames : 0;
    noise.endPosition = static_cast<float>(noise.frames);
    noise.loop = true;

    elapsed = 0.0f;
    noiseEnv = 1.0f;
    current = p.startFreq * T;
    alpha = p.alpha;
    attackTime = (1.0f - p.attackBlend) * p.noiseAttack + p.attackBlend * 0.25f / p.startFreq;
    if (!p.nine) {
        const float body = ratio * p.bodyFreq;
        float f1 = p.startFreq;
        if (p.startFreq > body)
            f1 -= fastPow(p.startFreq - body, p.tweak) * p.speed;
        f1 = std::max(f1, body);
        bool frozenAtStart = false;
        a0 = drumWeighting(f1, p.highWeight, p.midWeight, frozenAtStart);
        const float first = DrumWaveTable::lookupA(mainPhase);
        normaliser = std::fabs(first) > 1e-6f ? 1.0f / first : 1.0f;
    } else {
        a0 = 0.0f;
        normaliser = 1.0f;
    }
    pulse = p.nine ? p.pulseLevel : 0.0f;
    outGain = p.outTrim * p.level;
    highEnv = 1.0f;
    frozen = false;
    normalised = false;
}

float NineKickLayer::next()
{
    elapsed += T;
    const bool attack = elapsed < attackTime;
    float a = 0.0f;
    float c3 = 1.0f;
    if (!attack) {
        noiseEnv *= p.noiseDecay;
        if (noiseEnv < 1e-10f)
            noiseEnv = 0.0f;
        pulse *= p.pulseDecay;
    } else {
        const float pr = elapsed / attackTime;
        const float w = 1.0f - pr;
        noiseEnv = pr * pr;
        c3 = pr * pr * pr;
        if (p.new808)
            a = (1.0f - w * w * w * w) * a0;
        else if (p.new909)
            a = w * a0;
        else
            a = ((1.0f - w * w * w) + (1.0f - w * w)) / 2.0f * a0;
    }
    glideFreq += (glideTarget - glideFreq) * glideCoefficient;
    float f;
    if (attack) {
        f = p.startFreq;
    } else {
        f = current / T;
        if (f > glideFreq)
            f -= fastPow(f - glideFreq, p.tweak) * p.speed;
        f = std::max(f, glideFreq);
    }
    current = f * T;

    float o = 0.0f;
    if (p.nine) {
        const float k = saturation.process(triangle.next(f));
        const float s = DrumWaveTable::lookupA(mainPhase);
        mainPhase += current;
        o = s + (k - s) * alpha;
        alpha *= p.alphaDecay;
    } else if (!attack) {
        const float s = DrumWaveTable::lookupA(mainPhase);
        mainPhase += f * T;
        float n = s;
        float c = 1.0f;
        if (!normalised) {
            if (s >= 0.0f) {
                const float g = normaliser * s;
                c = 1.0f - g;
                n = (normaliser * g + c) * s;
            } else {
                normalised = true;
            }
        }
        const float k = saturation.process(triangle.next(f));
        o = n + (k - s) * alpha * c;
        alpha *= p.alphaDecay;
    }

    float value;
    if (!p.nine && attack) {
        value = a * p.bodyLevel;
    } else {
        const float W = drumWeighting(f, p.highWeight, p.midWeight, frozen);
        float z = 0.0f, unused = 0.0f;
        noise.next(z, unused);
        float l = p.noiseLevel * 4.0f * z + pulse;
        float r = l;
        filter.process(l, r, true);
        value = c3 * p.bodyLevel * o * W + l * noiseEnv;
    }
    value = post.process(value);
    const float out = (highEnv * p.highWeight + 1.0f) * value * outGain;
    highEnv *= p.pulseDecay;
    return out;
}

// ---------------------------------------------------------------- MKt

void MembraneLayer::start(const MembraneParams& params, float period, float ratio)
{
    p = params;
    T = period;
    const float sr = 1.0f / period;
    base = ratio * p.frequency * T;
    current = p.pitchStart * base;
    spike = p.spike;
    drive = p.drive;
    harmonize = 0.0f;
    elapsed = 0.0f;
    fm1Phase = fm2Phase = 0.0f;
    for (int k = 0; k < 6; ++k) {
        first[k] = k == 0 ? 0.75f : 0.0f;
        second[k] = 0.0f;
        amplitude[k] = k == 0 ? 1.0f : p.partialLevel * std::pow(p.tilt, static_cast<float>(k));
    }
    fm1Depth = 7e-6f * sr * p.fm1Amount * p.fm1Amount;
    fm2Depth = 7e-6f * sr * p.fm2Amount * p.fm2Amount;
    const float n = std::min(std::max(ratio * p.frequency * p.fm2Ratio, 0.0f), 22000.0f) * T;
    smoothing = ((n * n - n) * 17.7f + kTwoPi) * n;
    random = 0.0f;
    startRamp(p.fadeTime * 1000.0f, sr, fade, fadeStep);
    outGain = p.spikeTrim * p.level;

    const bool narrow = p.width < 0.01f;
    const bool noPartials = p.partialLevel < 0.01f;
    const bool noFm = p.fm1Amount < 0.01f && p.fm2Amount < 0.01f;
    variant = 0;
    if (narrow || noPartials)
        variant = 1;
    if (narrow && noPartials)
        variant = 3;
    if (narrow && noFm)
        variant = 4;
    if (narrow && noFm && noPartials)
        variant = 5;
    if (variant == 1 && p.drive < 0.01f)
        variant = 2;
    if (variant == 0 && noFm)
        variant = 6;
    fm = !(variant == 4 || variant == 5 || variant == 6);
    shaper = variant != 2;
    stereo = variant == 0 || variant == 6;
    partialSets = (variant == 3 || variant == 5) ? 0 : (stereo ? 2 : 1);
}

void MembraneLayer::wrap()
{
    for (int k = 0; k < 6; ++k) {
        first[k] = wrapPhase(first[k]);
        second[k] = wrapPhase(second[k]);
    }
    fm1Phase = wrapPhase(fm1Phase);
    fm2Phase = wrapPhase(fm2Phase);
}

void MembraneLayer::next(float& left, float& right)
{
    if (elapsed < p.curveTime) {
        const float w = 1.0f - elapsed / p.curveTime;
        left = right = (1.0f - w * w) * spike;
    } else {
        float M = 1.0f;
        if (fm) {
            rng = rng * 1103515245u + 12345u;
            const float u = static_cast<float>((rng >> 16) & 0x7FFFu) / 32767.0f;
            random += (2.0f * u - 1.0f - random) * smoothing;
            const float m2 = (1.0f - p.fm2Shape) * DrumWaveTable::lookupA(fm2Phase) + p.fm2Shape * random;
            fm2Phase += (p.fm2Track ? current : base) * p.fm2Ratio;
            const float m1 = DrumWaveTable::blend(fm1Phase, p.fm1Shape);
            const float toFm1 = p.fm2ToFm1 ? fm2Depth : 0.0f;
            const float toBody = p.fm2ToFm1 ? 0.0f : fm2Depth;
            fm1Phase += (p.fm1Track ? current : base) * p.fm1Ratio * (m2 * toFm1 + 1.0f);
            M = m2 * toBody + m1 * fm1Depth + 1.0f;
        }
        const int s = p.spectrum ? 1 : 0;
        const float h = harmonize;
        auto ratio = [&](int k) { return ((1.0f - h) * kRatioFrom[s][k] + h * kRatioTo[s][k]) * current; };
        auto wave = [&](float phase) {
            const float a = DrumWaveTable::lookupA(phase);
            return shaper ? DrumShaper::shape(1.5f, a, drive) : a;
        };
        const float y0 = wave(first[0]) * spike * amplitude[0];
        left = right = y0;
        first[0] += ratio(0) * M;
        if (partialSets > 0) {
            for (int k = 1; k < 6; ++k) {
                const float Rk = ratio(k);
                left += wave(first[k]) * spike * amplitude[k];
                amplitude[k] *= p.damping;
                first[k] += Rk * M;
                if (partialSets == 2) {
                    right += wave(second[k]) * spike * amplitude[k];
                    second[k] += Rk * (1.0f + p.width * (kSpread[k] - 1.0f)) * M;
                }
            }
        }
        harmonize += (1.0f - harmonize) * p.harmonizeSpeed;
        current += (base - current) * p.pitchSpeed;
        spike += (1.0f - spike) * p.spikeSpeed;
        fm2Depth *= p.fm2Decay;
        fm1Depth *= p.fm1Decay;
        drive *= p.driveDecay;
    }
    fade += fadeStep;
    if (fade >= 1.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    }
    elapsed += T;
    if (!stereo)
        right = left;
    left *= fade * outGain;
    right *= fade * outGain;
}

// ---------------------------------------------------------------- MGn

void GrainLayer::start(const GrainParams& params, float period, const DrumNoise* bands, std::int32_t setFrames,
                       bool loops)
{
    p = params;
    T = period;
    const float sr = 1.0f / period;
    player = DrumBandPlayer();
    player.bands = bands;
    player.frames = bands ? setFrames : 0;
    player.position = p.startMs * 0.001f * sr;
    player.step = 1.2f * p.tune;
    player.bandBase = p.bandBase;
    player.bandOffset = p.bandOffset;
    player.bandDecay = p.bandDecay;
    player.bandPosition = std::min(p.bandBase + p.bandOffset, 1.0f);
    player.width = p.width;
    player.loop = loops;
    player.endPosition = static_cast<float>(loops ? player.frames : player.frames - 1);
    player.ended = player.frames <= 0;
    if (!player.ended && player.position >= player.endPosition) {
        if (loops)
            player.position = std::fmod(player.position, static_cast<float>(player.frames));
        else
            player.ended = true;
    }

    env = 1.0f;
    smoothed = 0.0f;
    envFactor = std::exp(-0.3f * T * std::exp(8.0f - 8.0f * p.grainDecay));
    decayPosition = p.grainDecay;
    countMode = p.mode == 0;
    multiplier = countMode ? 1.0f : p.boost + 1.0f;
    rate = multiplier * p.grainRate;
    phase = 0.0f;
    countStep = 3.0f * p.countStepBase / static_cast<float>(p.count + 1);
    done = 1;

    const bool mono = p.width < 0.01f;
    const float hi = std::min(std::max(p.centre + p.span / 2.0f, 0.0f), 1.0f);
    const float lo = std::min(std::max(p.centre - p.span / 2.0f, 0.0f), 1.0f);
    const float e = p.filterDecay, d = p.filterDepth, q = p.resonance;
    switch (p.arrangement) {
    case 0:
        filter[0].init(sr, 0, hi, 0.0f, e, d, mono, 1.0f);
        filter[1].init(sr, 5, lo, q, e, d, mono, 1.0f);
        filter[2] = filter[1];
        break;
    case 1:
        filter[0].init(sr, 0, hi, q, e, d, mono, 1.0f);
        filter[1].init(sr, 5, lo, 0.0f, e, d, mono, 1.0f);
        filter[2] = filter[1];
        break;
    case 2:
        filter[0].init(sr, 3, hi, q, e, d, mono, 1.0f);
        filter[1].init(sr, 5, lo, 0.0f, e, d, mono, 1.0f);
        filter[2] = filter[1];
        break;
    case 3:
        filter[0].init(sr, 2, p.lowpass, 0.0f, e, d, mono, 1.0f);
        filter[1].init(sr, 4, p.centre, q, 1.0f, 0.0f, mono, 0.975f);
        filter[2].init(sr, 5, p.centre, 0.0f, 1.0f, 0.0f, mono, 1.0f);
        break;
    case 4:
        filter[0].init(sr, 4, p.centre, q, e, d, mono, p.bandMix);
        filter[1] = filter[0];
        break;
    default:
        filter[0].init(sr, 4, p.centre, q, e, d, mono, p.bandMix);
        break;
    }
    for (auto& f : filter)
        f.updateCoefficients();
    advance = p.arrangement != 3;
    selfGain = p.startGain;
    outGain = p.spikeTrim * p.level * p.trim;
    spike = p.spike;
    startRamp(p.rampMs, sr, ramp, rampStep);
    counter = 0;
}

void GrainLayer::next(float& left, float& right)
{
    const int arrangement = p.arrangement;
    if (counter == 0) {
        filter[0].updateCoefficients();
        if (arrangement < 5)
            filter[1].updateCoefficients();
        if (arrangement < 4) {
            filter[2].g = filter[1].g;
            filter[2].k = filter[1].k;
        }
        counter = 8;
    }
    --counter;

    float L = 0.0f, R = 0.0f;
    player.next(L, R);
    const float sum = L + R;
    const float diff = (L - R) * p.width;
    L = sum + diff;
    R = sum - diff;

    const float G = smoothed;
    env *= envFactor;
    smoothed += (env - smoothed) * p.smoothing;
    if (env < 1e-6f) {
        env = 0.0f;
        envFactor = 0.0f;
    }
    if (smoothed < 1e-6f)
        smoothed = 0.0f;
    phase += rate * T;
    if (phase > 1.0f) {
        phase = 0.0f;
        if (countMode) {
            if (done < p.count) {
                const bool last = done + 1 == p.count;
                decayPosition += last ? 2.0f * countStep : countStep;
                if (last)
                    advance = true;
                random = (random * 13709u + 13849u) & 0xFFFFu;
                envFactor = std::exp(-0.3f * T * std::exp(8.0f - 8.0f * decayPosition));
                ++done;
                env = 1.0f;
                rate = ((static_cast<float>(random) / 32767.5f - 1.0f) * p.variation + 1.0f) * p.grainRate;
            } else {
                rate = 0.0f;
            }
        } else {
            env = 1.0f;
            random = (random * 13709u + 13849u) & 0xFFFFu;
            rate = ((static_cast<float>(random) / 32767.5f - 1.0f) * p.variation + 1.0f) * p.grainRate * multiplier;
        }
    }
    multiplier += (1.0f - multiplier) * p.boostDecay;

    filter[0].process(L, R, advance);
    if (arrangement <= 4)
        filter[1].process(L, R, advance);
    if (arrangement <= 3)
        filter[2].process(L, R, advance);

    L *= G * selfGain;
    R *= G * selfGain;
    const float m = std::max(std::fabs(L), std::fabs(R));
    if (m > 1.0f) {
        const float inv = 1.0f / m;
        L *= inv;
        R *= inv;
        selfGain *= inv;
    }
    ramp += rampStep;
    if (ramp >= 1.0f) {
        ramp = 1.0f;
        rampStep = 0.0f;
    }
    const float g = ramp * outGain * spike;
    left = L * g;
    right = R * g;
    spike += (1.0f - spike) * p.spikeSpeed;
}

// ---------------------------------------------------------------- MSm

void SampleLayer::start(const SampleLayerParams& params, float period, const DrumNoise& recording, std::int32_t index)
{
    p = params;
    const float sr = 1.0f / period;
    noise = recording;
    position = 0.0f;
    step = period * 44100.0f * p.tune;
    loop = index < 5;
    endPosition = static_cast<float>(loop ? noise.frames : noise.frames - 1);
    ended = noise.frames <= 0 || !noise.data;
    dither = 1e-8f;

    const bool mono = p.width < 0.01f;
    const float hp = 1.1f * p.highPass;
    highPassOn = hp > 0.0f;
    for (auto& f : highPass) {
        f.init(sr, 5, hp, p.highPassReso, 1.0f, 0.0f, mono, 1.0f);
        f.updateCoefficients();
    }
    pulseLowPass.init(sr / 2.0f, p.slope, p.lowpass, p.lowpassReso, 0.0f, 0.0f, mono, 1.0f);
    pulseLowPass.updateCoefficients();
    fade = 0.0f;
    fadeStep = p.fadeInMs > 0.0f ? 1.0f / (p.fadeInMs * 0.001f * sr) : 1.0f;
    spike = p.spike;
    outGain = p.trim * p.level * p.spikeTrim;
    previousL = previousR = 0.0f;

    if (p.treatment == 2) {
        // Design frequencies stay between 1 Hz and just below the Nyquist frequency.
        auto limit = [sr](float f) { return std::min(std::max(f, 1.0f), 0.49f * sr); };
        const float lp = limit(10000.0f * p.lowpass + 5000.0f);
        const float hpf = limit(10000.0f * p.highPass);
        for (int c = 0; c < 2; ++c) {
            chain[3 * c].design(DrumBiquad::kLowPass, lp, 10.0f * p.lowpassReso + 0.5f, period);
            chain[3 * c + 1].design(DrumBiquad::kHighPass, hpf, 10.0f * p.highPassReso + 0.5f, period);
            chain[3 * c + 2].design(DrumBiquad::kFirstOrderHighPass, hpf, 1.0f, period);
        }
        thirdStage = p.slope != 2;
    }
}

bool SampleLayer::next(float g, float& left, float& right)
{
    float L, R;
    if (ended) {
        L = R = dither;
        dither = -dither;
    } else {
        const std::int32_t j = static_cast<std::int32_t>(position);
        const float t = position - static_cast<float>(j);
        const std::int32_t j1 = (j + 1) % noise.frames;
        L = frameValue(noise, j, j1, t, 0) * (1.0f / 32768.0f);
        R = frameValue(noise, j, j1, t, 1) * (1.0f / 32768.0f);
        if (p.width >= 0.01f) {
            const float sum = L + R;
            const float diff = p.width * (L - R);
            L = (sum + diff) / 2.0f;
            R = (sum - diff) / 2.0f;
        } else {
            R = L;
        }
        position += step;
        if (position >= endPosition) {
            if (loop)
                position -= static_cast<float>(noise.frames);
            else
                ended = true;
            if (position < 0.0f)
                position = 0.0f;
        }
    }
    fade += fadeStep;
    if (fade >= 1.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    }
    const float b = fade * g;
    if (p.treatment == 1) {
        float pl = (previousL + L) / 2.0f > 0.0f ? b : 0.0f;
        float pr = (previousR + R) / 2.0f > 0.0f ? b : 0.0f;
        pulseLowPass.process(pl, pr, false);
        float cl = L > 0.0f ? b : 0.0f;
        float cr = R > 0.0f ? b : 0.0f;
        pulseLowPass.process(cl, cr, false);
        previousL = L;
        previousR = R;
        L = cl;
        R = cr;
    } else if (p.treatment == 2) {
        const float e = p.swingOffset;
        auto swing = [e](float v) {
            if (e <= 0.0f)
                return 0.0f; // the curve's limit for an offset of 0
            const float a = 2.5f * v - e;
            return a / std::sqrt((a / e) * (a / e) + 1.0f) + e;
        };
        L = swing(L) * b;
        R = swing(R) * b;
        L = chain[1].process(chain[0].process(L));
        R = chain[4].process(chain[3].process(R));
        if (thirdStage) {
            L = chain[2].process(L);
            R = chain[5].process(R);
        }
    } else {
        L *= b;
        R *= b;
    }
    if (p.treatment != 2 && highPassOn) {
        highPass[0].process(L, R, true);
        highPass[1].process(L, R, true);
    }
    const float g2 = spike * outGain;
    left = L * g2;
    right = R * g2;
    spike += (1.0f - spike) * p.spikeSpeed;
    return fade >= 1.0f;
}

// ---------------------------------------------------------------- MRm

void PartialLayer::start(const PartialParams& params, float period, float ratio, const DrumNoise& noise)
{
    p = params;
    T = period;
    const float sr = 1.0f / period;
    const float f[3] = {p.f1, p.f1 * p.ratio2, p.f1 * p.ratio3};
    for (int k = 0; k < 3; ++k) {
        increment[k] = T * ratio * f[k] * p.factor;
        phase[k] = 0.75f;
        amplitude[k] = 1.0f;
    }
    attackLevel1 = p.level[0];
    attackLevel23 = p.level[1] + p.level[2];
    reader = DrumLoopReader();
    reader.data = noise.data;
    reader.count = noise.frames;
    reader.stride = noise.channels > 0 ? noise.channels : 1;
    lowPass.init(sr / 2.0f, 0, p.lowpass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    highPass.init(sr, 5, p.highPass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    lowPass.updateCoefficients();
    highPass.updateCoefficients();
    t1 = t2 = 0.0f;
    previous = 0.0f;
    fade = 0.0f;
    fadeStep = p.fadeStep;
}

void PartialLayer::wrap()
{
    for (float& ph : phase)
        ph = wrapPhase(ph);
}

float PartialLayer::next(bool& both)
{
    const float noise = reader.next(p.f1);
    const float mod = noise * p.noiseDepth + 1.0f;
    float v = 0.0f;
    bool first = false;
    if (t1 >= p.flam) {
        const float tau = t1 - p.flam;
        if (tau >= p.attack) {
            v = DrumWaveTable::lookupA(phase[0]) * amplitude[0] * p.level[0];
            amplitude[0] *= p.decay[0];
            if (amplitude[0] < 1e-6f)
                amplitude[0] = 0.0f;
            phase[0] += mod * increment[0];
            first = true;
        } else {
            v = attackCurve(tau, p.attack) * attackLevel1;
        }
    }
    bool rest = false;
    if (t2 >= p.attack) {
        v += DrumWaveTable::lookupA(phase[2]) * amplitude[2] * p.level[2] +
             DrumWaveTable::lookupA(phase[1]) * amplitude[1] * p.level[1];
        for (int k = 1; k < 3; ++k) {
            amplitude[k] *= p.decay[k];
            if (amplitude[k] < 1e-6f)
                amplitude[k] = 0.0f;
            phase[k] += mod * increment[k];
        }
        rest = true;
    } else {
        v += attackCurve(t2, p.attack) * attackLevel23;
    }
    both = first && rest;

    const float x = v * 0.25f * p.clipGain;
    float a = clampUnit((x + previous) / 2.0f), unused = 0.0f;
    lowPass.process(a, unused, false);
    float y = clampUnit(x);
    lowPass.process(y, unused, false);
    previous = x;
    highPass.process(y, unused, false);
    t1 += T;
    t2 += T;
    fade += fadeStep;
    if (fade >= 1.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    }
    return fade * 3.0f * y;
}

} // namespace N4
} // namespace Zel
