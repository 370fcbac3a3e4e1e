// The starter content that the build generates (<build>/content) and the example patches
// (examples/patches) that play it: the generator writes the build's bytes again; the
// content cache finds every fixed content name in the content folder (and not without
// it); every content-driven module type sounds from it, through the renderer and through
// the n4-render command on fresh data folders; every drum kit loads and sounds; the
// rotary speaker's table turns the organ; the sampler's WAV, AIFF and CAF zones play at
// their root keys; the example patches play at their pitch, come back from a save as
// they were and save the same document again; the plucked string's picks give its low
// keys their body.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/N4Content.h"
#include "engine/content/N4PathHandler.h"
#include "engine/content/Sample.h"
#include "engine/core/N4Patch.h"
#include "engine/modules/instruments/drumsynth/DrumSynth.h"
#include "engine/modules/instruments/players/SlicePlayer.h"
#include "engine/modules/modulation/ConvolutionRotavox.h"
#include "platform/crt_rand.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/modules/instruments/instrument_render.h"
#include "tools/WavFile.h"
#include "tools/contentgen/DrumKit.h"
#include "tools/contentgen/StarterContent.h"
#include "tools/n4render/N4Render.h"

using namespace Zel::N4;
namespace fs = std::filesystem;

namespace {

const std::string kContent = TORVIX_STARTER_CONTENT;
const std::string kExamples = std::string(TORVIX_SOURCE_ROOT) + "/examples/patches/";
constexpr double kRate = 44100.0;

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Left-channel frequency by autocorrelation over 4096 frames from the given second.
double pitchOf(const std::vector<float>& interleaved, double from, double low, double high)
{
    std::vector<float> left;
    for (std::size_t i = static_cast<std::size_t>(from * kRate); i < interleaved.size() / 2 && left.size() < 4096; ++i)
        left.push_back(interleaved[i * 2]);
    return insttest::autocorrelationPitch(left, kRate, low, high);
}

struct Sound {
    bool loaded = false;
    n4render::RenderResult out;
    double mean[2] = {0.0, 0.0};
    double crossingsPerSecond = 0.0; // of the left channel: a rough brightness
};

void measure(Sound& s, double seconds)
{
    const std::size_t frames = s.out.frames();
    int crossings = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c)
            s.mean[c] += s.out.samples[i * 2 + static_cast<std::size_t>(c)];
        if (i > 0 && (s.out.samples[i * 2] < 0.0f) != (s.out.samples[(i - 1) * 2] < 0.0f))
            ++crossings;
    }
    for (double& m : s.mean)
        m /= static_cast<double>(std::max<std::size_t>(frames, 1));
    s.crossingsPerSecond = crossings / seconds;
}

// Renders the patch XML with the content folder for the notes (held to the end); the
// inspect function sees the renderer after the load.
template <class Inspect>
Sound render(const std::string& xml, const std::string& folder, const std::vector<int>& notes, double seconds,
             int velocity, Inspect inspect)
{
    Sound s;
    const n4render::ContentFolderScope scope(folder);
    n4render::RenderSettings settings;
    settings.sampleRate = kRate;
    n4render::PatchRenderer r(settings);
    std::string error;
    s.loaded = r.loadPatchXml(xml, error);
    if (!s.loaded)
        return s;
    r.settle();
    inspect(r);
    r.render(seconds, n4render::chordEvents(notes, velocity, -1.0), nullptr, s.out);
    measure(s, seconds);
    return s;
}

Sound render(const std::string& xml, const std::string& folder, const std::vector<int>& notes, double seconds,
             int velocity = 100)
{
    return render(xml, folder, notes, seconds, velocity, [](n4render::PatchRenderer&) {});
}

// Sounding, finite and without an offset.
void expectSound(const Sound& s, const std::string& what)
{
    ASSERT_TRUE(s.loaded) << what;
    EXPECT_GT(s.out.rms, 1e-3) << what;
    EXPECT_EQ(s.out.nonFiniteSamples, 0) << what;
    EXPECT_LT(std::fabs(s.mean[0]), 1e-3) << what;
    EXPECT_LT(std::fabs(s.mean[1]), 1e-3) << what;
}

template <class T> T* firstPart(n4render::PatchRenderer& r)
{
    return r.patch() ? dynamic_cast<T*>(r.patch()->getPartRecord(0)->object) : nullptr;
}

std::vector<std::string> filesUnder(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files.push_back(fs::relative(e.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// An environment variable set (or unset) for the object's life.
struct Environment {
    std::string name, saved;
    bool had;
    Environment(const char* n, const char* value) : name(n), had(std::getenv(n) != nullptr)
    {
        if (had)
            saved = std::getenv(n);
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~Environment()
    {
        if (had)
            ::setenv(name.c_str(), saved.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// A working folder of its own for the test's life (relative content paths must not
// name files there).
class WorkingFolder {
public:
    WorkingFolder() : previous_(fs::current_path()) { fs::current_path(folder_.path()); }
    ~WorkingFolder() { fs::current_path(previous_); }
    const testcommon::TempFolder& folder() const { return folder_; }

private:
    testcommon::TempFolder folder_{"torvix_starter_cwd"};
    fs::path previous_;
};

} // namespace

TEST(StarterContent, TheGeneratorWritesTheBuildsBytesAgainAndStaysSmall)
{
    testcommon::TempFolder again("torvix_starter");
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(contentgen::writeStarterContent(again.path(), &written, error)) << error;
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, filesUnder(again.path()));
    ASSERT_EQ(filesUnder(kContent), written);
    std::uintmax_t total = 0;
    for (const std::string& f : written) {
        EXPECT_EQ(readText(again.file(f)), readText(kContent + "/" + f)) << f;
        total += fs::file_size(kContent + "/" + f);
    }
    EXPECT_LT(total, 8u * 1024u * 1024u);
    EXPECT_GT(total, 1u * 1024u * 1024u);
}

TEST(StarterContent, TheContentCacheFindsEveryFixedNameInTheContentFolder)
{
    WorkingFolder cwd;
    const std::vector<std::string> fixed = contentgen::fixedContentPaths();
    ASSERT_EQ(fixed.size(), 1u + DrumSynth::kNoiseCount);
    {
        const n4render::ContentFolderScope scope(kContent);
        content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
        for (const std::string& path : fixed) {
            N4ContentItem* item = cache.load(path.c_str(), true, false);
            ASSERT_NE(item, nullptr) << path;
            ASSERT_TRUE(item->sampleFlag) << path;
            const Sample* s = static_cast<Sample*>(item);
            if (path == ConvolutionRotavox::kContentPath) {
                // One mono float sample of whole responses, the loop giving their length.
                EXPECT_EQ(s->channels, 1);
                EXPECT_EQ(s->dataFormat, Sample::kFormatFloat);
                ASSERT_GT(s->loopLength, 0);
                EXPECT_LE(s->loopLength, ConvolutionRotavox::kMaxResponse);
                EXPECT_EQ(s->frames % s->loopLength, 0);
                EXPECT_GE(s->frames / s->loopLength, 16);
            } else {
                // The noise library: 16-bit, one channel for the click noise, two for the rest.
                EXPECT_EQ(s->dataFormat, Sample::kFormat16) << path;
                EXPECT_EQ(s->channels, path == "Noises/NoiseBand100Hz.wav" ? 1 : 2) << path;
                EXPECT_GT(s->frames, 4096) << path;
            }
            item->release();
        }
        // Every drum model has its kit and macro file (the drum reads them itself).
        for (const std::string& kit : contentgen::drumKitPaths())
            for (const char* extension : {".zdss", ".zdsm"})
                EXPECT_TRUE(fs::is_regular_file(kContent + "/" + kit + extension)) << kit << extension;
        // The players' content loads too: samples, and maps whose zones hold their samples.
        for (const contentgen::StarterPiece& piece : contentgen::starterPieces()) {
            N4ContentItem* item = cache.load(piece.path, true, false);
            ASSERT_NE(item, nullptr) << piece.path;
            if (auto* map = dynamic_cast<SampleMap*>(item)) {
                for (int key = 0; key < 128; key += 7) {
                    const SampleZone* zone = map->findZone(key, 100);
                    ASSERT_NE(zone, nullptr) << piece.path << " key " << key;
                    ASSERT_NE(zone->sample, nullptr) << piece.path;
                }
            }
            item->release();
        }
    }
    // Without a content folder the same names mean the working folder, which holds none.
    const n4render::ContentFolderScope none("");
    content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
    for (const std::string& path : {fixed.front(), fixed.back()})
        EXPECT_EQ(cache.load(path.c_str(), true, false), nullptr) << path;
}

// The example patches with the notes the README plays them with, and for the pitched
// ones the pitch of their first note: the lowest drawbar's, the string's, the zone's,
// the loop's own at its root key.
const struct ExampleCase {
    const char* patch;
    std::vector<int> notes;
    double seconds;
    double pitch; // of notes.front() played alone, in Hz (0: not pitched)
} kExampleCases[] = {
    {"TonewheelOrgan", {60, 64, 67}, 1.0, 130.81}, {"ConvolutionRotavox", {48, 60}, 1.0, 65.41},
    {"DrumSynth", {48}, 1.5, 0.0},                 {"PhysicalModel", {48, 55, 60}, 1.5, 130.81},
    {"Scratcher", {60}, 2.0, 0.0},                 {"Sampler", {48, 60, 64}, 1.5, 130.81},
    {"Stretcher", {36}, 2.0, 65.41},               {"SlicePlayer", {48, 50, 52, 54}, 1.0, 0.0},
};

TEST(StarterContent, EveryContentDrivenModuleSoundsFromTheExamplePatches)
{
    WorkingFolder cwd;
    const std::string empty = cwd.folder().path(); // a content folder without content
    for (const ExampleCase& c : kExampleCases) {
        const std::string xml = readText(kExamples + c.patch + ".xml");
        ASSERT_FALSE(xml.empty()) << c.patch;
        expectSound(render(xml, kContent, c.notes, c.seconds), c.patch);
        const Sound without = render(xml, empty, c.notes, c.seconds);
        ASSERT_TRUE(without.loaded) << c.patch;
        EXPECT_LT(without.out.rms, 1e-4) << c.patch << " sounds without the starter content";
    }
}

TEST(StarterContent, EveryPitchedExamplePlaysAtItsPitch)
{
    // The bass loop, rooted at key 36, was once played on key 60: two octaves up.
    WorkingFolder cwd;
    for (const ExampleCase& c : kExampleCases) {
        if (c.pitch <= 0.0)
            continue;
        const Sound s = render(readText(kExamples + c.patch + ".xml"), kContent, {c.notes.front()}, 0.6);
        expectSound(s, c.patch);
        EXPECT_NEAR(pitchOf(s.out.samples, 0.1, c.pitch / 1.5, c.pitch * 1.5), c.pitch, c.pitch * 0.02) << c.patch;
    }
}

TEST(StarterContent, ThePluckedStringsLowKeysHaveTheirBody)
{
    // The starter picks were noise above 300 Hz: on keys 36 to 40 the fundamental lay 10
    // to 29 dB below the strongest partial and the low plucks sounded thin. A plucked
    // string's fundamental leads: it is within 3 dB of the strongest of the first 40
    // partials, for the soft pick and the hard one.
    WorkingFolder cwd;
    const std::string xml = readText(kExamples + "PhysicalModel.xml");
    for (int velocity : {60, 110})
        for (int key = 36; key <= 40; ++key) {
            const Sound s = render(xml, kContent, {key}, 0.6, velocity);
            expectSound(s, "key " + std::to_string(key));
            std::vector<float> left;
            for (std::size_t i = static_cast<std::size_t>(0.02 * kRate); i < s.out.frames(); ++i)
                left.push_back(s.out.samples[i * 2]);
            const double f = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            const double fundamental = insttest::lineLevel(left, kRate, f);
            double strongest = 0.0;
            for (int n = 1; n <= 40 && n * f < 15000.0; ++n)
                strongest = std::max(strongest, insttest::lineLevel(left, kRate, n * f));
            EXPECT_GT(20.0 * std::log10(fundamental / strongest), -3.0) << "key " << key << ", velocity " << velocity;
        }
}

TEST(StarterContent, EveryExamplePatchSavedAndReloadedPlaysTheSameAudio)
{
    // A part's reports while its document was read were dropped: the Stretcher example,
    // whose loop the file itself gives, played looped while Play Mode read One-Shot, and
    // the saved patch wrote One-Shot and fell silent after the file.
    WorkingFolder cwd;
    for (const ExampleCase& c : kExampleCases) {
        SCOPED_TRACE(c.patch);
        const std::string xml = readText(kExamples + c.patch + ".xml");
        std::string saved;
        // Every typed row of every part, as shown.
        auto rowsOf = [](n4render::PatchRenderer& r) {
            std::vector<float> rows;
            for (int p = 0; r.patch()->getPartRecord(p); ++p) {
                zqDSP* part = r.patch()->getPartRecord(p)->object;
                for (int i = 0; i < part->getParameterCount(true); ++i)
                    if (const zqParameterInfo* info = part->getParameterInfo(i); info && info->type)
                        rows.push_back(part->getParameter(i));
            }
            return rows;
        };
        std::vector<float> shown, shownAgain;
        const Sound original = render(xml, kContent, c.notes, c.seconds, 100, [&](n4render::PatchRenderer& r) {
            int length = 0;
            const char* state = r.patch()->getState(&length);
            ASSERT_NE(state, nullptr);
            saved.assign(state, static_cast<std::size_t>(length));
            shown = rowsOf(r);
            plat::resetRandForThisThread(); // both renders draw the same noise
        });
        expectSound(original, c.patch);
        const Sound reloaded = render(saved, kContent, c.notes, c.seconds, 100, [&](n4render::PatchRenderer& r) {
            shownAgain = rowsOf(r);
            plat::resetRandForThisThread();
        });
        ASSERT_TRUE(reloaded.loaded);
        // The rows read as they did (a saved value's text keeps it to a millionth).
        ASSERT_EQ(shownAgain.size(), shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(shownAgain[i], shown[i], 1e-6f) << "row " << i;
        ASSERT_EQ(reloaded.out.samples.size(), original.out.samples.size());
        std::size_t differing = 0, first = 0;
        for (std::size_t i = 0; i < original.out.samples.size(); ++i)
            if (reloaded.out.samples[i] != original.out.samples[i] && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << "first at frame " << first / 2;
    }
}

TEST(StarterContent, AReloadedExamplePatchSavesTheDocumentItWasLoadedFrom)
{
    // The slice list wrote each beat cut to a whole micro-beat, and the beat read back lies
    // just below the written value as often as not: every save and reload lowered the
    // drum loop's positions by one (2499637, 2499636, 2499635, 2499634) until a value
    // happened to read back above itself.
    WorkingFolder cwd;
    const n4render::ContentFolderScope scope(kContent);
    auto resaved = [](const std::string& xml) {
        n4render::PatchRenderer r;
        std::string error;
        EXPECT_TRUE(r.loadPatchXml(xml, error)) << error;
        r.settle();
        int length = 0;
        const char* state = r.patch() ? r.patch()->getState(&length) : nullptr;
        return state ? std::string(state, static_cast<std::size_t>(length)) : std::string();
    };
    for (const ExampleCase& c : kExampleCases) {
        SCOPED_TRACE(c.patch);
        const std::string first = resaved(readText(kExamples + c.patch + ".xml"));
        ASSERT_FALSE(first.empty());
        std::string document = first;
        for (int cycle = 1; cycle <= 2; ++cycle) {
            document = resaved(document);
            if (document == first)
                continue;
            // the first line that differs, for the message
            std::istringstream a(first), b(document);
            std::string la, lb;
            while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
            }
            ADD_FAILURE() << "cycle " << cycle << " wrote\n  " << lb << "\nwhere the first save wrote\n  " << la;
            break;
        }
    }
}

TEST(StarterContent, TheDrumKitWithCymbalLayersPlaysTheNoiseLibrarysCymbals)
{
    const std::string xml = readText(kExamples + "DrumSynth.xml");
    bool noise = false;
    float cymbalLayers = 0.0f;
    const Sound s = render(xml, kContent, {48}, 1.5, 100, [&](n4render::PatchRenderer& r) {
        DrumSynth* d = firstPart<DrumSynth>(r);
        ASSERT_NE(d, nullptr);
        noise = d->noiseLoaded();
        cymbalLayers = d->getParameter(contentgen::DrumKit::indexOf("MSm1On")) + d->getParameter(contentgen::DrumKit::indexOf("MSm2On"));
    });
    expectSound(s, "crash");
    EXPECT_TRUE(noise);
    EXPECT_EQ(cymbalLayers, 2.0f);
    EXPECT_GT(s.crossingsPerSecond, 4000.0); // a cymbal's brightness, not a kick's
}

TEST(StarterContent, EveryDrumKitLoadsAndSounds)
{
    for (const std::string& base : contentgen::drumKitPaths()) {
        const std::size_t a = base.find('/') + 1, b = base.rfind('/');
        const std::string xml = "<N4Patch><N4Part Type=\"DrumSynth\"><Instrument>" + base.substr(a, b - a) +
                                "</Instrument><Model>" + base.substr(b + 1) + "</Model></N4Part></N4Patch>";
        // The kit's values as the drum holds them once it has loaded the kit.
        std::vector<float> held;
        const Sound s = render(xml, kContent, {48}, 1.0, 100, [&](n4render::PatchRenderer& r) {
            if (DrumSynth* d = firstPart<DrumSynth>(r))
                for (int i = contentgen::DrumKit::kFirstLayerParameter; i < DrumSynth::kParamCount; ++i)
                    held.push_back(d->getParameter(i));
        });
        expectSound(s, base);
        std::istringstream kit(readText(kContent + "/" + base + ".zdss"));
        std::string line;
        int lines = 0;
        while (std::getline(kit, line)) {
            int index = -1;
            float value = -1.0f;
            ASSERT_EQ(std::sscanf(line.c_str(), "Param %d: %f", &index, &value), 2) << base << ": " << line;
            ASSERT_LT(static_cast<std::size_t>(index), held.size()) << base;
            EXPECT_NEAR(held[static_cast<std::size_t>(index)], value, 1e-6f) << base << ": " << line;
            ++lines;
        }
        EXPECT_EQ(lines, DrumSynth::kParamCount - contentgen::DrumKit::kFirstLayerParameter) << base;
    }
}

TEST(StarterContent, TheRotarySpeakerTableTurnsTheOrgan)
{
    WorkingFolder cwd;
    // The organ's wheels by their full path, so that only the speaker depends on the folder.
    const std::string xml = "<N4Patch><N4Part Type=\"TonewheelOrgan\"><Content>" + kContent +
                            "/tonewheels/organ.wheels</Content><Drawbar3>8</Drawbar3></N4Part>"
                            "<N4Part Type=\"ConvolutionRotavox\"><Speed>1</Speed></N4Part></N4Patch>";
    bool responses = true;
    const Sound dry = render(xml, cwd.folder().path(), {60}, 1.0, 100, [&](n4render::PatchRenderer& r) {
        auto* rotor = dynamic_cast<ConvolutionRotavox*>(r.patch()->getPartRecord(1)->object);
        responses = rotor && rotor->hasResponses();
    });
    EXPECT_FALSE(responses);
    const Sound wet = render(xml, kContent, {60}, 1.0, 100, [&](n4render::PatchRenderer& r) {
        auto* rotor = dynamic_cast<ConvolutionRotavox*>(r.patch()->getPartRecord(1)->object);
        responses = rotor && rotor->hasResponses();
    });
    EXPECT_TRUE(responses);
    expectSound(dry, "organ");
    expectSound(wet, "organ through the speaker");
    // The speaker adds its turning sound: the difference is loud and its level moves
    // from one 20 ms window to the next.
    const std::size_t window = static_cast<std::size_t>(0.02 * kRate);
    double least = 1e9, most = 0.0;
    for (std::size_t w = 5; w < dry.out.frames() / window; ++w) {
        double sum = 0.0;
        for (std::size_t i = w * window; i < (w + 1) * window; ++i) {
            const double d = wet.out.samples[i * 2] - dry.out.samples[i * 2];
            sum += d * d;
        }
        const double level = std::sqrt(sum / static_cast<double>(window));
        least = std::min(least, level);
        most = std::max(most, level);
    }
    EXPECT_GT(most, 0.2 * dry.out.rms);
    EXPECT_GT(most, 1.2 * least);
}

TEST(StarterContent, TheSamplersZonesPlayAtTheirRootKeysInEveryFileForm)
{
    const struct Case {
        const char* map;
        std::vector<int> roots;
    } cases[] = {
        {"Instruments/ElectricKeys/ElectricKeys.sfz", {36, 48, 60, 72, 84}}, // WAV
        {"Instruments/WarmPad/WarmPad.sfz", {48, 60, 72}},                   // AIFF
        {"Instruments/GlassPluck/GlassPluck.sfz", {60, 84}},                 // CAF
    };
    for (const Case& c : cases)
        for (int root : c.roots) {
            const std::string xml =
                std::string("<N4Patch><N4Part Type=\"Sampler\"><Content>") + c.map + "</Content></N4Part></N4Patch>";
            const Sound s = render(xml, kContent, {root}, 1.2);
            expectSound(s, c.map);
            // Well into the sustain loop the note holds its pitch.
            const double expected = 440.0 * std::pow(2.0, (root - 69) / 12.0);
            EXPECT_NEAR(pitchOf(s.out.samples, 0.9, expected / 1.5, expected * 1.5), expected, expected * 0.01)
                << c.map << " key " << root;
        }
    // The drum loop falls into slices for the slice player, one per key from 48.
    int slices = 0;
    render(readText(kExamples + "SlicePlayer.xml"), kContent, {}, 0.1, 100, [&](n4render::PatchRenderer& r) {
        if (auto* player = firstPart<SlicePlayer>(r))
            slices = player->sliceCount();
    });
    EXPECT_GE(slices, 8);
}

TEST(StarterContent, TheRenderCommandPlaysTheInstalledContentOfFreshDataFolders)
{
    WorkingFolder cwd;
    // The content installed as the main job does: into the common data folder, or into
    // the user's data folder when the common one cannot be written.
    for (const bool common : {true, false}) {
        testcommon::TempFolder system("torvix_xdg_dirs"), user("torvix_xdg_home");
        fs::copy(kContent, (common ? system : user).file("ZEL Zodov Technology"), fs::copy_options::recursive);
        const Environment dirs("XDG_DATA_DIRS", system.path().c_str());
        const Environment home("XDG_DATA_HOME", user.path().c_str());
        const Environment own("TORVIX_LOCAL_APPDATA_DIR", nullptr);
        const Environment shared("TORVIX_COMMON_APPDATA_DIR", nullptr);
        for (const char* patch : {"DrumSynth", "ConvolutionRotavox", "Sampler"}) {
            SCOPED_TRACE(std::string(patch) + (common ? " from the common folder" : " from the user's folder"));
            n4render::CommandOptions o;
            std::string error;
            ASSERT_TRUE(n4render::parseCommandLine({"--patch", kExamples + patch + ".xml", "--notes", "48",
                                                    "--seconds", "1.5", "--rate", "44100", "--out",
                                                    cwd.folder().file("out.wav")},
                                                   o, error))
                << error;
            std::ostringstream out, err;
            ASSERT_EQ(n4render::runCommand(o, out, err), n4render::kCommandOk) << err.str();
            EXPECT_EQ(err.str().find("not found"), std::string::npos) << err.str();
            torvix::host::WavData wav;
            ASSERT_TRUE(torvix::host::readWavFile(cwd.folder().file("out.wav"), wav, error)) << error;
            Sound s;
            s.loaded = true;
            s.out.samples = wav.samples;
            double sum = 0.0;
            for (float v : wav.samples)
                sum += static_cast<double>(v) * v;
            s.out.rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(wav.samples.size(), 1)));
            measure(s, 1.5);
            expectSound(s, patch);
            if (std::string(patch) == "DrumSynth") // the crash kit from the first note on
                EXPECT_GT(s.crossingsPerSecond, 4000.0);
        }
    }
}

TEST(StarterContent, TheRenderCommandNamesTheContentItDidNotFindAndWhereItLooked)
{
    // A clone without the starter content installed: every example still renders, and
    // standard error names the content the patch asked for and each place it was looked
    // for (once: no content row is said to hold a wrong value), then how to get it; the
    // status says the render is not the patch's.
    WorkingFolder cwd;
    testcommon::TempFolder system("torvix_xdg_dirs"), user("torvix_xdg_home"), elsewhere("torvix_no_content");
    const Environment dirs("XDG_DATA_DIRS", system.path().c_str());
    const Environment home("XDG_DATA_HOME", user.path().c_str());
    const Environment own("TORVIX_LOCAL_APPDATA_DIR", nullptr);
    const Environment shared("TORVIX_COMMON_APPDATA_DIR", nullptr);
    const fs::path installed = fs::path(system.path()) / "ZEL Zodov Technology";
    const fs::path usersCopy = fs::path(user.path()) / "ZEL Zodov Technology";
    const struct {
        const char* patch;
        const char* content; // what each asks for first
    } cases[] = {{"TonewheelOrgan", "tonewheels/organ.wheels"},
                 {"ConvolutionRotavox", "tonewheels/rotavox760.wav"},
                 {"DrumSynth", "Noises/NoiseBand100Hz.wav"},
                 {"PhysicalModel", "Instruments/PluckExciter/PluckExciter.sfz"},
                 {"Scratcher", "Loops/ScratchRecord.caf"},
                 {"Sampler", "Instruments/ElectricKeys/ElectricKeys.sfz"},
                 {"Stretcher", "Loops/BassLoop120.aif"},
                 {"SlicePlayer", "Loops/DrumLoop120.wav"}};
    auto run = [&](const char* patch, const std::vector<std::string>& more, int status) {
        std::vector<std::string> args = {"--patch", kExamples + patch + ".xml", "--notes", "48", "--seconds", "0.2",
                                         "--out", cwd.folder().file("out.wav")};
        args.insert(args.end(), more.begin(), more.end());
        n4render::CommandOptions o;
        std::string error;
        EXPECT_TRUE(n4render::parseCommandLine(args, o, error)) << error;
        fs::remove(cwd.folder().file("out.wav"));
        std::ostringstream out, err;
        EXPECT_EQ(n4render::runCommand(o, out, err), status) << err.str();
        EXPECT_TRUE(fs::exists(cwd.folder().file("out.wav")));
        return err.str();
    };
    auto names = [](const std::string& err, const fs::path& path) { return err.find(path.string()) != std::string::npos; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        const std::string name = c.content;
        std::string err = run(c.patch, {}, n4render::kCommandIncomplete);
        EXPECT_EQ(err.find("error:"), std::string::npos) << err;
        // The drum looks for its noise library and its kit where any content is looked for.
        for (const std::string& missing :
             name.rfind("Noises/", 0) == 0 ? std::vector<std::string>{name, "Content/Crash/Eightish.zdss"}
                                            : std::vector<std::string>{name}) {
            EXPECT_NE(err.find("content not found: " + missing + "\n"), std::string::npos) << err;
            EXPECT_TRUE(names(err, fs::path(cwd.folder().path()) / missing)) << err;
            EXPECT_TRUE(names(err, installed / missing)) << err;
            EXPECT_TRUE(names(err, usersCopy / missing)) << err;
        }
        EXPECT_NE(err.find("scripts/main-job.sh"), std::string::npos) << err;
        EXPECT_NE(err.find("--content"), std::string::npos) << err;

        // A content folder given that does not hold it is named instead.
        err = run(c.patch, {"--content", elsewhere.path()}, n4render::kCommandIncomplete);
        EXPECT_TRUE(names(err, fs::path(elsewhere.path()) / name)) << err;
        EXPECT_FALSE(names(err, installed)) << err;

        // The build's copy of the starter content: nothing to say.
        EXPECT_EQ(run(c.patch, {"--content", kContent}, n4render::kCommandOk), "");
    }
}
