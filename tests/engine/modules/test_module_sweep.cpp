// Every registered module type, rendered through the engine at every sample rate from
// 8 to 384 kHz, at block sizes from 1 to 4096 frames, with its defaults, every row at 0,
// every row at 1, each row alone at its extremes, seeded random sets and hostile values
// (through patch XML and through the host's parameter path), stays finite and below
// +24 dBFS, silent tail included. The table is the registry itself: a new type is swept
// as soon as its family provides it.
//
// Every type gets full-scale audio at the engine's input: noise, sines from 20 Hz to
// 0.45 times the rate or a square (an effect reads it; an instrument that plays its input
// does too). Instruments get a key at velocity 127; MIDI parts and sequencers stand above
// the product's instrument and get three keys; a few sets play many keys at once (chords
// stack voices). The combinations are sampled deterministically (each set at a rate, block
// size and input of its own, turning over), and each type is its own test, so that the
// types run in parallel; a watchdog fails a type that hangs.
//
// For a module's author: N4_MODULE_SWEEP_FULL=1 runs every set at every rate and block
// size (the inputs turning over), N4_MODULE_SWEEP_ALL=1 sweeps the types of kNotYetBounded as well, e.g.
//   N4_MODULE_SWEEP_ALL=1 N4_MODULE_SWEEP_FULL=1 test_engine_modules --gtest_filter='*/GraphicEQ'
#include "engine/core/N4Instance.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "engine/core/N4Patch.h"
#include "engine/core/XmlNode.h"
#include "framework/zqParameterType.h"
#include "tests/common/watchdog.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace Zel {
namespace N4 {
// Tests are listed by the type's name.
void PrintTo(const N4ModuleType& type, std::ostream* os)
{
    *os << type.name;
}
} // namespace N4
} // namespace Zel

namespace {

using Zel::N4::N4ModuleRegistry;
using Zel::N4::N4ModuleType;

// Types that still run away or turn non-finite somewhere in the sweep; each is skipped
// until its fault is mended (then its line goes).
struct NotYetBounded {
    const char* type;
    const char* reason;
};
// Empty: every registered type is bounded (a vector, which may be empty).
const std::vector<NotYetBounded> kNotYetBounded = {};

// Types whose design feeds back at or above unity on purpose; each is swept like the
// others and must stay bounded by what holds its loop.
struct UnityFeedback {
    const char* type;
    const char* reason;
};
const UnityFeedback kDesignedUnityFeedback[] = {
    {"Flanger", "Feedback at 0 or 100 % gives a loop gain of about 1.01; the soft clip in the loop holds it"},
    {"VintageFlanger", "Feedback above 0.91 gives a loop gain up to 1.135 for its analogue run-away character; the "
                       "Headroom threshold limits the loop's band-pass state"},
    {"TorvixTubeSynth", "resonance at its top self-oscillates the filters; the cubic in the loop keeps the "
                        "band-pass below 2/3"},
    {"FilterTapDelay", "Feedback 100 % repeats the echoes without end (loop gain 1); the level bound on what the "
                       "loop feeds back holds it, and on the output the eight resonant taps' sum"},
    {"TapeDelay", "Feedback above 71 % runs the tape away (loop gain up to 1.4 through the drive curve's slope "
                  "of 2); the drive curve bounds the loop, the level bound on the output the four heads' sum"},
};

const char* notYetBoundedReason(const std::string& type)
{
    for (const NotYetBounded& n : kNotYetBounded)
        if (type == n.type)
            return n.reason;
    return nullptr;
}

// +24 dBFS.
const float kCeiling = std::pow(10.0f, 24.0f / 20.0f);

const double kRates[] = {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
const int kBlocks[] = {1, 7, 64, 4096};
constexpr int kRateCount = static_cast<int>(sizeof kRates / sizeof kRates[0]);
constexpr int kBlockCount = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
const int kKeys[] = {60, 0, 127, 36, 96, 21, 108};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
// Keys of the sets that play many at once.
constexpr int kManyKeys = 16;

// The audio at the engine's input: full-scale noise, a full-scale sine or square. A
// frequency below 1 is a fraction of the rate.
struct Input {
    enum Kind { Noise, Sine, Square } kind;
    double hz;
};
const Input kInputs[] = {{Input::Noise, 0.0},    {Input::Sine, 20.0},   {Input::Square, 110.0}, {Input::Sine, 440.0},
                         {Input::Sine, 3000.0},  {Input::Square, 1000.0}, {Input::Sine, 0.45}};
constexpr int kInputCount = static_cast<int>(sizeof kInputs / sizeof kInputs[0]);

// The instrument MIDI parts are judged above.
const char* const kBoundedInstrument = "TorvixTubeSynth";

std::vector<N4ModuleType> sweptTypes()
{
    n4render::registerModules();
    std::vector<N4ModuleType> types;
    for (const N4ModuleType& t : N4ModuleRegistry::registeredTypes())
        if (t.factory)
            types.push_back(t);
    return types;
}

// One row's normalised value (or a hostile text) for each typed, keyed row.
struct ValueSet {
    std::string name;
    std::vector<float> values;     // per row; used when texts is empty
    std::vector<std::string> texts; // per row: written into the XML as they stand
    bool hostChange = false;       // halfway, hostValues go in through the host path
    std::vector<float> hostValues;
    double tailSeconds = 0.0;      // extra silence after the usual tail
    double rate = 0.0;             // a rate of its own (0: the turn's)
    bool brief = false;            // a shorter render (the sets of one row alone, which are many)
    int input = 0;                 // index in kInputs; -1: the turn's
    int keys = 0;                  // keys played at once (0: one, or three above the instrument)
};

struct Row {
    int index;
    std::string key;
    const zqParameterType* type;
    float defaultValue;
};

struct Subject {
    std::string type;
    std::int32_t kind = 0;
    std::vector<Row> rows;
    // A part of the type kept for the rows' value types (some belong to the part).
    std::shared_ptr<n4render::PatchRenderer> probe;
};

bool feedsAudio(std::int32_t kind)
{
    return kind == Zel::N4::AudioEffect || kind == Zel::N4::MidiDrivenEffect;
}
bool standsAboveInstrument(std::int32_t kind)
{
    return kind == Zel::N4::MidiGroup || kind == Zel::N4::MidiProcessor;
}

// The text patch XML carries for a normalised value of a row.
std::string valueText(const Row& row, float v)
{
    char text[kParameterTextSize] = {};
    int items = 0;
    if (row.type->getSteps() > 0 && row.type->getItems(&items) && items > 0)
        row.type->toString(text, v);
    else if (row.type->getSteps() > 0)
        std::snprintf(text, sizeof text, "%d", row.type->toStep(v));
    else
        Zel::N4::formatXmlNumber(text, sizeof text, v);
    return text;
}

std::string partXml(const Subject& s, const ValueSet& set)
{
    std::string params;
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
        const std::string text = set.texts.empty() ? valueText(s.rows[r], set.values[r]) : set.texts[r];
        params += "<" + s.rows[r].key + ">" + text + "</" + s.rows[r].key + ">";
    }
    std::string part = "<N4Part Type=\"" + s.type + "\"";
    if (standsAboveInstrument(s.kind))
        part += " Children=\"1\"";
    part += ">" + params + "</N4Part>";
    if (feedsAudio(s.kind))
        return "<N4Patch><N4Part Type=\"RenderInput\"/>" + part + "</N4Patch>";
    if (standsAboveInstrument(s.kind))
        return "<N4Patch>" + part + "<N4Part Type=\"" + kBoundedInstrument + "\"/></N4Patch>";
    return "<N4Patch>" + part + "</N4Patch>";
}

int subjectIndex(const Subject& s)
{
    return feedsAudio(s.kind) ? 1 : 0;
}

// The rows patch XML and hosts address: keyed rows with a value type.
Subject describe(const N4ModuleType& t)
{
    Subject s;
    s.type = t.name;
    s.kind = t.kind;
    s.probe = std::make_shared<n4render::PatchRenderer>();
    std::string error;
    const ValueSet none;
    if (!s.probe->loadPatchXml(partXml(s, none), error) || !s.probe->patch())
        return s;
    zqDSP* part = s.probe->patch()->getPartObject(subjectIndex(s));
    if (!part)
        return s;
    zelPlugin::IDSPInterface* dsp = part->asDSPInterface();
    const int total = dsp->getParameterCount(true);
    for (int i = 0; i < total; ++i) {
        const zqParameterInfo* info = dsp->getParameterInfo(i);
        if (info && info->key && info->type)
            s.rows.push_back({i, info->key, info->type, info->defaultValue});
    }
    return s;
}

std::vector<float> defaults(const Subject& s)
{
    std::vector<float> v;
    for (const Row& r : s.rows)
        v.push_back(r.defaultValue);
    return v;
}

std::vector<ValueSet> valueSets(const Subject& s, std::uint32_t seed)
{
    const std::size_t n = s.rows.size();
    std::vector<ValueSet> sets;
    auto plain = [&](const std::string& name, std::vector<float> values) {
        ValueSet set;
        set.name = name;
        set.values = std::move(values);
        return set;
    };
    sets.push_back(plain("defaults", defaults(s)));
    sets.push_back(plain("every row at 0", std::vector<float>(n, 0.0f)));
    sets.push_back(plain("every row at 1", std::vector<float>(n, 1.0f)));
    for (std::size_t r = 0; r < n; ++r)
        for (float extreme : {0.0f, 1.0f}) {
            std::vector<float> v = defaults(s);
            v[r] = extreme;
            sets.push_back(plain(s.rows[r].key + " alone at " + (extreme > 0.5f ? "1" : "0"), v));
            sets.back().brief = true;
            sets.back().input = -1;
            // A row at its top (a level, a polyphony) with many keys at once.
            if (!feedsAudio(s.kind) && extreme > 0.5f) {
                sets.back().keys = kManyKeys;
                sets.back().name += ", " + std::to_string(kManyKeys) + " keys";
            }
        }
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < 4; ++k) {
        std::vector<float> a(n), b(n);
        for (std::size_t r = 0; r < n; ++r) {
            a[r] = unit(random);
            b[r] = unit(random);
        }
        ValueSet set = plain("random set " + std::to_string(k) + " then another through the host", a);
        set.hostChange = true;
        set.hostValues = b;
        set.input = -1;
        sets.push_back(set);
    }
    // Random corners: each row at 0 or 1.
    std::bernoulli_distribution coin(0.5);
    for (int k = 0; k < 4; ++k) {
        std::vector<float> v(n);
        for (float& x : v)
            x = coin(random) ? 1.0f : 0.0f;
        sets.push_back(plain("random corner " + std::to_string(k), v));
        sets.back().input = -1;
    }
    // Rows alternating between their ends.
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<float> v(n);
        for (std::size_t r = 0; r < n; ++r)
            v[r] = (r + static_cast<std::size_t>(phase)) % 2 ? 1.0f : 0.0f;
        sets.push_back(plain(phase ? "rows alternating 1/0" : "rows alternating 0/1", v));
        sets.back().input = -1;
    }
    // Every row at 1 with each input of its own.
    for (int i = 1; i < kInputCount; ++i) {
        sets.push_back(plain("every row at 1", std::vector<float>(n, 1.0f)));
        sets.back().input = i;
    }
    // Many keys at once: the instrument, or the product's instrument below a MIDI part.
    if (!feedsAudio(s.kind)) {
        for (const char* name : {"defaults", "every row at 1", "random set"}) {
            std::vector<float> v = std::string(name) == "defaults" ? defaults(s) : std::vector<float>(n, 1.0f);
            if (std::string(name) == "random set")
                for (float& x : v)
                    x = unit(random);
            sets.push_back(plain(std::string(name) + ", " + std::to_string(kManyKeys) + " keys", v));
            sets.back().keys = kManyKeys;
            sets.back().input = -1;
        }
    }
    // Hostile texts in the XML, each in every row at once.
    for (const char* text : {"nan", "inf", "-inf", "1e400", "-1e400", "2", "-1", "12345678901234567890123456"}) {
        ValueSet set;
        set.name = std::string("every row \"") + text + "\" in the XML";
        set.texts.assign(n, text);
        sets.push_back(set);
    }
    // Hostile values from a host, each into every row at once, halfway through.
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 2.0f, -1.0f, 1e30f}) {
        ValueSet set = plain("every row " + std::to_string(v) + " from the host", defaults(s));
        set.hostChange = true;
        set.hostValues.assign(n, v);
        sets.push_back(set);
    }
    // Longer silent tails.
    ValueSet longAll = plain("every row at 1, long tail", std::vector<float>(n, 1.0f));
    longAll.tailSeconds = 2.0;
    longAll.rate = 8000.0;
    sets.push_back(longAll);
    ValueSet longTop = plain("every row at 1, long tail", std::vector<float>(n, 1.0f));
    longTop.tailSeconds = 0.1;
    longTop.rate = 384000.0;
    sets.push_back(longTop);
    ValueSet longDefault = plain("defaults, long tail", defaults(s));
    longDefault.tailSeconds = 1.0;
    longDefault.rate = 44100.0;
    sets.push_back(longDefault);
    return sets;
}

struct Outcome {
    bool loaded = false;
    std::string error;
    float peak = 0.0f;
    int nonFiniteSamples = 0;
    int guardedBlocks = 0;
};

// Full-scale audio of the input, both channels (noise differs between them).
n4render::InputAudio inputAudio(const Input& kind, double rate, std::size_t frames, std::uint32_t seed)
{
    n4render::InputAudio in;
    in.channels = 2;
    in.samples.resize(frames * 2);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> full(-1.0f, 1.0f);
    const double hz = kind.hz < 1.0 ? kind.hz * rate : kind.hz;
    const double step = hz / rate;
    for (std::size_t f = 0; f < frames; ++f) {
        const double phase = std::fmod(step * static_cast<double>(f), 1.0);
        for (int c = 0; c < 2; ++c) {
            float x = 0.0f;
            switch (kind.kind) {
            case Input::Noise: x = full(random); break;
            case Input::Sine: x = static_cast<float>(std::sin(2.0 * M_PI * phase)); break;
            case Input::Square: x = phase < 0.5 ? 1.0f : -1.0f; break;
            }
            in.samples[f * 2 + static_cast<std::size_t>(c)] = x;
        }
    }
    return in;
}

// "noise", "a sine of 440 Hz", "a square of 110 Hz".
std::string inputText(const Input& kind, double rate)
{
    if (kind.kind == Input::Noise)
        return "noise";
    char text[64];
    std::snprintf(text, sizeof text, "%s of %.0f Hz", kind.kind == Input::Sine ? "a sine" : "a square",
                  kind.hz < 1.0 ? kind.hz * rate : kind.hz);
    return text;
}

// One engine per rate and block size; each set's patch replaces the one before, as a
// preset change does.
class Engines {
public:
    n4render::PatchRenderer* at(double rate, int block)
    {
        for (Entry& e : entries_)
            if (e.rate == rate && e.block == block)
                return e.renderer.get();
        n4render::RenderSettings settings;
        settings.sampleRate = rate;
        settings.blockSize = block;
        Entry e{rate, block, std::make_unique<n4render::PatchRenderer>(settings)};
        std::string error;
        if (!e.renderer->loadPatchXml("<N4Patch></N4Patch>", error))
            return nullptr;
        entries_.push_back(std::move(e));
        return entries_.back().renderer.get();
    }

private:
    struct Entry {
        double rate;
        int block;
        std::unique_ptr<n4render::PatchRenderer> renderer;
    };
    std::vector<Entry> entries_;
};

Outcome renderOne(Engines& engines, const Subject& s, const ValueSet& set, double rate, int block, int key,
                  const Input& inputKind, std::uint32_t seed)
{
    Outcome o;
    n4render::PatchRenderer* engine = engines.at(rate, block);
    if (!engine) {
        o.error = "no engine";
        return o;
    }
    n4render::PatchRenderer& renderer = *engine;
    const std::string xml = partXml(s, set);
    Zel::N4::N4Patch* patch = renderer.engine()->createPatch(xml.c_str(), static_cast<std::int32_t>(xml.size()));
    if (!patch) {
        o.error = "the engine refused the patch";
        return o;
    }
    renderer.engine()->replacePatch(patch);
    o.loaded = true;
    const int guardedBefore = renderer.engine()->nonFiniteBlocks();

    // Two halves of sound (the host change between them), then a silent tail.
    const int frames = std::max(set.brief ? 1024 : 2048, block);
    const double half = frames / rate;
    const double tail = 2.0 * half + set.tailSeconds;
    std::vector<int> keys = {key};
    if (standsAboveInstrument(s.kind))
        keys = {key, std::min(127, key + 4), std::min(127, key + 7)};
    if (set.keys > 0) {
        keys.clear();
        for (int k = 0; k < set.keys; ++k)
            keys.push_back((key + 5 * k) % 128); // spread over the keyboard from the turn's key
    }
    const bool audio = feedsAudio(s.kind);
    const bool keysPlayed = !audio || s.kind == Zel::N4::MidiDrivenEffect;
    const n4render::InputAudio input = inputAudio(inputKind, rate, static_cast<std::size_t>(frames), seed);
    const n4render::InputAudio silence;

    auto take = [&](const n4render::RenderResult& r) {
        o.peak = std::max(o.peak, std::isfinite(r.peak) ? r.peak : std::numeric_limits<float>::infinity());
        o.nonFiniteSamples += r.nonFiniteSamples;
    };
    n4render::RenderResult r;
    std::vector<n4render::TimedMidi> on = keysPlayed ? n4render::chordEvents(keys, 127, -1.0) : std::vector<n4render::TimedMidi>();
    renderer.render(half, on, &input, r);
    take(r);
    if (set.hostChange) {
        for (std::size_t k = 0; k < s.rows.size(); ++k)
            patch->setPartParameterAt(subjectIndex(s), static_cast<std::uint32_t>(s.rows[k].index), set.hostValues[k]);
    }
    renderer.render(half, {}, &input, r);
    take(r);
    std::vector<n4render::TimedMidi> off;
    if (keysPlayed)
        for (int k : keys)
            off.push_back({0.0, {0x80, static_cast<std::uint8_t>(k), 64}});
    renderer.render(tail, off, &silence, r);
    take(r);
    o.guardedBlocks = renderer.engine()->nonFiniteBlocks() - guardedBefore;
    return o;
}

// Each type's own seed of its random sets (FNV-1a of its name).
std::uint32_t typeSeed(const char* name)
{
    std::uint32_t seed = 2166136261u;
    for (const char* c = name; *c; ++c)
        seed = (seed ^ static_cast<unsigned char>(*c)) * 16777619u;
    return seed;
}

class ModuleSweep : public testing::TestWithParam<N4ModuleType> {};

TEST_P(ModuleSweep, FiniteAndBelowCeilingEverywhere)
{
    const N4ModuleType& type = GetParam();
    // N4_MODULE_SWEEP_ALL=1 sweeps the types of kNotYetBounded too (to see a mend work).
    if (const char* reason = notYetBoundedReason(type.name))
        if (!std::getenv("N4_MODULE_SWEEP_ALL"))
            GTEST_SKIP() << type.name << " is not bounded yet: " << reason;
    testcommon::Watchdog watchdog(20.0);
    watchdog.next(std::string(type.name) + " being described");
    const Subject s = describe(type);

    const std::uint32_t seed = typeSeed(type.name);
    const std::vector<ValueSet> sets = valueSets(s, seed);

    // N4_MODULE_SWEEP_FULL=1 in the environment runs every set at every rate and block
    // size (minutes, not seconds: for a module's author, not for the suite).
    const bool full = std::getenv("N4_MODULE_SWEEP_FULL") != nullptr;
    Engines engines;
    int failures = 0;
    for (std::size_t i = 0; i < sets.size() && failures < 8; ++i) {
        const ValueSet& set = sets[i];
        // Each set at its own rate, size and key; the defaults and both uniform sets at
        // every rate.
        const bool everyRate = i < 3 || full;
        const int runs = full ? kRateCount * kBlockCount : everyRate ? kRateCount : 1;
        for (int r = 0; r < runs; ++r) {
            const int turn = static_cast<int>(i) + r + static_cast<int>(seed % 7);
            const double rate = set.rate > 0.0 ? set.rate : kRates[everyRate ? r % kRateCount : turn % kRateCount];
            const int block = full ? kBlocks[r / kRateCount] : kBlocks[(turn + static_cast<int>(i / kRateCount)) % kBlockCount];
            const int key = kKeys[turn % kKeyCount];
            const Input& input = kInputs[set.input >= 0 ? set.input : (turn + (full ? r : 0)) % kInputCount];
            char where[96];
            std::snprintf(where, sizeof where, " at %.0f Hz, blocks of %d, key %d, ", rate, block, key);
            const std::string what =
                std::string(type.name) + ", " + set.name + where + inputText(input, rate) + " at the input";
            watchdog.next(what);
            const Outcome o = renderOne(engines, s, set, rate, block, key, input, seed + static_cast<std::uint32_t>(i));
            const bool ok = o.loaded && o.nonFiniteSamples == 0 && o.guardedBlocks == 0 && o.peak < kCeiling;
            if (!ok) {
                ++failures;
                ADD_FAILURE() << what << ": " << (o.loaded ? "" : "not loaded (" + o.error + "), ")
                              << "peak " << 20.0 * std::log10(std::max(o.peak, 1e-30f)) << " dBFS, "
                              << o.nonFiniteSamples << " non-finite samples, " << o.guardedBlocks
                              << " blocks silenced by the engine's guard";
            }
        }
    }
}

// Settings a full sweep found above the ceiling, kept as cases of their own so that the
// default sweep's sampling cannot pass them by: a type's set (by name, as the sweep makes
// it), the rate, block size, key and input.
TEST(ModuleSweepCases, LoudSettingsFoundBeforeStayBelowTheCeiling)
{
    struct Case {
        const char* type;
        const char* set;
        double rate;
        int block;
        int key;
        int input; // index in kInputs
    } cases[] = {
        {"TubeDrive", "rows alternating 0/1", 384000.0, 64, 127, 2},
        {"FrequencyShifter", "every row at 1", 96000.0, 1, 21, 4},
        {"FrequencyShifter", "Feedback alone at 1", 44100.0, 64, 108, 5},
        {"VocalHarmonizer", "every row at 1", 44100.0, 7, 36, 5},
        {"TestSynth", "every row at 1, 16 keys", 8000.0, 4096, 36, 3},
        {"AudioInputSynth", "Level alone at 1, 16 keys", 96000.0, 4096, 108, 6},
        {"Chorus", "random corner 2", 48000.0, 4096, 36, 2},
        {"Enhancer", "rows alternating 1/0", 384000.0, 64, 127, 5},
        {"TalkBox", "LfoDepth alone at 0", 8000.0, 1, 127, 2},
    };
    const std::vector<N4ModuleType> types = sweptTypes();
    for (const Case& c : cases) {
        const auto t = std::find_if(types.begin(), types.end(),
                                    [&](const N4ModuleType& m) { return std::strcmp(m.name, c.type) == 0; });
        ASSERT_NE(t, types.end()) << c.type;
        const Subject s = describe(*t);
        const std::uint32_t seed = typeSeed(c.type);
        const std::vector<ValueSet> sets = valueSets(s, seed);
        const auto set = std::find_if(sets.begin(), sets.end(), [&](const ValueSet& v) { return v.name == c.set; });
        ASSERT_NE(set, sets.end()) << c.type << ": " << c.set;
        Engines engines;
        const Outcome o = renderOne(engines, s, *set, c.rate, c.block, c.key, kInputs[c.input],
                                    seed + static_cast<std::uint32_t>(set - sets.begin())); // the sweep's noise
        EXPECT_TRUE(o.loaded) << c.type;
        EXPECT_EQ(o.nonFiniteSamples + o.guardedBlocks, 0) << c.type;
        EXPECT_LT(o.peak, kCeiling) << c.type << ", " << c.set << " at " << c.rate << " Hz with "
                                    << inputText(kInputs[c.input], c.rate) << ": peak "
                                    << 20.0 * std::log10(std::max(o.peak, 1e-30f)) << " dBFS";
    }
}

std::string typeName(const testing::TestParamInfo<N4ModuleType>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryRegisteredType, ModuleSweep, testing::ValuesIn(sweptTypes()), typeName);

TEST(ModuleSweepTable, NamesOnlyRegisteredTypes)
{
    const std::vector<N4ModuleType> types = sweptTypes();
    for (const NotYetBounded& n : kNotYetBounded) {
        const bool known = std::any_of(types.begin(), types.end(),
                                       [&](const N4ModuleType& t) { return std::strcmp(t.name, n.type) == 0; });
        EXPECT_TRUE(known) << n.type << " in kNotYetBounded is not a registered type";
        EXPECT_GT(std::strlen(n.reason), 0u) << n.type;
    }
    for (const UnityFeedback& u : kDesignedUnityFeedback) {
        const bool known = std::any_of(types.begin(), types.end(),
                                       [&](const N4ModuleType& t) { return std::strcmp(t.name, u.type) == 0; });
        EXPECT_TRUE(known) << u.type << " in kDesignedUnityFeedback is not a registered type";
        EXPECT_EQ(notYetBoundedReason(u.type), nullptr) << u.type << " must be bounded by its own loop";
    }
    // The instrument MIDI parts stand above is swept and bounded itself.
    EXPECT_EQ(notYetBoundedReason(kBoundedInstrument), nullptr);
    EXPECT_GE(types.size(), static_cast<std::size_t>(N4ModuleRegistry::kBuiltinCount));
}

} // namespace
