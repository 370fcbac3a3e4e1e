#include "tools/contentgen/StarterContent.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "engine/modules/instruments/drumsynth/DrumSynth.h"
#include "engine/modules/modulation/ConvolutionRotavox.h"
#include "tools/contentgen/AudioFiles.h"
#include "tools/contentgen/DrumKit.h"
#include "tools/contentgen/Synthesis.h"
#include "tools/contentgen/WheelFile.h"

namespace contentgen {

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.141592653589793;

double noteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Collects what was written and the first failure.
struct Writer {
    std::string folder;
    std::vector<std::string>* files;
    std::string error;

    std::string full(const std::string& relative) const { return folder + "/" + relative; }
    void done(const std::string& relative, bool ok)
    {
        if (!ok && error.empty())
            error = "cannot write " + full(relative);
        if (ok && files)
            files->push_back(relative);
    }
    void bytes(const std::string& relative, const Bytes& b) { done(relative, writeFile(full(relative), b)); }
    void text(const std::string& relative, const std::string& t) { done(relative, writeFile(full(relative), t)); }
    void makeFolder(const std::string& relative) const
    {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(full(relative)).parent_path(), ignored);
    }
    void wave(const std::string& relative, const std::vector<float>& interleaved, int channels)
    {
        makeFolder(relative);
        done(relative, writeWave(full(relative), interleaved, channels, 16, kRate));
    }
};

// ------------------------------------------------------------ rotary speaker responses

// A raised-cosine pulse of the given width centred on 0, with unit sum.
double pulse(double x, double width)
{
    if (std::fabs(x) >= 0.5 * width)
        return 0.0;
    return (1.0 + std::cos(kTwoPi * x / width)) / width;
}

// A band-limited unit impulse delayed by a fraction of a sample (windowed sinc).
double fractionalImpulse(double x)
{
    if (std::fabs(x) >= 8.0)
        return 0.0;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    return sinc * (0.5 + 0.5 * std::cos(kPi * x / 8.0));
}

// One turn of the rotor in 64 responses of 256 frames: the treble horn's direct sound
// (high-passed, nearer and louder as the horn faces the listener), the bass drum's
// (low-passed, turning the other way, shallower), the cabinet's fixed reflections and a
// short diffuse tail.
void writeRotaryResponses(Writer& w)
{
    constexpr int kLength = 256, kCount = 64;
    std::vector<float> table(static_cast<std::size_t>(kLength * kCount));
    Noise noise(7601);
    std::vector<double> tail(kLength);
    for (int j = 0; j < kLength; ++j)
        tail[static_cast<std::size_t>(j)] = j < 40 ? 0.0 : 0.025 * noise.next() * std::exp(-(j - 40) / 45.0);
    const double reflections[4][2] = {{61, 0.18}, {89, -0.13}, {127, 0.09}, {173, -0.06}};
    for (int k = 0; k < kCount; ++k) {
        const double theta = kTwoPi * k / kCount;
        const double facing = 0.5 + 0.5 * std::cos(theta);
        const double hornDelay = 18.0 + 7.0 * std::cos(theta), hornGain = 0.2 + 0.8 * facing * facing;
        const double phi = 1.0 - theta;
        const double drumDelay = 30.0 + 3.0 * std::cos(phi), drumGain = 0.55 + 0.25 * std::cos(phi);
        for (int j = 0; j < kLength; ++j) {
            double smooth = 0.0;
            for (int m = -11; m <= 11; ++m)
                smooth += pulse(m, 23.0) * fractionalImpulse(j + m - hornDelay);
            double h = hornGain * (fractionalImpulse(j - hornDelay) - smooth);
            h += drumGain * pulse(j - drumDelay, 23.0) * 6.0;
            for (const auto& r : reflections)
                h += r[1] * pulse(j - r[0], 9.0) * 3.0;
            h += tail[static_cast<std::size_t>(j)];
            if (j >= kLength - 16)
                h *= (kLength - j) / 17.0;
            table[static_cast<std::size_t>(k * kLength + j)] = static_cast<float>(0.5 * h);
        }
    }
    const Loop loop{0, kLength}; // the loop length is the response length
    const std::string path = Zel::N4::ConvolutionRotavox::kContentPath;
    w.makeFolder(path);
    w.done(path, writeLoopedWav(w.full(path), table, 1, kRate, 32, 60, &loop));
}

// ------------------------------------------------------------ tonewheels

// Twelve pitch classes of eight octave wheels. Each table holds one cycle of the
// group's lowest wheel (the others are its octaves, so every wheel loops without a
// seam); the lower wheels carry a little third partial, and each wheel picks up a
// trace of its octave neighbours on the same shaft (leakage).
void writeWheels(Writer& w)
{
    std::vector<std::vector<std::int16_t>> groups;
    for (int g = 0; g < WheelFile::kGroups; ++g) {
        const double f0 = noteFrequency(12 + g);
        const int frames = static_cast<int>(std::lround(kRate / f0));
        std::vector<std::int16_t> table(static_cast<std::size_t>(frames * WheelFile::kChannels));
        for (int i = 0; i < frames; ++i) {
            double wave[WheelFile::kChannels + 2] = {};
            for (int k = 0; k < WheelFile::kChannels; ++k) {
                const double phase = kTwoPi * std::ldexp(1.0, k) * i / frames;
                const double third = k < 2 ? 0.06 : k < 4 ? 0.03 : 0.015;
                const bool thirdFits = 3.0 * std::ldexp(f0, k) < 10000.0;
                wave[k + 1] = std::sin(phase) + (thirdFits ? third * std::sin(3.0 * phase) : 0.0);
            }
            for (int k = 0; k < WheelFile::kChannels; ++k) {
                const double v = 11000.0 * (wave[k + 1] + 0.012 * (wave[k] + wave[k + 2]));
                table[static_cast<std::size_t>(i * WheelFile::kChannels + k)] = static_cast<std::int16_t>(std::lround(v));
            }
        }
        groups.push_back(std::move(table));
    }
    w.bytes("tonewheels/organ.wheels", WheelFile::build(kRate, groups).bytes);
}

// ------------------------------------------------------------ drum noise library

// The classic six-oscillator metal: square waves at these frequencies (times a scale).
constexpr double kMetal[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};

double square(double phase) { return phase - std::floor(phase) < 0.5 ? 1.0 : -1.0; }

double metal(int frame, double scale, double offset)
{
    double sum = 0.0;
    for (int m = 0; m < 6; ++m)
        sum += square(kMetal[m] * scale * frame / kRate + offset * (m + 1));
    return sum / 6.0;
}

// Noise through a band (two second-order sections on each side), after the filters
// have settled.
std::vector<float> bandNoise(std::uint32_t seed, int frames, double low, double high)
{
    constexpr int kSettle = 2048;
    Noise n(seed);
    std::vector<float> x(static_cast<std::size_t>(frames + kSettle));
    for (float& v : x)
        v = n.next();
    filter(x, {Section::highPass(low, 0.7071, kRate), Section::highPass(low, 0.7071, kRate),
               Section::lowPass(high, 0.7071, kRate), Section::lowPass(high, 0.7071, kRate)});
    return std::vector<float>(x.begin() + kSettle, x.end());
}

double attackDecay(double t, double attack, double decay) { return (1.0 - std::exp(-t / attack)) * std::exp(-t / decay); }

// Open hat j of twelve, darker to brighter: metal and noise above a rising corner.
std::vector<float> openHat(int j)
{
    constexpr int kFrames = 19845; // 0.45 s
    std::vector<float> ch[2];
    for (int c = 0; c < 2; ++c) {
        Noise n(1300 + 31 * j + c);
        std::vector<float>& x = ch[c];
        x.resize(kFrames);
        for (int i = 0; i < kFrames; ++i)
            x[static_cast<std::size_t>(i)] = static_cast<float>(0.6 * metal(i, 1.0 + 0.02 * j, 0.13 * c) + 0.4 * n.next());
        const double corner = 4000.0 + 450.0 * j;
        filter(x, {Section::highPass(corner, 0.7071, kRate), Section::highPass(corner, 0.7071, kRate),
                   Section::lowPass(15000.0, 0.7071, kRate)});
        for (int i = 0; i < kFrames; ++i)
            x[static_cast<std::size_t>(i)] *= static_cast<float>(attackDecay(static_cast<double>(i) / kRate, 0.0008, 0.14));
    }
    std::vector<float> out = interleave(ch[0], ch[1]);
    scaleToPeak(out, 0.9f);
    fadeOut(out, 2, kRate * 3 / 100);
    return out;
}

// Ride j of twelve: a bell of inharmonic partials over a metallic wash.
std::vector<float> ride(int j)
{
    constexpr int kFrames = 28665; // 0.65 s
    constexpr double kRatios[7] = {1.0, 1.52, 2.17, 2.69, 3.41, 4.23, 5.37};
    const double f0 = 480.0 + 18.0 * j;
    std::vector<float> ch[2];
    for (int c = 0; c < 2; ++c) {
        Noise n(2400 + 17 * j + c);
        std::vector<float> wash(kFrames), bell(kFrames);
        for (int i = 0; i < kFrames; ++i)
            wash[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * metal(i, 1.9, 0.2 * c) + 0.5 * n.next());
        filter(wash, {Section::highPass(5000.0, 0.7071, kRate), Section::highPass(5000.0, 0.7071, kRate)});
        for (int i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double b = 0.0;
            for (int p = 0; p < 7; ++p)
                b += std::sin(kTwoPi * f0 * kRatios[p] * t + 0.3 * c * p) * std::exp(-t * (1.0 + 0.3 * p) / 0.25) /
                     (1.0 + 0.5 * p);
            bell[static_cast<std::size_t>(i)] =
                static_cast<float>(0.35 * b * (1.0 - std::exp(-t / 0.0005)) +
                                   0.35 * wash[static_cast<std::size_t>(i)] * attackDecay(t, 0.001, 0.45));
        }
        filter(bell, {Section::highPass(300.0, 0.7071, kRate)});
        ch[c] = bell;
    }
    std::vector<float> out = interleave(ch[0], ch[1]);
    scaleToPeak(out, 0.9f);
    fadeOut(out, 2, kRate / 25);
    return out;
}

// The cymbal recordings: five looping metal tones (808-1 .. 808-5, each a whole number
// of cycles of every oscillator, filtered in steady state) and two decaying 909 ones
// (CL short and bright, CR a crash).
std::vector<float> cymbal(int c)
{
    if (c < 5) {
        constexpr int kFrames = 8192;
        std::vector<float> ch[2];
        for (int side = 0; side < 2; ++side) {
            std::vector<float> x(3 * kFrames);
            for (int i = 0; i < 3 * kFrames; ++i) {
                double sum = 0.0;
                for (int m = 0; m < 6; ++m) {
                    const double cycles = std::round(kMetal[m] * (1.0 + 0.04 * c) * kFrames / kRate);
                    sum += square(cycles * i / kFrames + 0.1 * side * m);
                }
                x[static_cast<std::size_t>(i)] = static_cast<float>(sum / 6.0);
            }
            const double corner = (2500.0 + 1100.0 * c) * (side ? 1.07 : 1.0);
            filter(x, {Section::highPass(corner, 0.9, kRate), Section::highPass(corner, 0.7071, kRate),
                       Section::lowPass(9000.0 + 1500.0 * c, 0.7071, kRate)});
            ch[side].assign(x.begin() + 2 * kFrames, x.end());
        }
        std::vector<float> out = interleave(ch[0], ch[1]);
        removeMean(out, 2);
        scaleToPeak(out, 0.8f);
        return out;
    }
    const bool crash = c == 6;
    const int frames = crash ? kRate : kRate * 35 / 100;
    std::vector<float> ch[2];
    for (int side = 0; side < 2; ++side) {
        Noise n(3700 + 11 * c + side);
        std::vector<float> x(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            x[static_cast<std::size_t>(i)] =
                static_cast<float>((crash ? 0.45 : 0.4) * metal(i, crash ? 1.3 : 1.5, 0.17 * side) + 0.6 * n.next());
        const double corner = crash ? 3500.0 : 7000.0;
        filter(x, {Section::highPass(corner, 0.7071, kRate), Section::highPass(corner, 0.7071, kRate),
                   Section::lowPass(14000.0, 0.7071, kRate)});
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double e = crash ? (1.0 - std::exp(-t / 0.002)) * (0.7 * std::exp(-t / 0.4) + 0.3 * std::exp(-t / 0.05))
                                   : attackDecay(t, 0.0005, 0.06);
            x[static_cast<std::size_t>(i)] *= static_cast<float>(e);
        }
        ch[side] = x;
    }
    std::vector<float> out = interleave(ch[0], ch[1]);
    scaleToPeak(out, 0.9f);
    fadeOut(out, 2, crash ? kRate / 10 : kRate / 50);
    return out;
}

// Every file of the library, made by what its name says it is.
void writeNoiseLibrary(Writer& w)
{
    for (int i = 0; i < Zel::N4::DrumSynth::kNoiseCount; ++i) {
        const std::string name = Zel::N4::DrumSynth::noiseFileName(i);
        const std::string path = "Noises/" + name;
        int number = 0;
        const std::size_t digits = name.find_first_of("0123456789");
        if (digits != std::string::npos)
            number = std::atoi(name.c_str() + digits);
        if (name == "NoiseBand100Hz.wav") {
            // One channel of noise from 100 Hz up, looped by the reader.
            std::vector<float> x = bandNoise(100, kRate / 2, 100.0, 9000.0);
            scaleToPeak(x, 0.9f);
            w.wave(path, x, 1);
        } else if (name.rfind("NoiseBand", 0) == 0) {
            // Twelve looping bands of stereo noise, 150 Hz to 10 kHz.
            const double centre = 150.0 * std::pow(2.0, 0.55 * number);
            std::vector<float> out = interleave(bandNoise(200 + 2 * number, 16384, centre / 1.6, centre * 1.6),
                                                bandNoise(201 + 2 * number, 16384, centre / 1.6, centre * 1.6));
            scaleToPeak(out, 0.9f);
            w.wave(path, out, 2);
        } else if (name.rfind("OP", 0) == 0) {
            w.wave(path, openHat(number), 2);
        } else if (name.rfind("RD", 0) == 0) {
            w.wave(path, ride(number), 2);
        } else {
            w.wave(path, cymbal(number), 2);
        }
    }
}

// ------------------------------------------------------------ drum kits

// The membrane layer (first or second) as a tuned drum head.
void membrane(DrumKit& k, const char* prefix, float hz, float decay, float pitch, float harmonics, bool conga)
{
    const std::string p = prefix;
    k.set((p + "On").c_str(), 1.0f);
    k.set((p + "Level").c_str(), 0.8f);
    k.setPlain((p + "Freq").c_str(), hz);
    k.set((p + "Decay").c_str(), decay);
    k.set((p + "Pitch").c_str(), pitch);
    k.set((p + "PitchDecay").c_str(), 0.3f);
    k.set((p + "HarmLevel").c_str(), harmonics);
    k.setItem((p + "Spectrum").c_str(), conga ? "Conga" : "Kettle");
}

// A noise-grain layer (first or second) over a noise set.
void grains(DrumKit& k, const char* prefix, const char* set, float band, float decay, const char* mode)
{
    const std::string p = prefix;
    k.set((p + "On").c_str(), 1.0f);
    k.set((p + "Level").c_str(), 0.85f);
    k.setItem((p + "Spektrum").c_str(), set);
    k.set((p + "Density").c_str(), band);
    k.set((p + "MidFreq").c_str(), band);
    k.set((p + "Decay").c_str(), decay);
    k.set((p + "Hold").c_str(), 0.0f);
    k.setItem((p + "GrainMode").c_str(), mode);
}

// A cymbal sample layer (1..3) playing one of the noise library's cymbal recordings.
void cymbalLayer(DrumKit& k, int layer, const char* recording, float decay, float highPass)
{
    const std::string p = "MSm" + std::to_string(layer);
    k.set((p + "On").c_str(), 1.0f);
    k.setItem((p + "Sample").c_str(), recording);
    k.set((p + "Level").c_str(), 0.6f);
    k.set((p + "Hold").c_str(), 0.0f);
    k.set((p + "Decay").c_str(), decay);
    k.setItem((p + "ClipLPMode").c_str(), "24"); // an exponential decay
    k.set((p + "FilterFreq").c_str(), highPass);
}

// The kit of one model: each instrument's models share a recipe and differ in tuning,
// decay and the layers they add (v runs from 0 for the first model).
DrumKit kitFor(const std::string& instrument, const std::string& model, float v)
{
    DrumKit k;
    auto is = [&](const char* name) { return model == name; };
    if (instrument == "Kick") {
        const bool nine = is("Ninish") || is("Hybrid") || is("Hard 2");
        if (!is("Ninish")) {
            k.set("KOn", 1.0f);
            k.setPlain("KFreq", 44.0f + 10.0f * v);
            k.set("KDecay", is("Eightish") || is("Driven 8") ? 0.75f : 0.5f + 0.1f * v);
            // Started near the peak of its wave, the kick has a click and hardly any offset.
            k.set("KClick", is("Trancy") || is("Hard 1") ? 1.0f : 0.8f);
            k.set("KDist", is("Clipped") ? 0.8f : is("Hard 1") || is("Driven 8") ? 0.45f : 0.0f);
            k.set("KDistType", is("Clipped") || is("Hard 1") || is("Driven 8") ? 1.0f : 0.0f);
            k.setPitch("KFreq");
        }
        if (nine) {
            k.set("MK9On", 1.0f);
            k.setPlain("MK9Freq", 50.0f + 8.0f * v);
            k.set("MK9Level", is("Ninish") ? 0.75f : 0.55f);
            k.set("MK9StartPhase", 1.0f); // as the other kick: little offset
            if (is("Ninish"))
                k.setPitch("MK9Freq");
        }
        if (is("Realish A") || is("Realish B")) {
            membrane(k, "MKt", is("Realish A") ? 62.0f : 75.0f, 0.45f, 0.2f, 0.3f, false);
            grains(k, "MGn", "Noise", 0.7f, 0.2f, "Env");
        }
        k.addMacro(0, "Tune", {"KFreq", "MK9Freq"}, 0.3f);
        k.addMacro(1, "Decay", {"KDecay", "MK9Decay"}, 0.25f);
        k.addMacro(2, "Click", {"KClick", "MK9NoiseLev"}, 0.3f);
        k.addMacro(3, "Drive", {"KDist", "MK9Sat"}, 0.3f);
    } else if (instrument == "Snare" || instrument == "Tom") {
        const bool snare = instrument == "Snare";
        membrane(k, "MKt", snare ? 180.0f + 25.0f * v : 95.0f + 35.0f * v, snare ? 0.35f : 0.55f,
                 snare ? 0.12f : is("Pitchy") ? 0.45f : 0.2f, is("Ringy") ? 0.8f : 0.4f, false);
        if (snare) {
            grains(k, "MGn", "Noise", 0.55f + 0.05f * v, is("Ringy") ? 0.5f : 0.42f, "Env");
            if (is("Bandpass"))
                k.setItem("MGnBandpass", "2BP Mix");
            if (is("Comp A") || is("Comp B"))
                grains(k, "MGn2", "Noise", 0.85f, 0.3f, "Env-Rand");
        }
        k.setPitch("MKtFreq");
        k.addMacro(0, "Tune", {"MKtFreq"}, 0.15f);
        k.addMacro(1, "Decay", {"MKtDecay", "MGnDecay"}, 0.2f);
        k.addMacro(2, snare ? "Snappy" : "Bend", {snare ? "MGnLevel" : "MKtPitch"}, 0.3f);
    } else if (instrument == "Clap") {
        grains(k, "MGn", "Noise", 0.6f, 0.55f, "Count");
        k.setItem("MGnBandpass", "CLAP MD");
        k.set("MGnGrainSpeedEnvDepth", is("Clicky") ? 0.2f : 0.35f);
        k.setPlain("MGnGrainSpeed", 90.0f);
        if (is("Noisy"))
            grains(k, "MGn2", "Noise", 0.75f, 0.5f, "Env");
        k.addMacro(0, "Tone", {"MGnMidFreq", "MGnDensity"}, 0.2f);
        k.addMacro(1, "Decay", {"MGnDecay"}, 0.2f);
        k.addMacro(2, "Claps", {"MGnGrainSpeedEnvDepth"}, 0.3f);
    } else if (instrument == "Hi-Hat") {
        const bool open = is("Ninish 2") || is("Complex");
        if (is("Eightish") || is("Electric") || is("Complex")) {
            cymbalLayer(k, 1, is("Electric") ? "808-3" : "808-1", open ? 0.6f : 0.42f, 0.3f);
            if (is("Electric")) {
                k.setItem("MSm1Clip", "Clip");
                k.set("MSm1ClipLPFreq", 0.6f);
            }
        }
        if (!is("Eightish") && !is("Electric"))
            grains(k, "MGn", is("Noisy") || is("Bandpass") ? "Noise" : "OH909", 0.9f, open ? 0.62f : 0.42f, "Env");
        if (is("Bandpass"))
            k.setItem("MGnBandpass", "BP Mix");
        k.addMacro(0, "Decay", {"MGnDecay", "MSm1Decay"}, 0.2f);
        k.addMacro(1, "Tone", {"MGnMidFreq", "MSm1FilterFreq"}, 0.2f);
    } else if (instrument == "Ride" || instrument == "Crash") {
        const bool crash = instrument == "Crash";
        if (is("Ninish") || is("Complex") || is("Bandpass")) {
            if (crash)
                cymbalLayer(k, 1, "909-CR", 0.9f, is("Bandpass") ? 0.25f : 0.1f);
            else
                grains(k, "MGn", "RD909", 0.6f, 0.85f, "Env");
        }
        if (is("Eightish")) {
            cymbalLayer(k, 1, crash ? "808-4" : "808-2", crash ? 0.88f : 0.8f, 0.1f);
            cymbalLayer(k, 2, crash ? "808-5" : "808-3", crash ? 0.85f : 0.75f, 0.2f);
        }
        if (is("Noisy") || (is("Complex") && crash))
            grains(k, "MGn", "Noise", 0.9f, 0.88f, "Env");
        if (is("Complex") && !crash)
            cymbalLayer(k, 1, "909-CR", 0.7f, 0.15f);
        if (is("Bandpass") && !crash)
            k.setItem("MGnBandpass", "2BP Mix");
        k.addMacro(0, "Decay", {"MSm1Decay", "MGnDecay", "MSm2Decay"}, 0.1f);
        k.addMacro(1, "Tone", {"MSm1FilterFreq", "MGnMidFreq", "MSm2FilterFreq"}, 0.2f);
        k.addMacro(2, "Tune", {"MSm1Tune", "MSm2Tune", "MGnTune"}, 0.15f);
    } else { // Percussion
        const bool partials = is("Rim-9") || is("Stick-8") || is("Rim") || is("Cowbell") || is("Clave-8");
        if (partials) {
            k.set("MRmOn", 1.0f);
            k.setPlain("MRmFreq1", is("Cowbell") ? 540.0f : is("Clave-8") ? 2500.0f : 1700.0f + 200.0f * v);
            k.setPlain("MRmFreq2", is("Cowbell") ? 1.48f : 2.3f);
            k.setPlain("MRmFreq3", is("Cowbell") ? 3.1f : 3.7f);
            k.set("MRmDec1", is("Cowbell") ? 0.45f : 0.2f);
            k.set("MRmNoise", is("Clave-8") ? 0.0f : 0.3f);
            k.setPitch("MRmFreq1");
            k.addMacro(0, "Tune", {"MRmFreq1"}, 0.1f);
            k.addMacro(1, "Decay", {"MRmDec1", "MRmDec2"}, 0.2f);
        } else if (is("Tambourine") || is("Shaker")) {
            grains(k, "MGn", "Noise", 0.95f, is("Shaker") ? 0.35f : 0.5f, is("Shaker") ? "Env-Rand" : "Env");
            if (is("Tambourine"))
                cymbalLayer(k, 1, "909-CL", 0.45f, 0.2f);
            k.addMacro(0, "Decay", {"MGnDecay", "MSm1Decay"}, 0.2f);
        } else {
            const bool head = is("Conga-8") || is("Conga") || is("Bongo") || is("Tabla") || is("Darbuka");
            const float hz = is("Timpani") ? 90.0f : is("Bongo") ? 440.0f : is("Tabla") ? 380.0f
                                                                          : is("FM-Synth") ? 220.0f : 310.0f;
            membrane(k, "MKt", hz, is("Timpani") ? 0.8f : 0.45f, is("Tabla") ? 0.1f : 0.05f, 0.6f, head);
            if (is("Darbuka"))
                grains(k, "MGn", "Noise", 0.8f, 0.25f, "Env");
            if (is("FM-Synth")) {
                k.set("MKtFM", 0.5f);
                k.setPlain("MKtFMModFreq", 1.41f);
            }
            k.setPitch("MKtFreq");
            k.addMacro(0, "Tune", {"MKtFreq"}, 0.1f);
            k.addMacro(1, "Decay", {"MKtDecay", "MGnDecay"}, 0.2f);
        }
    }
    return k;
}

// Calls f(instrument, model, model number) for every model of every instrument.
void forEachDrumModel(const std::function<void(const std::string&, const std::string&, int)>& f)
{
    for (int i = 0; *Zel::N4::DrumSynth::instrumentText(i); ++i)
        for (int m = 0; *Zel::N4::DrumSynth::modelText(i, m); ++m)
            f(Zel::N4::DrumSynth::instrumentText(i), Zel::N4::DrumSynth::modelText(i, m), m);
}

void writeDrumKits(Writer& w)
{
    forEachDrumModel([&](const std::string& instrument, const std::string& model, int m) {
        const DrumKit kit = kitFor(instrument, model, 0.1f * static_cast<float>(m));
        const std::string base = "Content/" + instrument + "/" + model;
        w.text(base + ".zdss", kit.kitText());
        w.text(base + ".zdsm", kit.macroText());
    });
}


// ------------------------------------------------------------ instruments and loops

std::string noteName(int note)
{
    static const char* const kNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    return kNames[note % 12] + std::to_string(note / 12 - 1);
}

// A sustain loop of a whole number of cycles near the wanted length: the loop's frame
// count, and the frequency that fits it exactly (within a fraction of a cent of f).
struct CycleLoop {
    int frames;
    double frequency;
};
CycleLoop cycleLoop(double f, double seconds)
{
    const double cycles = std::max(1.0, std::round(f * seconds));
    const int frames = static_cast<int>(std::lround(cycles * kRate / f));
    return {frames, cycles * kRate / frames};
}

// A one-channel sample of the given length whose value at frame i is valueAt(i, t) with
// t frozen at the loop start from there on (the sound holds still over the loop).
InstrumentSample heldSample(int root, int frames, int loopFrames,
                            const std::function<double(int frame, double heldTime)>& valueAt)
{
    InstrumentSample s;
    s.rootKey = root;
    s.looped = true;
    s.loop = {frames - loopFrames, frames};
    s.audio.samples.resize(static_cast<std::size_t>(frames));
    const double loopStart = static_cast<double>(s.loop.start) / kRate;
    for (int i = 0; i < frames; ++i)
        s.audio.samples[static_cast<std::size_t>(i)] =
            static_cast<float>(valueAt(i, std::min(static_cast<double>(i) / kRate, loopStart)));
    removeMean(s.audio.samples, 1);
    scaleToPeak(s.audio.samples, 0.8f);
    return s;
}

// Electric keys: a one-to-one frequency-modulated tone whose brightness falls after the
// strike, and a short tine.
InstrumentSample electricKey(int root)
{
    const CycleLoop loop = cycleLoop(noteFrequency(root), 0.3);
    const double f = loop.frequency;
    return heldSample(root, kRate * 9 / 10, loop.frames, [f](int i, double t) {
        const double phase = kTwoPi * f * i / kRate;
        const double index = 0.4 + 2.2 * std::exp(-t / 0.12);
        const double level = (1.0 - std::exp(-t / 0.002)) * (0.35 + 0.65 * std::exp(-t / 0.25));
        const double tine = 0.15 * std::sin(7.0 * phase) * std::exp(-t / 0.03);
        return level * std::sin(phase + index * std::sin(phase)) + tine;
    });
}

// Warm pad: two soft saws a whole number of cycles apart over the loop, so the slow
// beating between them loops too.
InstrumentSample warmPad(int root)
{
    const double f = noteFrequency(root);
    const double cycles = std::max(1.0, std::round(f * 0.5 - 0.5));
    const int loopFrames = static_cast<int>(std::lround((cycles + 0.5) * kRate / f));
    const double f1 = cycles * kRate / loopFrames, f2 = (cycles + 1.0) * kRate / loopFrames;
    const int count = static_cast<int>(std::min(12000.0 / f1, 0.45 * kRate / f2));
    return heldSample(root, kRate, loopFrames, [=](int i, double t) {
        auto saw = [&](double freq) {
            return harmonics(freq * i / kRate, count, [&](int n) { return std::exp(-n * freq / 2500.0) / n; });
        };
        return (1.0 - std::exp(-t / 0.12)) * (saw(f1) + saw(f2));
    });
}

// Glass pluck: harmonic partials, the higher ones dying sooner.
InstrumentSample glassPluck(int root)
{
    const CycleLoop loop = cycleLoop(noteFrequency(root), 0.2);
    const double f = loop.frequency;
    const int count = static_cast<int>(std::min(24.0, 0.45 * kRate / f));
    return heldSample(root, kRate * 8 / 10, loop.frames, [=](int i, double t) {
        return (1.0 - std::exp(-t / 0.001)) * harmonics(f * i / kRate, count, [&](int n) {
                   return std::exp(-t * (1.0 + 0.5 * n) / 0.6) / std::pow(n, 1.2);
               });
    });
}

// The pick that excites the plucked string: the string pushed aside and let go (a step
// that relaxes over a millisecond for the soft pick, half of one for the hard: the low
// partials, the body of a plucked string) under a short burst of noise (the pick's
// scrape: dark and longer for the soft pick, bright for the hard). A raised cosine over
// 50 ms takes the push back, so the excitation carries no offset.
InstrumentSample exciter(bool hard)
{
    const int scrapeFrames = kRate * (hard ? 5 : 8) / 1000;
    const int frames = kRate * 50 / 1000;
    Noise n(hard ? 93 : 90);
    std::vector<float> x(static_cast<std::size_t>(scrapeFrames + 64));
    for (float& v : x)
        v = n.next();
    filter(x, {Section::lowPass(hard ? 9000.0 : 2500.0, 0.7071, kRate), Section::highPass(300.0, 0.7071, kRate)});
    std::vector<float> scrape(x.begin() + 64, x.end());
    float scrapePeak = 0.0f;
    for (int i = 0; i < scrapeFrames; ++i) {
        scrape[static_cast<std::size_t>(i)] *= static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * (i + 0.5) / scrapeFrames));
        scrapePeak = std::max(scrapePeak, std::fabs(scrape[static_cast<std::size_t>(i)]));
    }
    const double relax = hard ? 0.0005 : 0.001; // seconds
    const int rise = kRate / 2000;              // the push: 0.5 ms
    std::vector<double> push(static_cast<std::size_t>(frames));
    double pushed = 0.0, window = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double r = i < rise ? 0.5 - 0.5 * std::cos(kPi * (i + 0.5) / rise) : 1.0;
        push[static_cast<std::size_t>(i)] = r * std::exp(-(i + 0.5) / (relax * kRate));
        pushed += push[static_cast<std::size_t>(i)];
        window += 0.5 - 0.5 * std::cos(kTwoPi * (i + 0.5) / frames);
    }
    InstrumentSample s;
    s.audio.samples.resize(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double back = pushed / window * (0.5 - 0.5 * std::cos(kTwoPi * (i + 0.5) / frames));
        const double noise = i < scrapeFrames && scrapePeak > 0.0f ? 1.5 * scrape[static_cast<std::size_t>(i)] / scrapePeak : 0.0;
        s.audio.samples[static_cast<std::size_t>(i)] = static_cast<float>(push[static_cast<std::size_t>(i)] - back + noise);
    }
    removeMean(s.audio.samples, 1);
    scaleToPeak(s.audio.samples, 0.5f);
    return s;
}

// An SFZ map of one zone per root (rising), each reaching halfway to its neighbours.
std::string zoneMap(const std::string& comment, const std::vector<std::pair<std::string, int>>& zones)
{
    std::string map = "// " + comment + "\n";
    for (std::size_t z = 0; z < zones.size(); ++z) {
        const int root = zones[z].second;
        const int low = z == 0 ? 0 : (zones[z - 1].second + root) / 2 + 1;
        const int high = z + 1 == zones.size() ? 127 : (root + zones[z + 1].second) / 2;
        map += "<region> sample=" + zones[z].first + " lokey=" + std::to_string(low) + " hikey=" +
               std::to_string(high) + " pitch_keycenter=" + std::to_string(root) + "\n";
    }
    return map;
}

// A multi-sampled instrument: a sample per root in the given file form and its map.
void writeInstrument(Writer& w, const std::string& name, const char* extension, const std::vector<int>& roots,
                     const std::function<InstrumentSample(int)>& make, const std::function<Bytes(const InstrumentSample&)>& form,
                     const std::string& comment)
{
    std::vector<std::pair<std::string, int>> zones;
    for (int root : roots) {
        const std::string file = name + "_" + noteName(root) + extension;
        w.bytes("Instruments/" + name + "/" + file, form(make(root)));
        zones.push_back({file, root});
    }
    w.text("Instruments/" + name + "/" + name + ".sfz", zoneMap(comment, zones));
}

// A one-channel loop over the whole of the samples, without offset.
InstrumentSample wholeLoop(const std::vector<float>& samples, int root)
{
    InstrumentSample loop;
    loop.rootKey = root;
    loop.audio.samples = samples;
    removeMean(loop.audio.samples, 1);
    scaleToPeak(loop.audio.samples, 0.85f);
    loop.looped = true;
    loop.loop = {0, static_cast<std::int32_t>(samples.size())};
    return loop;
}

// One bar at 120 bpm (2 s): kick, snare and hats on sixteenths.
InstrumentSample drumLoop()
{
    const int frames = 2 * kRate, step = kRate / 8;
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    Noise n(120);
    auto add = [&](int at, int length, const std::function<double(double)>& voice) {
        for (int i = 0; i < length && at + i < frames; ++i)
            x[static_cast<std::size_t>(at + i)] += static_cast<float>(voice(static_cast<double>(i) / kRate));
    };
    for (int s = 0; s < 16; ++s) {
        if (s == 0 || s == 7 || s == 8 || s == 10) {
            double phase = 0.0;
            add(s * step, kRate / 2, [&](double t) {
                phase += (50.0 + 120.0 * std::exp(-t / 0.03)) / kRate;
                return 0.9 * std::sin(kTwoPi * phase) * std::exp(-t / 0.22) * (1.0 - std::exp(-t / 0.0005));
            });
        }
        if (s == 4 || s == 12) {
            std::vector<float> rattle = bandNoise(300 + s, kRate / 4, 1500.0, 9000.0);
            add(s * step, kRate / 4, [&](double t) {
                const auto i = static_cast<std::size_t>(t * kRate);
                return 0.45 * std::sin(kTwoPi * 190.0 * t) * std::exp(-t / 0.08) + 0.5 * rattle[i] * std::exp(-t / 0.1);
            });
        }
        std::vector<float> hiss = bandNoise(400 + s, kRate / 8, 7000.0, 16000.0);
        add(s * step, kRate / 8, [&](double t) {
            const auto i = static_cast<std::size_t>(t * kRate);
            return (s % 2 ? 0.15 : 0.3) * hiss[i] * std::exp(-t / (s == 14 ? 0.08 : 0.02));
        });
    }
    filter(x, {Section::dcBlock(20.0, kRate)});
    return wholeLoop(x, 60);
}

// One bar at 120 bpm of a sixteenth-note bass line: saws through a closing filter.
InstrumentSample bassLoop()
{
    const int notes[16] = {36, 36, 48, 36, 39, 36, 43, 36, 36, 36, 48, 36, 41, 39, 43, 46};
    const int frames = 2 * kRate, step = kRate / 8;
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    for (int s = 0; s < 16; ++s) {
        const double f = noteFrequency(notes[s]);
        const int count = static_cast<int>(std::min(40.0, 0.45 * kRate / f));
        for (int i = 0; i < step; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double cutoff = 300.0 + 2500.0 * std::exp(-t / 0.05);
            const double gate = std::min(1.0, t / 0.003) * std::min(1.0, std::max(0.0, (0.11 - t) / 0.01));
            x[static_cast<std::size_t>(s * step + i)] = static_cast<float>(
                gate * harmonics(f * t, count, [&](int n) { return 1.0 / (n * (1.0 + std::pow(n * f / cutoff, 4.0))); }));
        }
    }
    return wholeLoop(x, 36);
}

// The record to scratch: a sung "ah" for a second, then a minor chord stab.
InstrumentSample scratchRecord()
{
    const int frames = 2 * kRate;
    const double formants[3][3] = {{730.0, 80.0, 1.0}, {1090.0, 90.0, 0.5}, {2440.0, 120.0, 0.25}};
    const double voice = 150.0;
    const int chord[4] = {48, 60, 63, 67};
    InstrumentSample s;
    s.audio.samples.resize(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        if (t < 1.0) {
            const double level = std::min(1.0, t / 0.02) * std::min(1.0, (0.95 - t) / 0.05);
            v = std::max(0.0, level) * harmonics(voice * t, 30, [&](int n) {
                    double w = 0.0;
                    for (const auto& fm : formants)
                        w += fm[2] / (1.0 + std::pow((n * voice - fm[0]) / fm[1], 2.0));
                    return w;
                });
        } else {
            const double u = t - 1.0;
            for (int note : chord) {
                const double f = noteFrequency(note);
                v += 0.3 * harmonics(f * u, static_cast<int>(std::min(20.0, 0.45 * kRate / f)),
                                     [&](int n) { return std::exp(-n * u * 8.0) / n; });
            }
            v *= std::min(1.0, u / 0.004) * std::exp(-u / 0.3);
        }
        s.audio.samples[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    filter(s.audio.samples, {Section::highPass(120.0, 0.7071, kRate), Section::highPass(120.0, 0.7071, kRate)});
    removeMean(s.audio.samples, 1);
    scaleToPeak(s.audio.samples, 0.85f);
    return s;
}

void writeInstrumentsAndLoops(Writer& w)
{
    writeInstrument(w, "ElectricKeys", ".wav", {36, 48, 60, 72, 84}, electricKey, wavBytes,
                    "Electric keys: five WAV zones from C2 to C6, looped");
    writeInstrument(w, "WarmPad", ".aif", {48, 60, 72}, warmPad, aiffBytes,
                    "Warm pad: three AIFF zones from C3 to C5, looped");
    writeInstrument(w, "GlassPluck", ".caf", {60, 84}, glassPluck, cafBytes,
                    "Glass pluck: two CAF zones, C4 and C6, looped");
    w.bytes("Instruments/PluckExciter/PluckSoft.wav", wavBytes(exciter(false)));
    w.bytes("Instruments/PluckExciter/PluckHard.wav", wavBytes(exciter(true)));
    w.text("Instruments/PluckExciter/PluckExciter.sfz",
           "// The plucked string's excitations: a soft and a hard pick by velocity\n"
           "<region> sample=PluckSoft.wav lovel=0 hivel=79\n"
           "<region> sample=PluckHard.wav lovel=80 hivel=127\n");
    w.bytes("Loops/DrumLoop120.wav", wavBytes(drumLoop()));
    w.bytes("Loops/BassLoop120.aif", aiffBytes(bassLoop()));
    w.bytes("Loops/ScratchRecord.caf", cafBytes(scratchRecord()));
}

} // namespace

bool writeStarterContent(const std::string& folder, std::vector<std::string>* files, std::string& error)
{
    Writer w{folder, files, std::string()};
    writeRotaryResponses(w);
    writeWheels(w);
    writeNoiseLibrary(w);
    writeDrumKits(w);
    writeInstrumentsAndLoops(w);
    error = w.error;
    return error.empty();
}

std::vector<std::string> fixedContentPaths()
{
    std::vector<std::string> paths = {Zel::N4::ConvolutionRotavox::kContentPath};
    for (int i = 0; i < Zel::N4::DrumSynth::kNoiseCount; ++i)
        paths.push_back("Noises/" + Zel::N4::DrumSynth::noiseFileName(i));
    return paths;
}

std::vector<std::string> drumKitPaths()
{
    std::vector<std::string> paths;
    forEachDrumModel([&](const std::string& instrument, const std::string& model, int) {
        paths.push_back("Content/" + instrument + "/" + model);
    });
    return paths;
}

InstrumentSample pluckExcitation(bool hard) { return exciter(hard); }

std::vector<StarterPiece> starterPieces()
{
    return {{"TonewheelOrgan", "tonewheels/organ.wheels"},
            {"Sampler", "Instruments/ElectricKeys/ElectricKeys.sfz"},
            {"Sampler", "Instruments/WarmPad/WarmPad.sfz"},
            {"Sampler", "Instruments/GlassPluck/GlassPluck.sfz"},
            {"PhysicalModel", "Instruments/PluckExciter/PluckExciter.sfz"},
            {"Scratcher", "Loops/ScratchRecord.caf"},
            {"Stretcher", "Loops/DrumLoop120.wav"},
            {"Stretcher", "Loops/BassLoop120.aif"},
            {"SlicePlayer", "Loops/DrumLoop120.wav"}};
}

} // namespace contentgen
