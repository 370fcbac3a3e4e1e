// PhysicalModel: rows and derived values, the note amplitude, the string's pitch from
// rendered audio, the release decays, content without zones, and the buffer pool that
// the audio thread draws from.
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "engine/core/N4Instance.h"
#include "engine/modules/instruments/PhysicalModel.h"
#include "framework/zqParameterType.h"
#include "instrument_render.h"
#include "sample_files.h"
#include "tools/contentgen/StarterContent.h"

using namespace Zel::N4;
using insttest::Player;

namespace {

// A 5 ms burst of deterministic noise: the pluck.
std::string writePluck(insttest::SampleFolder& folder, const std::string& name, int rate = 48000)
{
    std::vector<std::int16_t> v(static_cast<std::size_t>(rate / 200));
    std::uint32_t seed = 12345;
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768) / 2;
    }
    return folder.write16(name, v, 1, rate);
}

bool setContent(PhysicalModel* m, const std::string& path)
{
    return m->setData(PhysicalModel::kContent, path.c_str(), static_cast<std::int32_t>(path.size() + 1));
}

std::string contentOf(PhysicalModel* m)
{
    std::int32_t size = 0;
    const void* p = m->getData(PhysicalModel::kContent, &size);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(size - 1)) : std::string();
}

// The starter content's soft and hard picks, as files in the folder.
std::string writeStarterPick(insttest::SampleFolder& folder, bool hard)
{
    const std::string path = folder.file(hard ? "PluckHard.wav" : "PluckSoft.wav");
    EXPECT_TRUE(contentgen::writeFile(path, contentgen::wavBytes(contentgen::pluckExcitation(hard))));
    return path;
}

// The frequency of the line near guess from the phase it advances between two Hann
// windows of six periods that begin `cycles` periods apart: exact to a small fraction
// of a cent for a guess within 1 / (2 cycles) of the line. 0 when x is too short.
double lineFrequencyByPhase(const std::vector<float>& x, double rate, double guess, double from, int cycles)
{
    const double pi = 3.14159265358979323846;
    const double w = 2.0 * pi * guess / rate;
    const auto n = static_cast<std::size_t>(6.0 * rate / guess);
    const auto gap = static_cast<std::size_t>(cycles * rate / guess);
    const auto start = static_cast<std::size_t>(from * rate);
    if (start + gap + n > x.size())
        return 0.0;
    auto line = [&](std::size_t at) {
        std::complex<double> sum;
        for (std::size_t i = 0; i < n; ++i)
            sum += (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n))) * x[at + i] *
                   std::polar(1.0, -w * static_cast<double>(i));
        return sum;
    };
    const double advance = std::arg(line(start + gap) * std::conj(line(start)));
    const double turns = std::round((w * static_cast<double>(gap) - advance) / (2.0 * pi));
    return (advance + 2.0 * pi * turns) / static_cast<double>(gap) * rate / (2.0 * pi);
}

PhysicalModelVoice* voiceOf(PhysicalModel* m, int key)
{
    for (N4Voice* v = m->ownVoices(); v; v = v->nextOfOwner)
        if (v->note == key)
            return static_cast<PhysicalModelVoice*>(v);
    return nullptr;
}

} // namespace

TEST(PhysicalModel, RowsAndDerivedValues)
{
    Player player;
    ASSERT_TRUE(player.load("PhysicalModel"));
    auto* m = player.part<PhysicalModel>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getPublishedCount(), 3);
    EXPECT_EQ(m->getTotalCount(), 4);
    const struct { int index; const char* key; float def; } rows[] = {
        {0, "Formant", 0.5f}, {1, "Damping", 0.95f}, {2, "Inharmonic", 0.0f}, {3, "Content", 0.0f}};
    for (const auto& r : rows) {
        const zqParameterInfo* info = m->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def);
        if (r.index < 3) {
            EXPECT_STREQ(info->displayName, r.key);
            char text[kParameterTextSize];
            info->type->toStringWithUnit(text, 0.5f);
            EXPECT_STREQ(text, "50 %");
        } else {
            EXPECT_EQ(info->kind, kParameterKindText);
        }
    }
    const struct { int index; float x; float formant, damping, inharmonic; } cases[] = {
        {0, 0.0f, -24.0f, 0.955f, 0.0f}, {0, 1.0f, 24.0f, 0.955f, 0.0f}, {1, 1.0f, 24.0f, 1.0f, 0.0f},
        {1, 0.0f, 24.0f, 0.1f, 0.0f},    {2, 1.0f, 24.0f, 0.1f, 0.5f},   {2, 0.3f, 24.0f, 0.1f, 0.15f},
    };
    for (const auto& c : cases) {
        m->setParameter(c.index, c.x);
        EXPECT_NEAR(m->formant(), c.formant, 1e-5f);
        EXPECT_NEAR(m->damping(), c.damping, 1e-5f);
        EXPECT_NEAR(m->inharmonic(), c.inharmonic, 1e-5f);
    }
}

TEST(PhysicalModel, NoteAmplitudeAndReleaseDecays)
{
    // The decay factors as stated at 44.1 kHz (other rates keep their times).
    insttest::SampleFolder folder;
    Player player(44100.0);
    ASSERT_TRUE(player.load("PhysicalModel"));
    auto* m = player.part<PhysicalModel>();
    // Without content the note is taken and nothing sounds.
    const N4Event early = N4Event::message(0x90, 60, 100);
    EXPECT_TRUE(m->midiEvent(&early));
    EXPECT_EQ(m->ownVoiceCount(), 0);
    const std::string pluck = writePluck(folder, "pluck.wav");
    ASSERT_TRUE(setContent(m, pluck));
    EXPECT_EQ(contentOf(m), pluck);
    const struct { int velocity; float amplitude; } notes[] = {{127, 0.32512f}, {1, 0.00256f}, {64, 0.08446f}};
    int key = 40;
    for (const auto& n : notes) {
        const N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(n.velocity), 1.0f);
        EXPECT_TRUE(m->midiEvent(&on));
        PhysicalModelVoice* v = voiceOf(m, key);
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->amplitude, n.amplitude, 1e-6f) << n.velocity;
        EXPECT_FLOAT_EQ(v->decay, 0.99999f);
        ++key;
    }
    // 0x80 with velocity byte 0x80 releases with 0.99, any other release with 0.999.
    const struct { std::uint8_t status, velocity; int key; float decay; } offs[] = {
        {0x80, 0x80, 40, 0.99f}, {0x80, 30, 41, 0.999f}, {0x90, 0, 42, 0.999f}};
    for (const auto& o : offs) {
        PhysicalModelVoice* v = voiceOf(m, o.key);
        ASSERT_NE(v, nullptr);
        const N4Event off = N4Event::message(o.status, static_cast<std::uint8_t>(o.key), o.velocity);
        EXPECT_TRUE(m->midiEvent(&off));
        EXPECT_EQ(v->note, 0);
        EXPECT_FLOAT_EQ(v->decay, o.decay);
    }
    player.render(0.5);
    EXPECT_EQ(m->ownVoiceCount(), 0);
    // An unloadable path keeps nothing.
    EXPECT_TRUE(setContent(m, folder.file("missing.wav")));
    EXPECT_EQ(contentOf(m), "");
}

TEST(PhysicalModel, StringPitchFollowsTheKey)
{
    insttest::SampleFolder folder;
    const std::string pluck = writePluck(folder, "pluck.wav");
    const struct { int key; double hz; float inharmonic; } cases[] = {
        {69, 440.0, 0.0f}, {57, 220.0, 0.0f}, {45, 110.0, 0.0f}, {76, 659.255, 0.0f}};
    for (const auto& c : cases) {
        Player player;
        ASSERT_TRUE(player.load("PhysicalModel"));
        auto* m = player.part<PhysicalModel>();
        ASSERT_TRUE(setContent(m, pluck));
        m->setParameter(PhysicalModel::kInharmonic, c.inharmonic);
        const insttest::Stereo out = player.play({c.key}, 1.0, 0.6, 127);
        const auto ring = insttest::slice(out.left, player.rate(), 0.1, 0.6);
        EXPECT_GT(insttest::rms(ring), 1e-4) << c.key;
        EXPECT_NEAR(insttest::autocorrelationPitch(ring, player.rate(), c.hz * 0.8, c.hz * 1.25), c.hz, c.hz * 0.005) << c.key;
        EXPECT_EQ(player.nonFinite(), 0);
    }
}

TEST(PhysicalModel, StringsAreInTuneWithinACentAtEveryRateAndExcitation)
{
    // The loop's DC blocker and low-pass delay the fundamental by other amounts than the
    // line was given: key 36 sounded 8.4 cents sharp, key 40 6.6, key 57 2.5, key 69 1.3.
    // The fundamental's own frequency, measured over 20 of its periods: every key 24..96
    // at 44.1 kHz, and a spread of keys at every rate with the test's noise burst and the
    // starter's soft and hard picks (Damping at its default, and at 0.6 and 1).
    insttest::SampleFolder folder;
    const std::string picks[] = {writePluck(folder, "burst.wav"), writeStarterPick(folder, false),
                                 writeStarterPick(folder, true)};
    // One player per rate, pick and damping plays the keys one after another, each
    // released before the next.
    auto centsOff = [&](double rate, const std::string& pick, const char* damping, const std::vector<int>& keys) {
        Player player(rate);
        EXPECT_TRUE(player.load("PhysicalModel", std::string("<Damping>") + damping + "</Damping>"));
        EXPECT_TRUE(setContent(player.part<PhysicalModel>(), pick));
        std::vector<double> cents;
        for (int key : keys) {
            const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            const int cycles = 20;
            const double from = 0.03, seconds = from + (cycles + 7) / hz;
            const auto k = static_cast<std::uint8_t>(key);
            const insttest::Stereo out = player.render(seconds, {{0.0, {0x90, k, 100}}});
            player.render(0.3, {{0.0, {0x80, k, 0}}}); // the release falls 100 dB
            const double measured = lineFrequencyByPhase(out.left, rate, hz, from, cycles);
            cents.push_back(measured > 0.0 ? 1200.0 * std::log2(measured / hz) : 1e9);
        }
        return cents;
    };
    std::vector<int> everyKey;
    for (int key = 24; key <= 96; ++key)
        everyKey.push_back(key);
    const std::vector<int> someKeys = {24, 36, 45, 57, 69, 84, 96};
    struct Run {
        double rate;
        const std::string& pick;
        const char* damping;
        const std::vector<int>& keys;
    };
    std::vector<Run> runs = {{44100.0, picks[0], "0.95", everyKey}, {48000.0, picks[1], "0.6", someKeys},
                             {48000.0, picks[1], "1", someKeys}};
    for (double rate : {22050.0, 48000.0, 96000.0, 192000.0})
        for (const std::string& pick : picks)
            runs.push_back({rate, pick, "0.95", someKeys});
    for (const Run& run : runs) {
        const std::vector<double> cents = centsOff(run.rate, run.pick, run.damping, run.keys);
        for (std::size_t i = 0; i < cents.size(); ++i)
            EXPECT_NEAR(cents[i], 0.0, 1.0) << "key " << run.keys[i] << " at " << run.rate << " Hz, " << run.pick
                                            << ", Damping " << run.damping;
    }
}

TEST(PhysicalModel, ReleaseTimesHoldAtEveryRate)
{
    // Damping 1 leaves the loop without loss: the release alone sets the fall, 0.999 per
    // sample at 44.1 kHz (60 dB in 157 ms) and 0.99 for the fast release (15.7 ms).
    insttest::SampleFolder folder;
    for (std::uint8_t velocityByte : {std::uint8_t(64), std::uint8_t(0x80)})
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            SCOPED_TRACE(std::to_string(rate) + " release velocity " + std::to_string(velocityByte));
            const std::string pluck = writePluck(folder, "pluck" + std::to_string(static_cast<int>(rate)) + ".wav",
                                                 static_cast<int>(rate));
            Player player(rate, 256);
            ASSERT_TRUE(player.load("PhysicalModel", "<Damping>1</Damping>"));
            ASSERT_TRUE(setContent(player.part<PhysicalModel>(), pluck));
            const std::vector<n4render::TimedMidi> events = {{0.0, {0x90, 93, 127}}, {0.3, {0x80, 93, velocityByte}}};
            const insttest::Stereo out = player.render(0.8, events);
            const double expected = std::log(1e-3) / std::log(velocityByte == 0x80 ? 0.99 : 0.999) / 44100.0;
            // The plucked wave's crest varies from cycle to cycle: 10 %.
            EXPECT_NEAR(insttest::fallTime(out.left, rate, 0.3), expected, expected * 0.1);
        }
}

TEST(PhysicalModel, LowDampingOnHighKeysStaysBoundedAndTheLoopHoldsNoOffset)
{
    // At Damping 0 the allpass once left the unit circle on high keys (key 116 reached
    // 7e36), and the loop, with a DC gain of 1 and no blocker, kept an offset for as long
    // as the note rang (key 119: DC 0.013 against 0.0024 rms).
    insttest::SampleFolder folder;
    struct Case { double rate; int key; const char* damping; };
    const Case cases[] = {{48000.0, 116, "0"}, {48000.0, 127, "0"}, {44100.0, 100, "0"}, {8000.0, 100, "0"},
                          {48000.0, 119, "0.95"}, {96000.0, 119, "0.95"}, {8000.0, 127, "0.95"}, {48000.0, 108, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " at " + std::to_string(c.rate) + ", Damping " + c.damping);
        const std::string pluck = writePluck(folder, "pluck" + std::to_string(static_cast<int>(c.rate)) + ".wav",
                                             static_cast<int>(c.rate));
        Player player(c.rate, 256);
        ASSERT_TRUE(player.load("PhysicalModel", std::string("<Damping>") + c.damping + "</Damping>"));
        ASSERT_TRUE(setContent(player.part<PhysicalModel>(), pluck));
        const insttest::Stereo out = player.play({c.key}, 1.0, 0.8, 127);
        EXPECT_EQ(player.nonFinite(), 0);
        EXPECT_EQ(player.renderer().engine()->nonFiniteBlocks(), 0);
        // A short loop fed 5 ms of noise builds up to about 2.5 (amplitude 0.325 included).
        EXPECT_LT(insttest::peak(out.left), 4.0f);
        const auto ring = insttest::slice(out.left, c.rate, 0.4, 0.8);
        double mean = 0.0;
        for (float x : ring)
            mean += x;
        mean /= static_cast<double>(ring.size());
        EXPECT_LT(std::fabs(mean), 0.1 * insttest::rms(ring) + 1e-3);
    }
}

TEST(PhysicalModel, KeysWithoutZoneAndVeryLowNotes)
{
    insttest::SampleFolder folder;
    writePluck(folder, "pluck.wav");
    const std::string map = folder.file("keys.sfz");
    FILE* f = std::fopen(map.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<region> sample=pluck.wav lokey=0 hikey=72\n", f);
    std::fclose(f);
    Player player;
    ASSERT_TRUE(player.load("PhysicalModel"));
    auto* m = player.part<PhysicalModel>();
    ASSERT_TRUE(setContent(m, map));
    ASSERT_NE(m->currentItem(), nullptr);
    const N4Event outside = N4Event::message(0x90, 80, 100);
    EXPECT_TRUE(m->midiEvent(&outside));
    EXPECT_EQ(m->ownVoiceCount(), 0);
    // Key 0 (8.2 Hz) has a period longer than the 50 ms line: the read index wraps.
    const N4Event low = N4Event::message(0x90, 0, 127);
    EXPECT_TRUE(m->midiEvent(&low));
    EXPECT_EQ(m->ownVoiceCount(), 1);
    const insttest::Stereo out = player.render(0.5);
    EXPECT_GT(insttest::peak(out.left), 1e-3f);
    EXPECT_EQ(player.nonFinite(), 0);
}

TEST(PhysicalModel, NinthNoteWaitsForTheIdleRefill)
{
    insttest::SampleFolder folder;
    Player player(48000.0, 256);
    ASSERT_TRUE(player.load("PhysicalModel"));
    auto* m = player.part<PhysicalModel>();
    ASSERT_TRUE(setContent(m, writePluck(folder, "pluck.wav")));
    RealtimeBufferCache& pool = m->bufferPool();
    EXPECT_EQ(pool.length(), 2400); // 50 ms at 48 kHz
    EXPECT_EQ(pool.made(), 8);
    EXPECT_EQ(pool.freeCount(), 8);
    EXPECT_EQ(pool.target(), 8);
    for (int k = 0; k < 9; ++k) {
        const N4Event on = N4Event::message(0x90, static_cast<std::uint8_t>(50 + k), 100);
        m->midiEvent(&on);
    }
    player.render(256.0 / 48000.0);
    int without = 0;
    for (N4Voice* v = m->ownVoices(); v; v = v->nextOfOwner)
        without += static_cast<PhysicalModelVoice*>(v)->buffer ? 0 : 1;
    EXPECT_EQ(without, 1);
    EXPECT_GT(pool.target(), 8);
    // The idle pass after the block handed over new buffers.
    EXPECT_EQ(pool.made(), pool.target());
    EXPECT_TRUE(pool.handOverWaiting());
    player.render(256.0 / 48000.0);
    for (N4Voice* v = m->ownVoices(); v; v = v->nextOfOwner)
        EXPECT_NE(static_cast<PhysicalModelVoice*>(v)->buffer, nullptr);
    EXPECT_FALSE(pool.handOverWaiting());
    // A second refill while nothing waits stops at target + 8 made.
    player.idle();
    EXPECT_LE(pool.made(), pool.target() + RealtimeBufferCache::kSpare);
}

TEST(PhysicalModel, ReplacedContentWaitsForItsVoices)
{
    insttest::SampleFolder folder;
    Player player;
    ASSERT_TRUE(player.load("PhysicalModel"));
    auto* m = player.part<PhysicalModel>();
    ASSERT_TRUE(setContent(m, writePluck(folder, "a.wav")));
    const N4Event on = N4Event::message(0x90, 60, 100);
    m->midiEvent(&on);
    player.render(0.05);
    ASSERT_TRUE(setContent(m, writePluck(folder, "b.wav")));
    EXPECT_EQ(m->retiredItems(), 1);
    player.render(0.05);
    player.idle();
    EXPECT_EQ(m->retiredItems(), 1) << "a voice still plays the old sample";
    const N4Event off = N4Event::message(0x80, 60, 0x80);
    m->midiEvent(&off);
    player.render(0.2);
    EXPECT_EQ(m->ownVoiceCount(), 0);
    player.idle();
    EXPECT_EQ(m->retiredItems(), 0);
}
