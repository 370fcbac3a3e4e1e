// Rows written by hand in patch documents: a list row reads the item its text equals or
// the one item it begins; a stepped row reads a number as the row shows it (past either
// end, that end) and a continuous row its number; a text that fits no value of its row
// is reported and leaves the row as it was, in a whole document and in a part's
// parameters alike. And every registered module's documents, saved with its rows at
// their steps and values, read back as saved without a report.
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/patch_report_capture.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Zel::N4::N4ModuleRegistry;
using Zel::N4::N4ModuleType;

using DebugCapture = modtest::PatchReportCapture;

std::string element(const std::string& key, const std::string& text)
{
    return "<" + key + ">" + text + "</" + key + ">";
}

std::string patchOf(const char* type, const std::string& rows)
{
    return std::string("<N4Patch><N4Part Type=\"") + type + "\">" + rows + "</N4Part></N4Patch>";
}

// The part's row values after loading the patch.
std::vector<float> rowsOf(n4render::PatchRenderer& renderer)
{
    std::vector<float> values;
    zqDSP* part = renderer.patch()->getPartObject(0);
    for (int i = 0; i < part->getParameterCount(true); ++i)
        values.push_back(part->getParameter(i));
    return values;
}

std::vector<float> load(const char* type, const std::string& rows)
{
    n4render::PatchRenderer renderer;
    std::string error;
    EXPECT_TRUE(renderer.loadPatchXml(patchOf(type, rows), error)) << error;
    return renderer.patch() && renderer.patch()->getPartCount() == 1 ? rowsOf(renderer) : std::vector<float>();
}

std::vector<float> play(const char* type, const std::string& rows)
{
    n4render::PatchRenderer renderer;
    std::string error;
    EXPECT_TRUE(renderer.loadPatchXml(patchOf(type, rows), error)) << error;
    n4render::RenderResult out;
    EXPECT_TRUE(renderer.render(0.3, n4render::chordEvents({57}, 100, 0.2), nullptr, out));
    return out.samples;
}

TEST(PatchTextRows, ATextReadsTheValueItNamesOrIsReportedAndKeepsTheRow)
{
    struct Case {
        const char* type;
        const char* key;
        const char* text;
        const char* same; // the saved form it reads as; null: reported, the row keeps its default
    } cases[] = {
        {"Stutter", "IntervalLength", "1/2", nullptr},  {"Stutter", "IntervalLength", "12", nullptr},
        {"Stutter", "IntervalLength", "1/", nullptr},   {"Stutter", "IntervalLength", "1/8", "1/8"},
        {"Stutter", "IntervalLength", " 1/8t", "1/8T"}, {"Stutter", "IntervalLength", "1/64", "1/64"},
        {"Stutter", "NumSteps", "1/8", nullptr},        {"Stutter", "NumSteps", "1", nullptr},
        {"Stutter", "NumSteps", "12", "12"},            {"Stutter", "NumSteps", "6", "6"},
        {"FMSynth", "M1Ratio", "NaN", nullptr},         {"FMSynth", "M1Ratio", "", nullptr},
        {"FMSynth", "M1Ratio", "abc", nullptr},         {"FMSynth", "M1Ratio", "3 x", nullptr},
        {"FMSynth", "M1Ratio", "1e999", nullptr},       {"FMSynth", "M1Ratio", "1e9", "32"},
        {"FMSynth", "M1Ratio", "-4", "0"},              {"FMSynth", "M1Ratio", " 7 ", "7"},
        {"FMSynth", "M1Ratio", "0.5", "1"},             {"FMSynth", "M1Ratio", "2,4", "2"},
        {"FMSynth", "M1Fine", "abc", nullptr},          {"FMSynth", "M1Fine", "", nullptr},
        {"FMSynth", "M1Fine", "0,25", "0.25"},          {"FMSynth", "M1Fine", "5", "1.0"},
        {"Decimator", "AntiAlias", "0.5", "1"},         {"Decimator", "AntiAlias", "O", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << element(c.key, c.text));
        DebugCapture capture;
        const std::vector<float> read = load(c.type, element(c.key, c.text));
        const std::string ignored = std::string("  ignored: ") + c.key + " = " + c.text;
        if (c.same) {
            EXPECT_EQ(read, load(c.type, element(c.key, c.same)));
            EXPECT_EQ(capture.lines.find(ignored), std::string::npos) << capture.lines;
        } else {
            EXPECT_EQ(read, load(c.type, ""));
            EXPECT_NE(capture.lines.find(ignored), std::string::npos) << capture.lines;
        }
    }

    // Heard: a ratio that is no number plays the default ratio 2, not ratio 0.
    const std::vector<float> nan = play("FMSynth", element("M1Ratio", "NaN"));
    ASSERT_FALSE(nan.empty());
    EXPECT_EQ(nan, play("FMSynth", ""));
    EXPECT_NE(nan, play("FMSynth", element("M1Ratio", "0")));
}

// A part's parameters set from part XML (no reset first): a text that fits no value
// leaves the row at the value it had, not at its default or its lowest step.
TEST(PatchTextRows, AnUnreadableTextLeavesTheRowAsItWas)
{
    n4render::PatchRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml(
        patchOf("Stutter", element("IntervalLength", "1/8T") + element("NumSteps", "24")), error))
        << error;
    Zel::N4::N4Patch* patch = renderer.patch();
    const std::vector<float> before = rowsOf(renderer);
    for (const char* rows : {"<IntervalLength>1/2</IntervalLength>", "<NumSteps>1/8</NumSteps>",
                             "<IntervalLength></IntervalLength><NumSteps>NaN</NumSteps>"}) {
        SCOPED_TRACE(rows);
        const std::string xml = std::string("<N4Part Type=\"Stutter\">") + rows + "</N4Part>";
        DebugCapture capture;
        EXPECT_TRUE(patch->setPartParameters(0, xml.c_str(), static_cast<int>(xml.size()), false));
        EXPECT_EQ(rowsOf(renderer), before);
        EXPECT_NE(capture.lines.find("  ignored: "), std::string::npos) << capture.lines;
    }
}

// The values a row is saved at: every item or step (at most 25, spread over the range,
// with both ends) and a few continuous values.
std::vector<float> savedValues(const zqParameterType& type)
{
    std::vector<float> values;
    const int steps = type.getSteps();
    if (steps > 0) {
        const int count = std::min(steps, 24);
        for (int i = 0; i <= count; ++i)
            values.push_back(type.fromStep(type.getOffset() + static_cast<int>(std::lround(1.0 * i * steps / count))));
    } else {
        values = {0.0f, 0.013f, 0.37f, 0.5f, 0.999f, 1.0f};
    }
    return values;
}

// Every registered type, each typed row in turn at each of its saved values: the part's
// document read back into the part gives the same row values and writes the same
// document, and nothing is reported as not read.
TEST(PatchTextRows, EveryModulesSavedDocumentsReadBackAsSaved)
{
    n4render::registerModules();
    std::string all = "<N4Patch>";
    for (const N4ModuleType& t : N4ModuleRegistry::registeredTypes())
        if (t.factory)
            all += std::string("<N4Part Type=\"") + t.name + "\"/>";
    all += "</N4Patch>";
    n4render::PatchRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml(all, error)) << error;
    Zel::N4::N4Patch* patch = renderer.patch();
    ASSERT_GT(patch->getPartCount(), 100);
    auto stateOf = [patch](int p) {
        int length = 0;
        char* text = patch->getPartState(p, &length, false);
        std::string state = text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
        std::free(text);
        return state;
    };
    auto valuesOf = [](zqDSP* part) {
        std::vector<float> values;
        for (int i = 0; i < part->getParameterCount(true); ++i)
            values.push_back(part->getParameter(i));
        return values;
    };
    int documents = 0;
    for (int p = 0; p < patch->getPartCount(); ++p) {
        zqDSP* part = patch->getPartObject(p);
        SCOPED_TRACE(patch->getPartRecord(p)->typeName);
        patch->setPartName(p, "Part"); // a part without a name writes an empty "Name" element
        const std::string initial = stateOf(p);
        for (int i = 0; i < part->getParameterCount(true); ++i) {
            const zqParameterInfo* info = part->getParameterInfo(i);
            if (!info || !info->key || !info->type)
                continue;
            const zqParameterType* type = info->type;
            for (float v : savedValues(*type)) {
                // The row set from the part's default state.
                ASSERT_TRUE(patch->setPartState(p, initial.c_str(), static_cast<int>(initial.size()), false, false, false));
                patch->setPartParameterAt(p, static_cast<std::uint32_t>(i), v);
                const std::string saved = stateOf(p);
                const std::vector<float> values = valuesOf(part);
                const zqParameterType* savedAs = part->getParameterInfo(i)->type;
                DebugCapture capture;
                ASSERT_TRUE(patch->setPartState(p, saved.c_str(), static_cast<int>(saved.size()), false, false, false));
                EXPECT_EQ(capture.lines.find("  ignored"), std::string::npos) << capture.lines;
                // A row whose type another row chooses (a synced or free rate, a list per
                // instrument) is written and read by the type of the moment; it is left to
                // its module's own tests.
                if (savedAs != type || part->getParameterInfo(i)->type != type)
                    continue;
                EXPECT_EQ(valuesOf(part), values) << info->key << " = " << v << "\n" << saved;
                EXPECT_EQ(stateOf(p), saved) << info->key << " = " << v;
                ++documents;
            }
        }
    }
    EXPECT_GT(documents, 2000);
}

} // namespace
