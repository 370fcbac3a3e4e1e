// One patch of every registered type, each row set to a seeded random value, or every
// row at one fixed value (0, 1, 0.5, its default, a step's edge), saved by the engine and
// read back by the render command: the command takes the whole document (status 0, no
// error line), and every row comes back with the value and the text it was saved with
// (a stepped row set between two steps: with the text it showed and the value of that
// step), but for the rows a module does not store.
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "tests/common/temp_folder.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Zel::N4::N4ModuleRegistry;
using Zel::N4::N4ModuleType;
using Zel::N4::N4Patch;

// Rows a module does not keep from its document, each with the reason.
constexpr const char* kFollowMode = "follows Mode: every prepare sets the mode's preset";
constexpr const char* kStopped = "a transport switch: every prepare stops the preview";
constexpr const char* kViewReset = "view and edit rows start fresh at the idle after a load";
const struct {
    const char* type;
    const char* row;
    const char* reason;
} kNotStored[] = {
    {"Compressor", "Punch", kFollowMode},       {"Compressor", "Adapt", kFollowMode},
    {"Preview", "Play", kStopped},              {"LoopAutomator", "ViewLane", kViewReset},
    {"LoopAutomator", "EditTool", kViewReset},  {"MonoPianoRoll", "ViewKey", kViewReset},
    {"MonoPianoRoll", "ViewBar", kViewReset},   {"MonoPianoRoll", "ViewPage", kViewReset},
    {"MonoPianoRoll", "EditTool", kViewReset},  {"SliceSequencer", "ViewShift", kViewReset},
    {"SliceSequencer", "ViewZoom", kViewReset}, {"SliceSequencer", "ViewKey", kViewReset},
    {"SliceSequencer", "ViewParam", kViewReset}, {"SliceSequencer", "EditTool", kViewReset},
};

// Rows that a save leaves out at their default and that come back otherwise, not yet
// mended: the drum's kit, loaded after the document is read, fills the macro rows the
// document does not name (a macro set back to its default after the kit gives the kit's
// value on reload). Excepted from the rounds at fixed values only.
constexpr const char* kKitFills = "the kit fills the macro rows a document leaves out at their default";
bool filledByKit(const std::string& type, const char* row)
{
    return type == "DrumSynth" && std::strncmp(row, "Macro", 5) == 0;
}

bool notStored(const std::string& type, const char* row)
{
    for (const auto& n : kNotStored)
        if (type == n.type && std::strcmp(row, n.row) == 0)
            return true;
    return false;
}

// What a row holds: its value and the text it shows, or a typeless row's data.
struct RowState {
    float value = 0.0f;
    std::string text;
    float stepValue = 0.0f; // a stepped row's step, as its value; else the value
    bool operator==(const RowState& o) const { return value == o.value && text == o.text; }
    // Read back as saved: the same text, and the value, or for a stepped row set between
    // two steps the value of the step it showed (the step a save writes).
    bool readBackAs(const RowState& saved) const
    {
        return text == saved.text && (value == saved.value || value == saved.stepValue);
    }
};

std::vector<RowState> rowsOf(zqDSP* part)
{
    std::vector<RowState> rows;
    for (int i = 0; i < part->getParameterCount(true); ++i) {
        RowState r;
        const zqParameterInfo* info = part->getParameterInfo(i);
        if (info && info->type) {
            r.value = part->getParameter(i);
            char shown[kParameterTextSize];
            info->type->toString(shown, r.value);
            r.text = shown;
            r.stepValue = info->type->getSteps() > 0 ? info->type->fromStep(info->type->toStep(r.value)) : r.value;
        } else if (info && info->key) {
            std::int32_t size = 0;
            const void* data = part->getData(i, &size);
            if (data && size > 0)
                r.text.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        }
        rows.push_back(r);
    }
    return rows;
}

// The lowest rate the engine plays at: the parts' delay lines are made for it, for
// every part of every type, several times over.
n4render::RenderSettings lowestRate()
{
    n4render::RenderSettings settings;
    settings.sampleRate = 22050.0;
    return settings;
}

// Counts the content the parts asked for and did not get.
struct ContentAsked : Zel::N4::ContentListener {
    int count = 0;
    void notify(int event, const char*) override
    {
        count += event == kOpenFailed || event == kReadFailed ? 1 : 0;
    }
};

std::string allTypesPatch()
{
    std::string all = "<N4Patch>";
    for (const N4ModuleType& t : N4ModuleRegistry::registeredTypes())
        if (t.factory)
            all += std::string("<N4Part Type=\"") + t.name + "\"/>";
    return all + "</N4Patch>";
}

// Text rows take a name where the part keeps it and asks for no content with it (a
// content row stays empty); then each typed row goes to a random value: a stepped row
// (an item list among them) on one of its steps, a continuous row at any float of its
// range. A row whose type another row chooses ends at such a value of the type it ends
// with.
void randomize(N4Patch* patch, int p, std::mt19937& random, const ContentAsked& asked)
{
    zqDSP* part = patch->getPartObject(p);
    const int count = part->getParameterCount(true);
    for (int i = 0; i < count; ++i) {
        const zqParameterInfo* info = part->getParameterInfo(i);
        if (!info || !info->key || info->type || info->kind != kParameterKindText)
            continue;
        std::int32_t size = 0;
        const void* data = part->getData(i, &size);
        std::string was;
        if (data && size > 0)
            was.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        const std::string name = "Row " + std::to_string(std::uniform_int_distribution<int>(0, 9999)(random));
        const int before = asked.count;
        const bool taken = part->setData(i, name.c_str(), static_cast<std::int32_t>(name.size()) + 1);
        data = part->getData(i, &size);
        const bool kept = data && size > 0 && std::strcmp(static_cast<const char*>(data), name.c_str()) == 0;
        if (!taken || !kept || asked.count != before)
            part->setData(i, was.c_str(), static_cast<std::int32_t>(was.size()) + 1);
    }
    for (int i = 0; i < count; ++i) {
        const zqParameterInfo* info = part->getParameterInfo(i);
        if (!info || !info->key || !info->type)
            continue;
        const zqParameterType* type = info->type;
        const int steps = type->getSteps();
        const float v = steps > 0
                            ? type->fromStep(type->getOffset() + std::uniform_int_distribution<int>(0, steps)(random))
                            : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
        patch->setPartParameterAt(p, static_cast<std::uint32_t>(i), v);
    }
    for (int pass = 0; pass < 4; ++pass) {
        bool moved = false;
        for (int i = 0; i < count; ++i) {
            const zqParameterInfo* info = part->getParameterInfo(i);
            if (!info || !info->key || !info->type)
                continue;
            const float v = part->getParameter(i);
            const float on = info->type->getSteps() > 0 ? info->type->fromStep(info->type->toStep(v)) : v;
            if (on != v) {
                patch->setPartParameterAt(p, static_cast<std::uint32_t>(i), on);
                moved = true;
            }
        }
        if (!moved)
            break;
    }
}

// Sets the rows of part p of a patch for one round (the value set, by row).
using RowSetter = std::function<void(N4Patch* patch, int p)>;

// Saves the patch of every type after each setter has set its rows, has the render
// command read the document and reloads it: every row reads back as it was saved.
void expectEveryTypeReadsBack(const std::vector<std::pair<std::string, RowSetter>>& rounds,
                              Zel::N4::ContentListener* asked = nullptr, const char* kitRowsExcepted = nullptr)
{
    n4render::registerModules();
    const testcommon::TempFolder folder("patch_round_trip");
    ASSERT_FALSE(folder.path().empty());
    // The content the modules load by themselves (a drum kit, a speaker's response).
    const std::string content = TORVIX_STARTER_CONTENT;
    const n4render::ContentFolderScope starter(content);

    const n4render::RenderSettings settings = lowestRate();
    n4render::PatchRenderer source(settings);
    source.setContentListener(asked);
    std::string error;
    ASSERT_TRUE(source.loadPatchXml(allTypesPatch(), error)) << error;
    N4Patch* patch = source.patch();
    ASSERT_GT(patch->getPartCount(), 100);
    std::set<std::string> exempt; // the table's rows that exist
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.first);
        std::vector<std::vector<RowState>> saved;
        for (int p = 0; p < patch->getPartCount(); ++p) {
            round.second(patch, p);
            saved.push_back(rowsOf(patch->getPartObject(p)));
        }
        int length = 0;
        const char* text = patch->getState(&length);
        ASSERT_NE(text, nullptr);
        const std::string document(text, static_cast<std::size_t>(length));
        const std::string file = folder.file("saved.xml");
        std::ofstream(file, std::ios::binary) << document;

        n4render::CommandOptions o;
        ASSERT_TRUE(n4render::parseCommandLine({"--patch", file, "--content", content, "--rate", "22050", "--seconds",
                                                "0.02", "--out", folder.file("saved.wav")},
                                               o, error))
            << error;
        std::ostringstream report, problems;
        EXPECT_EQ(n4render::runCommand(o, report, problems), n4render::kCommandOk) << problems.str();
        EXPECT_EQ(problems.str().find("error:"), std::string::npos) << problems.str();

        n4render::PatchRenderer reloaded(settings);
        ASSERT_TRUE(reloaded.loadPatchXml(document, error)) << error;
        reloaded.settle(); // as the command does before it plays
        N4Patch* back = reloaded.patch();
        ASSERT_EQ(back->getPartCount(), patch->getPartCount());
        for (int p = 0; p < back->getPartCount(); ++p) {
            const std::string type = back->getPartRecord(p)->typeName;
            zqDSP* part = back->getPartObject(p);
            const std::vector<RowState> read = rowsOf(part);
            const std::vector<RowState>& was = saved[static_cast<std::size_t>(p)];
            std::string changed;
            for (std::size_t i = 0; i < read.size(); ++i) {
                const zqParameterInfo* info = part->getParameterInfo(static_cast<int>(i));
                if (!info || !info->key)
                    continue;
                if (notStored(type, info->key)) {
                    exempt.insert(type + "." + info->key);
                    continue;
                }
                if (kitRowsExcepted && filledByKit(type, info->key))
                    continue;
                if (!read[i].readBackAs(was[i]))
                    changed += std::string(" ") + info->key + " \"" + was[i].text + "\" (" +
                               std::to_string(was[i].value) + ") -> \"" + read[i].text + "\" (" +
                               std::to_string(read[i].value) + ");";
            }
            EXPECT_TRUE(changed.empty()) << type << ":" << changed;
        }
    }
    // Every row the table names is a row of its type.
    for (const auto& n : kNotStored)
        EXPECT_EQ(exempt.count(std::string(n.type) + "." + n.row), 1u) << n.type << " " << n.row << ": " << n.reason;
}

TEST(PatchRoundTrip, EveryTypesRandomRowsComeBackAsTheEngineSavedThem)
{
    ContentAsked asked;
    std::vector<std::pair<std::string, RowSetter>> rounds;
    for (const unsigned seed : {77u, 1077u}) {
        auto random = std::make_shared<std::mt19937>(seed);
        rounds.emplace_back("seed " + std::to_string(seed),
                            [random, &asked](N4Patch* patch, int p) { randomize(patch, p, *random, asked); });
    }
    expectEveryTypeReadsBack(rounds, &asked);
}

// Each typed row of part p at the value one function gives it (the row's type and
// index), in row order, as a host sets them.
void setEveryRow(N4Patch* patch, int p, const std::function<float(const zqParameterInfo&, int)>& valueOf)
{
    zqDSP* part = patch->getPartObject(p);
    for (int i = 0; i < part->getParameterCount(true); ++i) {
        const zqParameterInfo* info = part->getParameterInfo(i);
        if (info && info->key && info->type)
            patch->setPartParameterAt(p, static_cast<std::uint32_t>(i), valueOf(*info, i));
    }
}

// The upper edge of step k of a row of steps (halfway to the next step), or the float on
// either side of it (side -1, 0, 1).
float edgeOf(int steps, int k, int side)
{
    const float edge = static_cast<float>((2.0 * k + 1.0) / (2.0 * steps));
    return side < 0 ? std::nextafter(edge, 0.0f) : side > 0 ? std::nextafter(edge, 1.0f) : edge;
}

// Every row at 0, at 1, at 0.5 (where a switch row shapes the rows after it: a delay
// time's type follows its Sync), at its default (the rows a save leaves out), and the
// stepped rows at their steps' edges (a spread of edges over six rounds, each right at
// the edge and on either side of it; the continuous rows at 0.5 meanwhile).
TEST(PatchRoundTrip, EveryTypesRowsAtFixedValuesComeBackAsTheEngineSavedThem)
{
    std::vector<std::pair<std::string, RowSetter>> rounds;
    for (const float v : {0.0f, 1.0f, 0.5f})
        rounds.emplace_back("every row at " + std::to_string(v), [v](N4Patch* patch, int p) {
            setEveryRow(patch, p, [v](const zqParameterInfo&, int) { return v; });
        });
    rounds.emplace_back("every row at its default", [](N4Patch* patch, int p) {
        setEveryRow(patch, p, [](const zqParameterInfo& info, int) { return info.defaultValue; });
    });
    constexpr int kEdgeRounds = 6;
    for (int round = 0; round < kEdgeRounds; ++round)
        rounds.emplace_back("steps' edges, round " + std::to_string(round), [round](N4Patch* patch, int p) {
            setEveryRow(patch, p, [round](const zqParameterInfo& info, int i) {
                const int steps = info.type->getSteps();
                if (steps <= 0)
                    return 0.5f;
                const int k = (round * steps / kEdgeRounds + i) % steps;
                return edgeOf(steps, k, (round + i) % 3 - 1);
            });
        });
    expectEveryTypeReadsBack(rounds, nullptr, kKitFills);
}

// Rows set in order by the texts they show (each text read by the row's type of that
// moment), saved by the engine and read back: each row shows its text again, without a
// report. A rate's type follows a switch after it, or one the part sets up itself (note
// lengths while synced); a drum's first instrument leaves the model the patch names and
// its kit leaves the rows the patch sets; a cabinet's rows keep their own values.
TEST(PatchRoundTrip, RowsThatOtherRowsShapeComeBackAsShown)
{
    n4render::registerModules();
    const n4render::ContentFolderScope starter(std::string(TORVIX_STARTER_CONTENT));
    const struct {
        const char* type;
        std::vector<std::pair<const char*, const char*>> rows;
    } cases[] = {
        {"Stutter", {{"Sync", "Off"}, {"IntervalLength", "300"}}},
        {"AlternationControl", {{"SyncMinTime", "On"}, {"SyncMaxTime", "On"}, {"MinTime", "4T"}, {"MaxTime", "1T"}}},
        {"VintageFilter", {{"LfoSync", "On"}, {"LfoRate", "1T"}}},
        {"ElectricPianoModel", {{"Rate", "4/4"}}},
        {"DrumSynth", {{"Model", "Ninish"}, {"Macro1", "20"}, {"KLevel", "-12.0"}, {"Velo", "70"}}},
        {"AmpSimulator", {{"CabModel", "4x12\""}, {"LowF", "80"}, {"HighQ", "10"}}},
    };
    std::string xml = "<N4Patch>";
    for (const auto& c : cases)
        xml += std::string("<N4Part Type=\"") + c.type + "\"/>";
    xml += "</N4Patch>";
    n4render::PatchRenderer source(lowestRate());
    std::string error;
    ASSERT_TRUE(source.loadPatchXml(xml, error)) << error;
    N4Patch* patch = source.patch();
    std::vector<std::vector<RowState>> saved;
    for (int p = 0; p < patch->getPartCount(); ++p) {
        zqDSP* part = patch->getPartObject(p);
        for (const auto& row : cases[p].rows) {
            const int i = part->indexOfParameter(row.first, 0);
            ASSERT_GE(i, 0) << row.first;
            const zqParameterType* type = part->getParameterInfo(i)->type;
            const float v = type->fromString(row.second, part->getParameter(i));
            patch->setPartParameterAt(p, static_cast<std::uint32_t>(i), v);
        }
        saved.push_back(rowsOf(part));
    }
    int length = 0;
    const char* text = patch->getState(&length);
    const std::string document(text, static_cast<std::size_t>(length));

    n4render::DocumentProblems problems;
    n4render::PatchRenderer reloaded(lowestRate());
    reloaded.setDocumentListener(&problems);
    ASSERT_TRUE(reloaded.loadPatchXml(document, error)) << error;
    reloaded.settle();
    EXPECT_TRUE(problems.empty()) << document;
    for (int p = 0; p < patch->getPartCount(); ++p) {
        SCOPED_TRACE(cases[p].type);
        zqDSP* back = reloaded.patch()->getPartObject(p);
        const std::vector<RowState> read = rowsOf(back);
        const std::vector<RowState>& was = saved[static_cast<std::size_t>(p)];
        for (const auto& row : cases[p].rows) {
            const auto i = static_cast<std::size_t>(back->indexOfParameter(row.first, 0));
            EXPECT_EQ(was[i].text, row.second) << row.first;
            EXPECT_EQ(read[i].text, was[i].text) << row.first;
            EXPECT_EQ(read[i].value, was[i].value) << row.first;
        }
        EXPECT_TRUE(read == was);
    }
}

} // namespace
