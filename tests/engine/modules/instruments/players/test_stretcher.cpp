// The Stretcher: its parameter table, its data codes and notes, and what it plays:
// a generated loop rendered through the engine at other host tempos and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/N4Content.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/Sample.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4Instance.h"
#include "engine/modules/instruments/players/Stretcher.h"
#include "engine/modules/instruments/players/StretcherVoice.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/modules/instruments/sample_files.h"
#include "tools/contentgen/AudioFiles.h"
#include "platform/crt_rand.h"
#include "tools/n4render/N4Render.h"

using namespace Zel::N4;

namespace {

// A fresh folder for generated files, removed with them.
struct Folder : testcommon::TempFolder {
    Folder() : TempFolder("torvix_stretcher") {}
};

// The generated loops run at 44100 Hz while render() defaults to an output rate of 48000 Hz, so
// with its default a rendering at the loop's own tempo and key still has to convert the rate.
constexpr double kLoopRate = 44100.0;
constexpr double kTone = 440.0;

// Two seconds at 120 bpm: a steady 440 Hz tone accented on each of four beats; written
// as a float WAV file (mono or stereo).
std::string writeLoop(const Folder& folder, const char* name, int channels = 1)
{
    // 88200 frames, which is four beats of 0.5 s or 22050 frames each.
    const int frames = static_cast<int>(2.0 * kLoopRate);
    std::vector<float> data(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double inBeat = std::fmod(i / kLoopRate, 0.5);
        // The level starts at 1 on the beat and decays with a time constant of 60 ms towards a
        // floor of 0.25: 60 ms in, it is 0.25 + 0.75 * 0.37, about 0.53. The decay gives
        // accentPeriod() something to follow, and the floor keeps the tone loud enough for
        // frequencyOf() between accents.
        const double accent = 0.25 + 0.75 * std::exp(-inBeat / 0.06);
        const float v = static_cast<float>(0.5 * accent * std::sin(2 * M_PI * kTone * i / kLoopRate));
        // All channels carry the same value, so a test can hold the left and the right output of a
        // stereo loop to the same figures.
        for (int c = 0; c < channels; ++c)
            data[static_cast<std::size_t>(i) * channels + c] = v;
    }
    const std::string path = folder.path() + "/" + name;
    // A non-fatal check, because the fatal ASSERT macros can only be used in functions that return
    // void. On failure the path is still returned and loading the patch fails next.
    EXPECT_TRUE(contentgen::writeWave(path, data, channels, 32, static_cast<int>(kLoopRate)));
    return path;
}

// The path goes into the XML as it is, so it must not contain characters that are special there.
// The extra rows come after Content and are therefore read once the file has been named; a test
// that needs the other order builds its own document.
std::string patchXml(const std::string& path, const std::string& rows = "")
{
    return "<N4Patch><N4Part Type=\"Stretcher\"><Content>" + path + "</Content>" + rows + "</N4Part></N4Patch>";
}

// The output rate travels with the samples because the measuring functions take times in seconds
// and need it to find the sample indices.
struct Rendered {
    std::vector<float> left, right;
    double rate = 48000.0;
};

// Builds a fresh renderer for the call, so no voice or parameter carries over from one case to the
// next. The note is held a second longer than the rendering, which keeps its release out of what
// is measured.
Rendered render(const std::string& xml, double tempo, int key, double seconds, double rate = 48000.0)
{
    n4render::RenderSettings settings;
    settings.tempo = tempo;
    settings.sampleRate = rate;
    n4render::PatchRenderer r(settings);
    std::string error;
    EXPECT_TRUE(r.loadPatchXml(xml, error)) << error;
    n4render::RenderResult out;
    r.render(seconds, n4render::chordEvents({key}, 100, seconds + 1.0), nullptr, out);
    Rendered result;
    result.rate = rate;
    // The result is interleaved, left before right, and is split here because the measuring
    // functions work on one channel.
    for (std::size_t i = 0; i < out.frames(); ++i) {
        result.left.push_back(out.samples[i * 2]);
        result.right.push_back(out.samples[i * 2 + 1]);
    }
    // With this check here, each test that renders through this helper also fails on NaN or
    // infinite output, whatever else it measures.
    EXPECT_EQ(out.nonFiniteSamples, 0);
    return result;
}

// The tone's frequency: the median over short windows of the autocorrelation's best
// lag (grain joins move the phase, so whole-span counts would mislead).
double frequencyOf(const std::vector<float>& x, double rate, double from, double to)
{
    // At 48000 Hz the window is about 21 ms, some nine periods of the 440 Hz tone. It is short
    // enough that many windows contain no grain join, and the median can then ignore those that
    // do.
    const int window = 1024;
    // The lags cover 150 to 1200 Hz: at 48000 Hz they run from 40 to 320 samples, and 440 Hz sits
    // at 109.1. A tone outside that span cannot be found, so new cases must stay inside it.
    const int minLag = static_cast<int>(rate / 1200.0), maxLag = static_cast<int>(rate / 150.0);
    std::vector<double> found;
    // The largest index read below is a + window + maxLag, for the last k at lag maxLag + 1, and
    // the loop condition keeps that inside the signal and before the end time. Windows overlap by
    // half.
    for (std::size_t a = static_cast<std::size_t>(from * rate); a + window + maxLag + 1 < std::min(x.size(), static_cast<std::size_t>(to * rate)); a += window / 2) {
        // Sized for index maxLag + 1, which the interpolation reads when the best lag is maxLag
        // itself.
        std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
        double energy = 0.0;
        for (int k = 0; k < window; ++k)
            energy += x[a + k] * x[a + k];
        // Silent windows are left out: they would divide by almost nothing below and add
        // meaningless values to the median. This also lets a test measure past the end of a
        // one-shot sample.
        if (energy < 1e-9)
            continue;
        // One lag more on both sides than the search uses, so that the best lag has two neighbours
        // to interpolate with.
        for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
            double sum = 0.0;
            for (int k = 0; k < window; ++k)
                sum += x[a + k] * x[a + k + lag];
            // Divided by the energy of the unshifted window alone, so a value can exceed 1 where
            // the level rises. That does no harm, as the values are compared only with others of
            // the same window.
            r[static_cast<std::size_t>(lag)] = sum / energy;
        }
        int best = minLag;
        for (int lag = minLag; lag <= maxLag; ++lag)
            if (r[static_cast<std::size_t>(lag)] > r[static_cast<std::size_t>(best)])
                best = lag;
        // the first lag whose peak comes close to the best (the fundamental, not a multiple)
        for (int lag = minLag + 1; lag < best; ++lag)
            if (r[static_cast<std::size_t>(lag)] > 0.9 * r[static_cast<std::size_t>(best)] &&
                r[static_cast<std::size_t>(lag)] >= r[static_cast<std::size_t>(lag - 1)] &&
                r[static_cast<std::size_t>(lag)] >= r[static_cast<std::size_t>(lag + 1)]) {
                // For 440 Hz at 48000 Hz, lag 218 (two periods) can score slightly above lag 109
                // and would report 220 Hz. Lag 109 is a local peak above 0.9 of the best, so it is
                // taken instead and the search stops there.
                best = lag;
                break;
            }
        // Fits a parabola through the best lag and its neighbours. With 0.98, 1.0 and 0.99 the
        // curve is -0.03 and the peak lies 0.17 above the whole lag. The fraction is needed: near
        // 440 Hz, lags 109 and 110 are 4 Hz apart, almost the 1 % that many tests allow.
        const double l = r[static_cast<std::size_t>(best - 1)], m = r[static_cast<std::size_t>(best)], h = r[static_cast<std::size_t>(best + 1)];
        const double curve = l - 2.0 * m + h;
        const double lag = best + (curve != 0.0 ? 0.5 * (l - h) / curve : 0.0);
        found.push_back(rate / lag);
    }
    // Nothing but silence gives 0, which lies outside the tolerance of the frequency checks, so a
    // silent rendering fails there as well.
    if (found.empty())
        return 0.0;
    std::sort(found.begin(), found.end());
    return found[found.size() / 2];
}

// The accent period (seconds) from the autocorrelation of a 10 ms level envelope.
double accentPeriod(const std::vector<float>& x, double rate, double from)
{
    // 10 ms are 480 samples at 48000 Hz. The hop is also the resolution of the result, which is
    // why the tests allow 0.03 s, three hops.
    const std::size_t hop = static_cast<std::size_t>(rate * 0.01);
    std::vector<double> env;
    for (std::size_t i = static_cast<std::size_t>(from * rate); i + hop <= x.size(); i += hop) {
        double sum = 0.0;
        for (std::size_t k = i; k < i + hop; ++k)
            sum += x[k] * x[k];
        env.push_back(std::sqrt(sum / hop));
    }
    // The mean has to go first. With it left in, the constant part of the level would add about
    // the same large value at each lag and bury the difference the accents make.
    double mean = 0.0;
    for (double v : env)
        mean += v;
    mean /= env.size();
    for (double& v : env)
        v -= mean;
    int best = 0;
    double bestValue = -1e300;
    // Tries periods from 0.2 to 1.5 s, but below half the envelope's length, so that each sum
    // still covers more than half of it. A signal with fewer than 42 hops (0.42 s) has no lag to
    // try, and the result is 0.
    for (int lag = 20; lag <= 150 && lag < static_cast<int>(env.size()) / 2; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < env.size(); ++i)
            sum += env[i] * env[i + lag];
        // Averaged over the number of products, because a longer lag has fewer of them and a plain
        // sum would favour short periods.
        sum /= static_cast<double>(env.size() - lag);
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best * 0.01;
}

// Both ends are cut to the signal, and a span that holds no samples gives 0 instead of a division
// by zero. A test for silence must therefore render far enough to cover its span, or it passes
// without having looked at anything.
double rms(const std::vector<float>& x, double rate, double from, double to)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = static_cast<std::size_t>(from * rate); i < x.size() && i < static_cast<std::size_t>(to * rate); ++i, ++n)
        sum += x[i] * x[i];
    return n ? std::sqrt(sum / n) : 0.0;
}

} // namespace

// ------------------------------------------------------------ table and data codes

TEST(Stretcher, ParameterTable)
{
    n4render::registerModules();
    zqStreamInfo info;
    // Created directly, with neither a parent nor an engine around it, which is enough for reading
    // the table, setting parameters and fetching data blocks.
    std::unique_ptr<Stretcher> s(static_cast<Stretcher*>(Stretcher::create(nullptr, &info)));
    EXPECT_EQ(s->getParameterCount(true), 44);
    EXPECT_EQ(s->getParameterCount(false), 36);
    const struct {
        int index;
        const char* key;
        const char* name;
        float value;
        const char* text;
    } rows[] = {
        {0, "Pitch", "Pitch", 0.5f, "0"},
        {2, "BendRange", "Pitch Bend Range", 1.0f, "12"},
        {4, "Mode", "Mode", 0.0f, "Polyphonic"},
        {8, "Speed", "Speed", 0.5f, "100.0"},
        {9, "Window", "Grain Size", 0.67f, "44.09"},
        {10, "Transients", "Keep Transients", 0.75f, "75"},
        {16, "FiltMode", "Filter Mode", 0.0f, "LP"},
        {17, "Cutoff", "Cutoff", 1.0f, "40000"},
        {32, "Level", "Level", 0.5f, "0.0"},
        {34, "KeyPan", "Key Pan", 0.0f, "0"},
        {41, "LoopMode", "Play Mode", 0.0f, "One-Shot"},
        {42, "UserMode", "Mode", 0.2f, "Mix/Chords"},
        {43, "Tempo", "Tempo", 0.12f, "120.00"},
    };
    // Each row's type turns the normalised default into the text the user reads. For Grain Size,
    // 0.67 gives 1 + 96 * 0.67 * 0.67 = 44.09 ms; the grain rate checked further down is the
    // reciprocal of that time in samples.
    for (const auto& row : rows) {
        const zqParameterInfo* p = s->getParameterInfo(row.index);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->key, row.key);
        EXPECT_STREQ(p->displayName, row.name);
        EXPECT_FLOAT_EQ(p->defaultValue, row.value) << row.key;
        char text[64] = {};
        p->type->toString(text, row.value);
        EXPECT_STREQ(text, row.text) << row.key;
    }
    EXPECT_EQ(s->getParameterInfo(36)->kind, kParameterKindText);
    EXPECT_EQ(s->getParameterInfo(37)->kind, kParameterKindText);
    EXPECT_EQ(s->getParameterInfo(43)->flags & kParameterNotAutomatable, kParameterNotAutomatable);
    // decay and release times reach 30 s, attack times 100 s
    const struct {
        int row;
        float x;
        float seconds;
    } times[] = {{Stretcher::kRelease, 0.5f, 0.3f}, {Stretcher::kRelease, 1.0f, 30.0f}, {Stretcher::kDecay, 0.25f, 0.075f},
                 {Stretcher::kAttack, 0.5f, 1.0f}, {Stretcher::kFiltRelease, 1.0f, 30.0f}};
    for (const auto& t : times) {
        s->setParameter(t.row, t.x);
        const EnvelopeParams& e = t.row == Stretcher::kFiltRelease ? s->filterEnvelope : s->ampEnvelope;
        // The envelope's stages are indexed 0 for attack, 2 for decay and 4 for release. The
        // filter's release takes the last branch too and differs from the amplitude's only in the
        // envelope chosen above.
        const int stage = t.row == Stretcher::kAttack ? 0 : t.row == Stretcher::kDecay ? 2 : 4;
        EXPECT_NEAR(envelopeTimeSeconds(e.stages[stage].time), t.seconds, t.seconds * 1e-3f) << t.row << " " << t.x;
    }
    // derived values
    EXPECT_NEAR(s->grainRate, 1.0f / ((1.0f + 96.0f * 0.67f * 0.67f) * 0.001f * info.sampleRate), 1e-9f);
    EXPECT_FLOAT_EQ(s->levelGain, 1.0f);
    EXPECT_FLOAT_EQ(s->inverseSourceTempo, 1.0f / 120.0f);
    s->setParameter(Stretcher::kTempo, 0.0005f); // at most 0.001: the source tempo stays
    EXPECT_FLOAT_EQ(s->inverseSourceTempo, 1.0f / 120.0f);
    // The mode also decides how many voices may sound: at 1.0 it is varispeed with eight, while
    // 0.75 selects a mode with a single voice.
    s->setParameter(Stretcher::kMode, 1.0f);
    EXPECT_EQ(s->mode, Stretcher::kVarispeed);
    EXPECT_EQ(s->maxVoices(), 8);
    s->setParameter(Stretcher::kMode, 0.75f);
    EXPECT_EQ(s->maxVoices(), 1);
    std::int32_t size = 0;
    const auto* cad = static_cast<const std::int32_t*>(s->getData('CADi', &size));
    // 20 bytes are five 32-bit integers, of which the first two are checked here.
    ASSERT_EQ(size, 20);
    EXPECT_EQ(cad[0], 3);
    EXPECT_EQ(cad[1], 2);
    EXPECT_EQ(*static_cast<const std::int32_t*>(s->getData('CADs', &size)), 0);
    // An unknown code gives a null block and also sets the size to 0, so the caller is not left
    // with the size of the block it asked for before.
    EXPECT_EQ(s->getData(12345, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Root keys from 1 to 127 are taken as they stand, up to the outermost ones in the table. Zero
// counts as no key, just like the values outside the MIDI range, and these give 60.
TEST(Stretcher, TheRootKeyIsTheSamplesOwnOr60WhereNoKeyHoldsIt)
{
    const struct {
        int key;
        int root;
    } table[] = {{40, 40}, {41, 41}, {72, 72}, {127, 127}, {1, 1}, {0, 60}, {128, 60}, {-3, 60}};
    for (const auto& row : table) {
        Sample s("root.wav", std::calloc(4, 1), 4);
        s.rootKey = row.key;
        EXPECT_EQ(playerRootKey(s), row.root) << row.key;
    }
}

TEST(Stretcher, DataBlocksAndHostileInput)
{
    n4render::registerModules();
    zqStreamInfo info;
    std::unique_ptr<Stretcher> s(static_cast<Stretcher*>(Stretcher::create(nullptr, &info)));
    // a curve block of 12 bytes is refused, the default stays
    const std::uint8_t twelve[12] = {};
    EXPECT_FALSE(s->setData(Stretcher::kLevelCurve, twelve, 12));
    std::int32_t size = 0;
    // Reads back what the refused block should have left alone: one point of eight bytes with the
    // default value 0.5.
    const void* curve = s->getData(Stretcher::kLevelCurve, &size);
    EXPECT_EQ(size, 8);
    EXPECT_FLOAT_EQ(static_cast<const PlaybackCurve::Point*>(curve)[0].value, 0.5f);
    // view data: five doubles, either byte order, version 1
    double view[6] = {1.0, 0.25, 0.75, 0.5, 1.0, 0.0};
    EXPECT_TRUE(s->setData(Stretcher::kViewData, view, sizeof(view)));
    EXPECT_DOUBLE_EQ(s->rangeStart(), 0.25);
    unsigned char swapped[48];
    std::memcpy(swapped, view, 48);
    // Reverses each double on its own, which gives the block as a machine of the other byte order
    // would store it. The order of the six values does not change.
    for (int i = 0; i < 6; ++i)
        std::reverse(swapped + 8 * i, swapped + 8 * i + 8);
    // Changed after the swapped copy was made, so 0.25 now exists only in the swapped block and in
    // the player.
    view[1] = 0.0;
    EXPECT_TRUE(s->setData(Stretcher::kViewData, swapped, 48));
    EXPECT_DOUBLE_EQ(s->rangeStart(), 0.25);
    double bad[6] = {2.0, 0.5, 0.5, 0.5, 0.5, 0.5};
    // The first double is the version, and 2 is refused although the other values are within
    // range. The next call is refused for its size: 40 bytes hold five doubles where the block has
    // six.
    EXPECT_FALSE(s->setData(Stretcher::kViewData, bad, sizeof(bad)));
    EXPECT_FALSE(s->setData(Stretcher::kViewData, view, 40));
    const auto* block = static_cast<const double*>(s->getData(Stretcher::kViewData, &size));
    // The block read back has 13 doubles, more than the six that are written, so it cannot simply
    // be handed to setData() with its own size.
    EXPECT_EQ(size, 104);
    EXPECT_DOUBLE_EQ(block[0], 1.0);
    EXPECT_DOUBLE_EQ(block[7], -1.0);
    // without an engine there is no cache: loading fails and plays nothing
    EXPECT_FALSE(s->setData(Stretcher::kContent, "nothing.wav", 12));
    N4Event on = N4Event::noteOn(60, 100, 1.0f);
    // The note counts as handled even though there is no sample to play, and no voice is started
    // for it.
    EXPECT_TRUE(s->midiEvent(&on));
    EXPECT_EQ(s->ownVoiceCount(), 0);
    N4Event poly = N4Event::message(0xA0, 60, 10);
    // Polyphonic key pressure (0xA0) is not a message the player uses, so it is reported as not
    // handled.
    EXPECT_FALSE(s->midiEvent(&poly));
}

// Follows one sample through its life in the player: loading attaches the analyses to the sample
// as metadata, a failed load leaves it in place, and an empty load takes it out.
TEST(Stretcher, LoadingAnalysesAndReportsTheMissingPath)
{
    Folder folder;
    const std::string mono = writeLoop(folder, "mono.wav");
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml(patchXml(mono), error)) << error;
    N4Patch* patch = r.patch();
    ASSERT_NE(patch, nullptr);
    // The cast gives null if the part is not a Stretcher, so the check after it also confirms that
    // the document produced the right kind of part.
    auto* s = dynamic_cast<Stretcher*>(patch->getPartRecord(0)->object);
    ASSERT_NE(s, nullptr);
    Sample* sample = s->sample();
    ASSERT_NE(sample, nullptr);
    const auto* beats = static_cast<const BeatAnalysis*>(sample->findMetadata('B3ta'));
    ASSERT_NE(beats, nullptr);
    EXPECT_NE(sample->findMetadata('PitA'), nullptr);
    EXPECT_NEAR(beats->tempo, 120.0f, 1.0f);
    std::int32_t size = 0;
    // Two seconds at 120 bpm are four beats or 16 sixteenths. The tolerances fit the tempo's: at
    // 121 bpm the length would read 4.03 beats, and a sixteenth is a quarter of a beat, hence 0.4
    // against 0.1.
    EXPECT_NEAR(*static_cast<const float*>(s->getData(Stretcher::kLengthBeats, &size)), 4.0f, 0.1f);
    EXPECT_NEAR(*static_cast<const float*>(s->getData(Stretcher::kLengthSixteenths, &size)), 16.0f, 0.4f);
    EXPECT_STREQ(static_cast<const char*>(s->getData(Stretcher::kContent, &size)), sample->path);
    EXPECT_NE(s->getData(Stretcher::kOverview, &size), nullptr);
    EXPECT_EQ(size, 8);
    EXPECT_NE(sample->findMetadata('WfOv'), nullptr);
    // a path that does not load stays as the missing path; the sample keeps playing
    const std::string missing = folder.path() + "/none.wav";
    // The size passed counts the terminating zero, as in the other calls that hand over a path.
    EXPECT_FALSE(s->setData(Stretcher::kContent, missing.c_str(), static_cast<std::int32_t>(missing.size() + 1)));
    EXPECT_EQ(s->sample(), sample);
    EXPECT_STREQ(s->missingPath(), missing.c_str());
    // The content block now gives the path that failed, not that of the sample still playing, so
    // the two can differ until another file is loaded or the player is emptied.
    EXPECT_STREQ(static_cast<const char*>(s->getData(Stretcher::kContent, &size)), missing.c_str());
    // unloading hands the sample back through idle work
    EXPECT_TRUE(s->setData(Stretcher::kContent, nullptr, 0));
    EXPECT_EQ(s->sample(), nullptr);
    r.idle();
}

// ------------------------------------------------------------ what it plays

TEST(Stretcher, KeepsPitchWhileFollowingTheHostTempo)
{
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav");
    // Cyclic grains are not cut at pitch periods: the crossfade between two phases
    // bends the tone slightly while the tempo differs from the source's.
    const struct {
        const char* mode;
        double tempo;
        double tolerance;
    } cases[] = {
        {"Polyphonic", 120.0, 0.01}, {"Polyphonic", 90.0, 0.01}, {"Polyphonic", 150.0, 0.01},
        {"Monophonic", 90.0, 0.01},  {"Monophonic", 150.0, 0.01}, {"Cyclic", 90.0, 0.02},
        {"Cyclic", 150.0, 0.02},
    };
    for (const auto& c : cases) {
        // Key 60 plays the loop at its own pitch: the file is written without a root key, and the
        // player falls back to 60.
        const Rendered out = render(patchXml(loop, std::string("<Mode>") + c.mode + "</Mode>"), c.tempo, 60, 1.9);
        // At 150 bpm the loop is over after 2 * 120 / 150 = 1.6 s, before the end of this span.
        // The silent windows after that are skipped by frequencyOf() and do not shift the median.
        const double f = frequencyOf(out.left, out.rate, 0.1, 1.8);
        EXPECT_NEAR(f, kTone, kTone * c.tolerance) << c.mode << " at " << c.tempo;
        const double period = accentPeriod(out.left, out.rate, 0.05);
        // The accents are 0.5 s apart at 120 bpm and stretch with the host: 0.67 s at 90 bpm and
        // 0.4 s at 150.
        EXPECT_NEAR(period, 0.5 * 120.0 / c.tempo, 0.03) << c.mode << " at " << c.tempo;
        EXPECT_GT(rms(out.left, out.rate, 0.1, 1.8), 0.005) << c.mode;
    }
}

// The host runs at the loop's own 120 bpm, so whatever moves the pitch comes from the key. Both
// channels of a stereo loop are measured, since a channel left out or read wrongly would show only
// on its own side.
TEST(Stretcher, NotesTransposeWithoutChangingTheTempo)
{
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav", 2);
    // Seen from root 60, key 72 is an octave up (880 Hz), 67 a fifth up (659 Hz) and 55 a fourth
    // down (330 Hz), all within the range that frequencyOf() searches.
    const struct {
        int key;
        double ratio;
    } cases[] = {{72, 2.0}, {67, std::pow(2.0, 7.0 / 12.0)}, {55, std::pow(2.0, -5.0 / 12.0)}};
    for (const auto& c : cases) {
        const Rendered out = render(patchXml(loop), 120.0, c.key, 1.9);
        EXPECT_NEAR(frequencyOf(out.left, out.rate, 0.1, 1.8), kTone * c.ratio, kTone * c.ratio * 0.015) << c.key;
        EXPECT_NEAR(frequencyOf(out.right, out.rate, 0.1, 1.8), kTone * c.ratio, kTone * c.ratio * 0.015) << c.key;
        EXPECT_NEAR(accentPeriod(out.left, out.rate, 0.05), 0.5, 0.03) << c.key;
    }
}

TEST(Stretcher, VarispeedChangesPitchAndTempoTogether)
{
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav");
    // An octave up doubles the reading speed, so the two-second loop lasts one second. Rendering
    // 0.95 s stays just inside it, and the accents arrive 0.25 s apart.
    const Rendered out = render(patchXml(loop, "<Mode>Varispeed</Mode>"), 120.0, 72, 0.95);
    EXPECT_NEAR(frequencyOf(out.left, out.rate, 0.05, 0.9), 2.0 * kTone, 2.0 * kTone * 0.01);
    EXPECT_NEAR(accentPeriod(out.left, out.rate, 0.0), 0.25, 0.03);
    // one-shot: the sample ends after a second at double speed and the voice falls silent
    const Rendered longer = render(patchXml(loop, "<Mode>Varispeed</Mode>"), 120.0, 72, 1.6);
    // The span starts 0.1 s after the sample's end, which leaves time for the last of the sound to
    // fade.
    EXPECT_LT(rms(longer.left, longer.rate, 1.1, 1.6), 1e-4);
}

TEST(Stretcher, HostileViewDataAndCurvesAreRefusedOrKeptInRangeAndItStillPlays)
{
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav");
    // Packs the values in the machine's own byte order, the plain form of the view block.
    auto doubles = [](std::vector<double> v) {
        std::vector<std::uint8_t> b(v.size() * 8);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    auto curve = [](float value) {
        // One curve point of eight bytes; the float value replaces the last four.
        std::vector<std::uint8_t> b = {1, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(b.data() + 4, &value, 4);
        return b;
    };
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::int32_t code;
        std::vector<std::uint8_t> bytes;
        // What setData() must return. Accepted does not mean taken literally: the view from -1e300
        // to 1e300 has to end up within 0 to 1, and the level of 1e30 must still give a peak below
        // 4.
        bool accepted;
    } cases[] = {
        {"view start NaN", Stretcher::kViewData, doubles({1.0, nan, 1.0, 1.0, 1.0, 0.0}), false},
        {"view end infinite", Stretcher::kViewData, doubles({1.0, 0.0, HUGE_VAL, 1.0, 1.0, 0.0}), false},
        {"view beyond the sample", Stretcher::kViewData, doubles({1.0, -1e300, 1e300, 1.0, 1.0, 0.0}), true},
        {"level curve of garbage", Stretcher::kLevelCurve, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, false},
        {"level curve infinite", Stretcher::kLevelCurve, curve(HUGE_VALF), false},
        {"level curve far too loud", Stretcher::kLevelCurve, curve(1e30f), true},
        {"pan curve of garbage", Stretcher::kPanCurve, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const Case& c : cases) {
        // A new renderer for each case, so that a block accepted in one cannot change how the next
        // one plays.
        n4render::PatchRenderer r;
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(patchXml(loop), error)) << error;
        auto* s = dynamic_cast<Stretcher*>(r.patch()->getPartRecord(0)->object);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->setData(c.code, c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.accepted) << c.name;
        EXPECT_GE(s->rangeStart(), 0.0) << c.name;
        EXPECT_LE(s->rangeEnd(), 1.0) << c.name;
        n4render::RenderResult out;
        r.render(0.6, n4render::chordEvents({60}, 100, 0.5), nullptr, out);
        EXPECT_EQ(out.nonFiniteSamples, 0) << c.name;
        EXPECT_LT(out.peak, 4.0f) << c.name;
        std::vector<float> left;
        for (std::size_t i = 0; i < out.frames(); ++i)
            left.push_back(out.samples[i * 2]);
        // Measured before the note-off at 0.5 s. The player must still sound after bad data, so
        // avoiding non-finite output by falling silent would fail here.
        EXPECT_GT(rms(left, 48000.0, 0.1, 0.45), 0.005) << c.name;
    }
}

TEST(Stretcher, NoteOffReleasesAndTheVoiceEnds)
{
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav");
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml(patchXml(loop, "<Release>0</Release>"), error)) << error;
    n4render::RenderResult out;
    // The loop itself lasts two seconds at 120 bpm, so the silence from 1.0 s on comes from the
    // note-off at 0.5 s and not from the sample running out.
    r.render(1.5, n4render::chordEvents({60}, 100, 0.5), nullptr, out);
    auto* s = dynamic_cast<Stretcher*>(r.patch()->getPartRecord(0)->object);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ownVoiceCount(), 0);
    std::vector<float> left;
    for (std::size_t i = 0; i < out.frames(); ++i)
        left.push_back(out.samples[i * 2]);
    EXPECT_GT(rms(left, 48000.0, 0.1, 0.45), 0.005);
    EXPECT_LT(rms(left, 48000.0, 1.0, 1.5), 1e-4);
}

TEST(Stretcher, ALoopedSamplePlaysOnPastItsEnd)
{
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav", 2);
    for (const char* mode : {"Polyphonic", "Monophonic", "Cyclic", "Varispeed"}) {
        const Rendered out =
            render(patchXml(loop, std::string("<Mode>") + mode + "</Mode><LoopMode>Looped</LoopMode>"), 90.0, 60, 5.0);
        // At 90 bpm one pass takes 2 * 120 / 90 = 2.67 s, so from 3.5 s on the player is in its
        // second pass. A one-shot would be silent here.
        EXPECT_GT(rms(out.left, out.rate, 3.5, 5.0), 0.005) << mode;
        // varispeed follows the host tempo with its pitch too
        const double expected = std::string(mode) == "Varispeed" ? kTone * 90.0 / 120.0 : kTone;
        // Varispeed reads the loop at 90 / 120 of its speed, which lowers 440 Hz to 330 Hz; the
        // other three modes keep the pitch.
        EXPECT_NEAR(frequencyOf(out.right, out.rate, 3.5, 5.0), expected, expected * 0.02) << mode;
    }
}

TEST(Stretcher, RandomGrainsAndRandomPanDrawFromTheFifteenBitGenerator)
{
    // Drawn from a generator of 31-bit range, Random in Cyclic mode stretched a grain by
    // up to e^130000 (non-finite output) and Key Pan "Rnd" panned every note hard right.
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav");
    {
        n4render::PatchRenderer r;
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(patchXml(loop, "<Mode>Cyclic</Mode><Random>1</Random>"), error)) << error;
        n4render::RenderResult out;
        r.render(1.0, n4render::chordEvents({60}, 100, 2.0), nullptr, out);
        // Asks the engine itself about non-finite blocks, and the level check after it makes sure
        // the random grains really sounded.
        EXPECT_EQ(r.engine()->nonFiniteBlocks(), 0);
        EXPECT_GT(out.rms, 0.005);
    }
    // Notes one after another: they do not all land on the same side. Each player seeds its
    // generator from its own address, so the draws differ from run to run: with eight notes
    // all eight fell on one side about once in a hundred runs; with 24 the chance is about
    // one in three million.
    constexpr int kNotes = 24;
    n4render::PatchRenderer r;
    std::string error;
    // With no release time a note does not ring on into the next one, so each measured span
    // belongs to a single pan position.
    ASSERT_TRUE(r.loadPatchXml(patchXml(loop, "<KeyPan>Rnd</KeyPan><Release>0</Release>"), error)) << error;
    std::vector<n4render::TimedMidi> events;
    for (int n = 0; n < kNotes; ++n) {
        // A note begins every 0.25 s and is held for 0.2 s, which leaves a gap of 0.05 s before
        // the next.
        events.push_back({0.25 * n, {0x90, 60, 100}});
        events.push_back({0.25 * n + 0.2, {0x80, 60, 0}});
    }
    n4render::RenderResult out;
    r.render(0.25 * kNotes, events, nullptr, out);
    std::vector<float> left, right;
    for (std::size_t i = 0; i < out.frames(); ++i) {
        left.push_back(out.samples[i * 2]);
        right.push_back(out.samples[i * 2 + 1]);
    }
    int leftHeavy = 0, rightHeavy = 0;
    for (int n = 0; n < kNotes; ++n) {
        // Starts 0.05 s into the note, clear of its onset and of any rest of the note before, and
        // stops at its note-off.
        const double l = rms(left, 48000.0, 0.25 * n + 0.05, 0.25 * n + 0.2);
        const double rr = rms(right, 48000.0, 0.25 * n + 0.05, 0.25 * n + 0.2);
        // Fatal, because the balance below divides by this sum.
        ASSERT_GT(l + rr, 0.005) << n;
        // Levels of 0.1 on the left and 0.3 on the right give 0.5. Notes within 0.02 of the centre
        // count for neither side.
        const double balance = (rr - l) / (rr + l); // -1 hard left .. 1 hard right
        leftHeavy += balance < -0.02;
        rightHeavy += balance > 0.02;
    }
    EXPECT_GT(leftHeavy, 0);
    EXPECT_GT(rightHeavy, 0);
}

// The test before this one draws many pans from one player; here six players draw their first. Two
// checks are needed: the spread shows that the pans differ, and the upper end shows that they are
// not all crowded at the left.
TEST(Stretcher, EachFreshPlayersFirstRandomPanIsItsOwn)
{
    // The random pan drew from the thread's generator, which starts at the same state in
    // every process: the first note of every fresh player sat nearly hard left (the right
    // channel at -58 dB). Each player now draws from a generator seeded by itself.
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav");
    std::vector<double> balances;
    for (int n = 0; n < 6; ++n) {
        n4render::PatchRenderer r;
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(patchXml(loop, "<KeyPan>Rnd</KeyPan>"), error)) << error;
        // Comes after loading and before the note, so that nothing drawn while loading can
        // separate the runs. If the pan came from the thread's generator, all six notes would now
        // land in the same place.
        plat::resetRandForThisThread(); // as in a process that has drawn nothing yet
        n4render::RenderResult out;
        r.render(0.3, n4render::chordEvents({60}, 100, 1.0), nullptr, out);
        std::vector<float> left, right;
        for (std::size_t i = 0; i < out.frames(); ++i) {
            left.push_back(out.samples[i * 2]);
            right.push_back(out.samples[i * 2 + 1]);
        }
        const double l = rms(left, 48000.0, 0.05, 0.3), rr = rms(right, 48000.0, 0.05, 0.3);
        ASSERT_GT(l + rr, 0.005) << n;
        balances.push_back((rr - l) / (rr + l)); // -1 hard left .. 1 hard right
    }
    const auto range = std::minmax_element(balances.begin(), balances.end());
    EXPECT_GT(*range.second - *range.first, 0.2) << "every first note at the same place";
    EXPECT_GT(*range.second, -0.9) << "every first note hard left";
}

TEST(Stretcher, NotesAndControllersOnTheMidiFace)
{
    Folder folder;
    const std::string loop = writeLoop(folder, "loop.wav");
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml(patchXml(loop), error)) << error;
    auto* s = dynamic_cast<Stretcher*>(r.patch()->getPartRecord(0)->object);
    ASSERT_NE(s, nullptr);
    n4render::RenderResult out;
    // a start position beyond the sample's end is not handled and plays nothing
    N4ExtendedNoteEvent far{};
    far.event = N4Event::noteOn(60, 100, 1.0f);
    far.event.type = kN4NoteOnExtended;
    // The last value is the start in beats, negative for a position inside the sample. The loop
    // has four beats, so -100 lies far past its end while -1 begins at the second beat.
    far.extension = {0.5f, 1.0f, 1.0f, -100.0f};
    // The player gets a pointer to the plain event and reaches the extension through it by the
    // event's type. An event marked kN4NoteOnExtended must therefore be part of a whole
    // N4ExtendedNoteEvent.
    EXPECT_FALSE(s->midiEvent(&far.event));
    EXPECT_EQ(s->ownVoiceCount(), 0);
    // one beat in: handled, one voice starting late
    far.extension.start = -1.0f;
    EXPECT_TRUE(s->midiEvent(&far.event));
    EXPECT_EQ(s->ownVoiceCount(), 1);
    // a second note re-pitches the voice (legato) instead of starting another
    const N4Event second = N4Event::noteOn(72, 100, 1.0f);
    EXPECT_TRUE(s->midiEvent(&second));
    EXPECT_EQ(s->ownVoiceCount(), 1);
    EXPECT_EQ(s->ownVoices()->note, 72);
    // releasing the second key falls back to the first
    const N4Event off72 = N4Event::message(0x80, 72, 0);
    EXPECT_TRUE(s->midiEvent(&off72));
    EXPECT_EQ(s->ownVoices()->note, 60);
    // The voice states seen in this test: 4 while a key holds the voice, 2 when the key is up but
    // the pedal holds it, and 1 once it is released.
    EXPECT_EQ(s->ownVoices()->state, 4);
    // the pedal holds the note; controller 121 ends with a pedal-up that releases it
    const N4Event pedal = N4Event::message(0xB0, 64, 127);
    const N4Event off60 = N4Event::message(0x80, 60, 0);
    EXPECT_TRUE(s->midiEvent(&pedal));
    EXPECT_TRUE(s->midiEvent(&off60));
    EXPECT_EQ(s->ownVoices()->state, 2);
    const N4Event reset = N4Event::message(0xB0, 121, 0);
    EXPECT_TRUE(s->midiEvent(&reset));
    EXPECT_EQ(s->ownVoices()->state, 1);
    // One second lets the release run out, so that the varispeed part below starts without voices.
    r.render(1.0, {}, nullptr, out);
    EXPECT_EQ(s->ownVoiceCount(), 0);
    // varispeed plays up to eight voices
    s->setParameter(Stretcher::kMode, 1.0f);
    // Ten different keys against a limit of eight. The two surplus voices may still be in the list
    // while they fade, so the count below goes by state and not by ownVoiceCount().
    for (int k = 0; k < 10; ++k) {
        const N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(50 + k), 100, 1.0f);
        s->midiEvent(&on);
    }
    int playing = 0; // voices over the cap fade out quickly
    for (N4Voice* v = s->ownVoices(); v; v = v->nextOfOwner)
        playing += v->state > 0;
    EXPECT_EQ(playing, 8);
    // Controller 120 silences the voices although their keys were never released; 0.2 s is enough
    // for them to be gone.
    const N4Event allOff = N4Event::message(0xB0, 120, 0);
    EXPECT_TRUE(s->midiEvent(&allOff));
    r.render(0.2, {}, nullptr, out);
    EXPECT_EQ(s->ownVoiceCount(), 0);
}

TEST(Stretcher, RelocationReloadsAndKeepsTheRange)
{
    Folder folder;
    const std::string first = writeLoop(folder, "first.wav");
    const std::string second = writeLoop(folder, "second.wav", 2);
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml(patchXml(first), error)) << error;
    auto* s = dynamic_cast<Stretcher*>(r.patch()->getPartRecord(0)->object);
    ASSERT_NE(s, nullptr);
    double view[5] = {1.0, 0.25, 0.75, 0.5, 1.0};
    unsigned char block[48] = {};
    // The view block has six doubles. The five values are copied into a zeroed block of 48 bytes,
    // which leaves the sixth at 0.
    std::memcpy(block, view, sizeof(view));
    ASSERT_TRUE(s->setData(Stretcher::kViewData, block, sizeof(block)));
    const std::string other = folder.path() + "/other.wav";
    // A relocation record is a pair of pointers, the old path and then the new one. The player
    // acts only if the old path is that of its own sample; for any other it returns false and
    // changes nothing.
    const char* unrelated[2] = {other.c_str(), second.c_str()};
    EXPECT_FALSE(s->setData('N4sr', unrelated, sizeof(unrelated)));
    const char* record[2] = {s->sample()->path, second.c_str()};
    EXPECT_TRUE(s->setData('N4sr', record, sizeof(record)));
    // The first file is mono and the second stereo, so the channel count shows that the new file
    // was really loaded. The range set before must survive the change.
    EXPECT_EQ(s->sample()->channels, 2);
    EXPECT_DOUBLE_EQ(s->rangeStart(), 0.25);
    EXPECT_DOUBLE_EQ(s->rangeEnd(), 0.75);
    const char* drop[2] = {s->sample()->path, ""};
    // This code also matches by the old path, but takes the sample out instead of loading another.
    EXPECT_TRUE(s->setData('N4sd', drop, sizeof(drop)));
    EXPECT_EQ(s->sample(), nullptr);
    r.idle();
}

namespace {
// A parent that records the parameter reports of its child.
class ReportRecorder : public zqDSP {
public:
    explicit ReportRecorder(zqStreamInfo* info) : zqDSP(nullptr, info) {}
    void parameterChanged(zelPlugin::IDSPInterface*, std::int32_t index, float value) override
    {
        reports.push_back({index, value});
    }
    std::vector<std::pair<std::int32_t, float>> reports;
};
} // namespace

TEST(Stretcher, UserModesSuggestAGrainSizeToTheParent)
{
    n4render::registerModules();
    zqStreamInfo info;
    // Declared before the player, which keeps a pointer to it and must be destroyed first.
    ReportRecorder parent(&info);
    std::unique_ptr<Stretcher> s(static_cast<Stretcher*>(Stretcher::create(&parent, &info)));
    EXPECT_TRUE(parent.reports.empty()); // building applies the defaults silently
    const struct {
        float x;
        float grain; // 0: nothing reported
    } table[] = {{0.0f, 0.0f}, {0.2f, 0.78f}, {0.4f, 0.33f}, {0.4f, 0.0f}, {0.6f, 0.0f}, {1.0f, 0.0f}};
    for (const auto& row : table) {
        // Clears what the row before left, so that the count below covers a single change of mode.
        parent.reports.clear();
        s->setParameter(Stretcher::kUserMode, row.x);
        if (row.grain == 0.0f) {
            EXPECT_TRUE(parent.reports.empty()) << row.x;
        } else {
            ASSERT_EQ(parent.reports.size(), 1u) << row.x;
            EXPECT_EQ(parent.reports[0].first, Stretcher::kWindow);
            EXPECT_FLOAT_EQ(parent.reports[0].second, row.grain);
        }
    }
    s.reset();
}

TEST(Stretcher, ItsReportsReachThePatchAndASavedPatchPlaysAsBefore)
{
    // The patch once dropped its parts' reports: a looped file looped while Play Mode
    // read One-Shot and was saved so (the saved patch fell silent after the file), and
    // Mode never moved Grain Size.
    insttest::SampleFolder folder;
    const std::string looped = folder.sine("looped.wav", 440.0, 1.0, 44100, true);
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"Stretcher\"/></N4Patch>", error)) << error;
    auto* s = dynamic_cast<Stretcher*>(r.patch()->getPartRecord(0)->object);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->setData(Stretcher::kContent, looped.c_str(), static_cast<std::int32_t>(looped.size() + 1)));
    // The file's own loop has moved the row from its default of 0, One-Shot, to 1, Looped.
    EXPECT_EQ(s->getParameter(Stretcher::kLoopMode), 1.0f);
    r.patch()->setPartParameterAt(0, Stretcher::kUserMode, 0.4f); // Drum/Perc
    EXPECT_FLOAT_EQ(s->getParameter(Stretcher::kWindow), 0.33f);
    r.patch()->setPartParameterAt(0, Stretcher::kUserMode, 0.2f); // Mix/Chords
    EXPECT_FLOAT_EQ(s->getParameter(Stretcher::kWindow), 0.78f);
    // The user's own grain size after the mode stays in the saved patch.
    r.patch()->setPartParameterAt(0, Stretcher::kWindow, 0.5f);
    int length = 0;
    const char* state = r.patch()->getState(&length);
    ASSERT_NE(state, nullptr);
    // Copied by its length at once, so the second renderer does not depend on a buffer that
    // belongs to the first patch.
    const std::string saved(state, static_cast<std::size_t>(length));
    n4render::PatchRenderer again;
    ASSERT_TRUE(again.loadPatchXml(saved, error)) << error;
    auto* t = dynamic_cast<Stretcher*>(again.patch()->getPartRecord(0)->object);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getParameter(Stretcher::kLoopMode), 1.0f);
    // The saved patch holds both the mode and the grain size. Reading the mode back must not put
    // its suggested 0.78 over the 0.5 that was set by hand.
    EXPECT_FLOAT_EQ(t->getParameter(Stretcher::kWindow), 0.5f);
    n4render::RenderResult out;
    again.render(3.0, n4render::chordEvents({60}, 100, 4.0), nullptr, out);
    std::vector<float> left;
    for (std::size_t i = 0; i < out.frames(); ++i)
        left.push_back(out.samples[i * 2]);
    // The file lasts one second, so this span sounds only if the loop mode survived saving and
    // loading.
    EXPECT_GT(rms(left, 48000.0, 2.5, 3.0), 0.005) << "the loop plays on past the file's end";
}

TEST(Stretcher, ReportsWhileItsDocumentIsReadReachItsRowsUnlessTheDocumentNamesThem)
{
    // A looped file named in a document once played looped while Play Mode read One-Shot
    // (the report was dropped while the document was read) and was saved as One-Shot. The
    // row takes the file's mode unless the document names Play Mode itself, before or
    // after the file: then the document's mode shows and plays.
    insttest::SampleFolder folder;
    const std::string looped = folder.sine("looped.wav", 440.0, 1.0, 44100, true);
    // Covers the file alone, Play Mode after it and Play Mode before it. In the last case the
    // document agrees with the file, so the result does not depend on which of them wins.
    const struct {
        const char* rows;
        float shown;
    } cases[] = {
        {"<Content>%s</Content>", 1.0f},
        {"<Content>%s</Content><LoopMode>One-Shot</LoopMode>", 0.0f},
        {"<LoopMode>One-Shot</LoopMode><Content>%s</Content>", 0.0f},
        {"<LoopMode>Looped</LoopMode><Content>%s</Content>", 1.0f},
    };
    for (const auto& c : cases) {
        std::string rows = c.rows;
        // Puts the path in place of the two characters by plain text replacement; the rows are not
        // used as a format string.
        rows.replace(rows.find("%s"), 2, looped);
        SCOPED_TRACE(rows);
        n4render::PatchRenderer r;
        std::string error;
        ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"Stretcher\">" + rows + "</N4Part></N4Patch>", error)) << error;
        auto* s = dynamic_cast<Stretcher*>(r.patch()->getPartRecord(0)->object);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getParameter(Stretcher::kLoopMode), c.shown);
        // The row's value and the mode the voices play by are stored separately, so both are
        // compared.
        EXPECT_EQ(s->playMode, static_cast<int>(c.shown)) << "plays as it shows";
        n4render::RenderResult out;
        r.render(2.0, n4render::chordEvents({60}, 100, 3.0), nullptr, out);
        std::vector<float> left;
        for (std::size_t i = 0; i < out.frames(); ++i)
            left.push_back(out.samples[i * 2]);
        if (c.shown == 1.0f)
            EXPECT_GT(rms(left, 48000.0, 1.5, 2.0), 0.005) << "the loop plays on past the file's end";
        else
            EXPECT_LT(rms(left, 48000.0, 1.5, 2.0), 1e-4) << "one shot ends with the file";
    }
}

TEST(Stretcher, SamplesPlayAtTheirRootKeyLessTheirFineTune)
{
    // Root keys were folded into 52..67 (an a4-rooted sample played an octave up on a4)
    // and the fine tune was added where it is taken off (+30 cents played +60).
    insttest::SampleFolder folder;
    // The files hold 440 Hz raised by the cents given, whatever the root. With root 40, key 52 is
    // an octave above and sounds at 880 Hz. With 30 cents the file holds 447.7 Hz, and the fine
    // tune must bring it back to 440.
    struct Case { int root; double cents; int key; double hz; };
    const Case cases[] = {
        {69, 0.0, 69, 440.0}, {69, 30.0, 69, 440.0}, {40, 0.0, 52, 880.0}, {69, 0.0, 62, 440.0 * std::pow(2.0, -7.0 / 12.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE("root " + std::to_string(c.root) + " " + std::to_string(c.cents) + " cents, key " + std::to_string(c.key));
        const std::string name = "r" + std::to_string(c.root) + "c" + std::to_string(static_cast<int>(c.cents)) + ".wav";
        const std::string path =
            folder.sine(name, 440.0 * std::pow(2.0, c.cents / 1200.0), 2.0, 44100, true, 0.5, c.root, c.cents);
        const Rendered out = render(patchXml(path), 120.0, c.key, 1.0);
        // Half a percent is 2.2 Hz at 440, well below the 7.7 Hz that 30 cents amount to, so a
        // fine tune that is ignored or applied the wrong way fails.
        EXPECT_NEAR(frequencyOf(out.left, out.rate, 0.2, 0.9), c.hz, c.hz * 0.005);
    }
}

// Replacing a sample under a sounding voice has three steps: the player takes the new one at once,
// the old one stays while the voice reads it, and idle work gives it back after the voice has
// ended.
TEST(Stretcher, AReplacedSampleStaysUntilNoVoiceReadsIt)
{
    Folder folder;
    const std::string first = writeLoop(folder, "first.wav");
    const std::string second = writeLoop(folder, "second.wav", 2);
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml(patchXml(first), error)) << error;
    auto* s = dynamic_cast<Stretcher*>(r.patch()->getPartRecord(0)->object);
    ASSERT_NE(s, nullptr);
    Sample* old = s->sample();
    n4render::RenderResult out;
    // A negative length leaves the note without a note-off, so the voice sounds until the one sent
    // by hand below.
    r.render(0.2, n4render::chordEvents({60}, 100, -1.0), nullptr, out);
    ASSERT_EQ(s->ownVoiceCount(), 1);
    ASSERT_TRUE(s->setData(Stretcher::kContent, second.c_str(), static_cast<std::int32_t>(second.size() + 1)));
    EXPECT_NE(s->sample(), old);
    r.render(0.1, {}, nullptr, out);
    // Idle work is the place where an unused sample would be given back. Running it twice while
    // the voice sounds shows that it waits.
    r.idle();
    r.idle();
    EXPECT_EQ(old->useCount, 1); // the playing voice still reads it
    r.render(0.3, {}, nullptr, out); // (the address sanitizer checks these reads)
    EXPECT_GT(out.rms, 0.001);
    const std::uint8_t off[3] = {0x80, 60, 0};
    r.sendMidi(off);
    r.render(0.5, {}, nullptr, out);
    EXPECT_EQ(s->ownVoiceCount(), 0);
    r.idle(); // handed to the cache now, which unloads it (the address sanitizer sees no leak)
    // The cache may need further idle passes to unload the sample. The pointer to the old one must
    // not be read from here on.
    for (int i = 0; i < 8; ++i)
        r.idle();
}

TEST(Stretcher, SixteenBitLoopsAtOtherRatesAndOddBlocks)
{
    Folder folder;
    const double rate = 22050.0;
    const int frames = static_cast<int>(2.0 * rate);
    std::vector<std::int16_t> data(static_cast<std::size_t>(2 * frames));
    for (int i = 0; i < frames; ++i) {
        const double accent = 0.25 + 0.75 * std::exp(-std::fmod(i / rate, 0.5) / 0.06);
        // A peak of 16000 out of 32767 is about 0.49, close to the 0.5 of the float loops, so the
        // same limits suit both formats.
        const auto v = static_cast<std::int16_t>(16000.0 * accent * std::sin(2 * M_PI * kTone * i / rate));
        data[static_cast<std::size_t>(2 * i)] = data[static_cast<std::size_t>(2 * i + 1)] = v;
    }
    const std::string path = folder.path() + "/loop16.wav";
    ASSERT_TRUE(contentgen::writeWave16(path, data, 2, static_cast<int>(rate)));
    // Grains and envelopes must carry on across block borders: a block of one frame puts a border
    // after each frame, 37 divides neither grain nor beat evenly, and 4096 is longer than a grain
    // of the default size.
    for (int block : {1, 37, 4096}) {
        n4render::RenderSettings settings;
        settings.tempo = 100.0;
        settings.blockSize = block;
        n4render::PatchRenderer r(settings);
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(patchXml(path), error)) << error;
        n4render::RenderResult out;
        // At 100 bpm the loop lasts 2.4 s and its accents are 0.6 s apart, so 1.5 s of output lies
        // within the first pass.
        r.render(1.5, n4render::chordEvents({60}, 100, 2.0), nullptr, out);
        EXPECT_EQ(out.nonFiniteSamples, 0);
        std::vector<float> left;
        for (std::size_t i = 0; i < out.frames(); ++i)
            left.push_back(out.samples[i * 2]);
        EXPECT_NEAR(frequencyOf(left, 48000.0, 0.1, 1.4), kTone, kTone * 0.01) << block;
        EXPECT_NEAR(accentPeriod(left, 48000.0, 0.05), 0.5 * 120.0 / 100.0, 0.03) << block;
    }
}
