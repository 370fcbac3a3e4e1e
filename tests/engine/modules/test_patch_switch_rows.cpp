// On/Off rows written by hand in patch documents: the texts a row shows ("On", "Off",
// in any case) and numbers read as the row shows them load as the 1 and 0 that saved
// documents hold, rendered through the render tool's library; text that a row cannot
// read is reported and leaves the row as it was; and every registered module's On/Off
// rows, and the patch's own, read their texts and numbers so.
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4PartList.h"
#include "engine/core/N4Patch.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/patch_report_capture.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Zel::N4::N4ModuleRegistry;
using Zel::N4::N4ModuleType;

constexpr double kPi = 3.14159265358979323846;

// A part of one type with a hand-written body, fed a bright tone when it is an effect
// and played a chord when it is an instrument.
struct Subject {
    const char* type;
    bool instrument;
    const char* body; // rows that make the switches audible
};

const Subject kDecimator{"Decimator", false, "<SampleRate>0.3</SampleRate>"};
const Subject kPiano{"ElectricPianoModel", true, "<BellMix>0.8</BellMix>"};

std::string element(const std::string& key, const std::string& text)
{
    return "<" + key + ">" + text + "</" + key + ">";
}

std::string patchOf(const Subject& s, const std::string& row)
{
    const std::string part = std::string("<N4Part Type=\"") + s.type + "\">" + s.body + row + "</N4Part>";
    return s.instrument ? "<N4Patch>" + part + "</N4Patch>" : "<N4Patch><N4Part Type=\"RenderInput\"/>" + part + "</N4Patch>";
}

// Half a second of the patch; saved gets the document the loaded patch writes.
std::vector<float> render(const Subject& s, const std::string& row, std::string* saved = nullptr)
{
    n4render::PatchRenderer renderer;
    std::string error;
    EXPECT_TRUE(renderer.loadPatchXml(patchOf(s, row), error)) << error;
    n4render::InputAudio input;
    input.channels = 2;
    for (int i = 0; i < 24000; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2.0 * kPi * 3100.0 * i / 48000.0));
        input.samples.push_back(v);
        input.samples.push_back(v);
    }
    n4render::RenderResult out;
    EXPECT_TRUE(renderer.render(0.5, s.instrument ? n4render::chordEvents({60, 67, 76}, 110, 0.3) : std::vector<n4render::TimedMidi>(),
                                s.instrument ? nullptr : &input, out));
    EXPECT_EQ(out.nonFiniteSamples, 0);
    if (saved && renderer.patch()) {
        int length = 0;
        const char* text = renderer.patch()->getState(&length);
        *saved = text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
    }
    return out.samples;
}

using DebugCapture = modtest::PatchReportCapture;

TEST(PatchSwitchRows, HandWrittenTextsAndNumbersRenderAsTheOnesAndZerosSavedDocumentsHold)
{
    struct Case {
        const Subject* subject;
        const char* key;
        const char* text;
        const char* same; // the saved form that renders the same
    } cases[] = {
        {&kDecimator, "AntiAlias", "On", "1"},  {&kDecimator, "AntiAlias", " ON ", "1"},
        {&kDecimator, "AntiAlias", "0.6", "1"}, {&kDecimator, "AntiAlias", "Off", "0"},
        {&kDecimator, "AntiAlias", "0.4", "0"}, {&kPiano, "BellOn", "on", "1"},
        {&kPiano, "BellOn", "0.6", "1"},        {&kPiano, "BellOn", "OFF", "0"},
        {&kPiano, "PickupOn", "Off", "0"},      {&kPiano, "PickupOn", "On", "1"},
    };
    std::map<std::string, std::vector<float>> saved; // the saved forms, rendered once
    auto renderSaved = [&](const Subject& s, const char* key, const char* text) -> const std::vector<float>& {
        const std::string name = std::string(s.type) + element(key, text);
        auto found = saved.find(name);
        if (found == saved.end())
            found = saved.emplace(name, render(s, element(key, text))).first;
        return found->second;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subject->type << " " << element(c.key, c.text));
        std::string document;
        const std::vector<float> read = render(*c.subject, element(c.key, c.text), &document);
        ASSERT_FALSE(read.empty());
        EXPECT_NE(renderSaved(*c.subject, c.key, "1"), renderSaved(*c.subject, c.key, "0")) << "the row is audible here";
        EXPECT_EQ(read, renderSaved(*c.subject, c.key, c.same));
        // Saved again, the row holds its number (Anti-Alias is Off by default, the
        // piano's switches On; a row at its default is not written).
        const bool atDefault = (c.subject == &kDecimator) == (std::strcmp(c.same, "0") == 0);
        if (atDefault)
            EXPECT_EQ(document.find(std::string("<") + c.key + ">"), std::string::npos) << document;
        else
            EXPECT_NE(document.find(element(c.key, c.same)), std::string::npos) << document;
    }
}

TEST(PatchSwitchRows, TextARowCannotReadIsReportedAndTheRowKeepsItsDefault)
{
    struct Case {
        const Subject* subject;
        const char* key;
        const char* text;
    } cases[] = {
        {&kDecimator, "AntiAlias", "Maybe"}, {&kDecimator, "AntiAlias", "1e999"},
        {&kPiano, "BellOn", "Maybe"},        {&kPiano, "BellOn", "Yes"},
        {&kPiano, "BellOn", "nan"},          {&kPiano, "BellOn", ""},
        {&kPiano, "BellOn", "O"},            {&kDecimator, "AntiAlias", "1 On"},
    };
    const std::vector<float> defaults[2] = {render(kDecimator, ""), render(kPiano, "")};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subject->type << " " << element(c.key, c.text));
        DebugCapture capture;
        const std::vector<float> read = render(*c.subject, element(c.key, c.text));
        EXPECT_EQ(read, defaults[c.subject == &kPiano ? 1 : 0]);
        EXPECT_NE(capture.lines.find(std::string("  ignored: ") + c.key + " = " + c.text), std::string::npos)
            << capture.lines;
    }
}

// Hand-written texts and the saved forms they must read as: a number reads as the row
// shows it set as a parameter (0.5 shows On, as the saved step is 1).
const struct {
    const char* text;
    const char* same;
} kSweptTexts[] = {
    {"On", "1"}, {"on", "1"}, {"ON ", "1"}, {"0.6", "1"}, {"0,6", "1"}, {"7", "1"}, {"1e9", "1"},
    {"Off", "0"}, {"off", "0"}, {"0.4", "0"}, {"-3", "0"}, {"0.5", "1"}, {"of", "0"},
};

// Every registered type's On/Off rows, all written at once in one part document: each
// text reads as its saved form does, also where a module's rows answer each other. The
// patch's own On/Off rows (sends, LFOs) read theirs the same.
TEST(PatchSwitchRows, EveryModulesOnOffRowsReadTheirTexts)
{
    n4render::registerModules();
    std::string all = "<N4Patch>";
    int created = 0;
    for (const N4ModuleType& t : N4ModuleRegistry::registeredTypes())
        if (t.factory) {
            all += std::string("<N4Part Type=\"") + t.name + "\"/>";
            ++created;
        }
    all += "</N4Patch>";
    n4render::PatchRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml(all, error)) << error;
    Zel::N4::N4Patch* patch = renderer.patch();
    ASSERT_EQ(patch->getPartCount(), created);

    auto switchRows = [](zqDSP* dsp) {
        std::vector<int> rows;
        for (int i = 0; i < dsp->getParameterCount(true); ++i) {
            const zqParameterInfo* info = dsp->getParameterInfo(i);
            if (info && info->key && dynamic_cast<const zqParameterTypeOnOff*>(info->type))
                rows.push_back(i);
        }
        return rows;
    };
    int types = 0;
    int switches = 0;
    for (int p = 0; p < patch->getPartCount(); ++p) {
        zqDSP* part = patch->getPartObject(p);
        const char* type = patch->getPartRecord(p)->typeName;
        SCOPED_TRACE(type);
        const std::vector<int> rows = switchRows(part);
        if (rows.empty())
            continue;
        ++types;
        switches += static_cast<int>(rows.size());
        auto read = [&](const char* text) {
            std::string xml = std::string("<N4Part Version=\"1.0\" Type=\"") + type + "\">";
            for (int i : rows)
                xml += element(part->getParameterInfo(i)->key, text);
            xml += "</N4Part>";
            EXPECT_TRUE(patch->setPartState(p, xml.c_str(), static_cast<int>(xml.size()), false, false, false));
            std::vector<float> values;
            for (int i : rows)
                values.push_back(part->getParameter(i));
            return values;
        };
        const std::vector<float> one = read("1");
        const std::vector<float> zero = read("0");
        for (const auto& t : kSweptTexts)
            EXPECT_EQ(read(t.text), std::strcmp(t.same, "1") == 0 ? one : zero) << element("Row", t.text);
        // The row shows 0.5 as it reads it.
        for (int i : rows) {
            char shown[kParameterTextSize];
            part->getParameterInfo(i)->type->toString(shown, 0.5f);
            EXPECT_STREQ(shown, "On");
        }
        // An empty row is no value: the rows keep their defaults.
        std::vector<float> defaults;
        for (int i : rows)
            defaults.push_back(part->getParameterInfo(i)->defaultValue);
        EXPECT_EQ(read(""), defaults);
    }
    EXPECT_GT(types, 20);
    EXPECT_GT(switches, 100);

    const std::vector<int> own = switchRows(patch);
    ASSERT_FALSE(own.empty());
    auto readOwn = [&](const char* text) {
        std::string xml = "<N4Patch>";
        for (int i : own)
            xml += element(patch->getParameterInfo(i)->key, text);
        xml += "</N4Patch>";
        n4render::PatchRenderer loaded;
        EXPECT_TRUE(loaded.loadPatchXml(xml, error)) << error;
        std::vector<float> values;
        for (int i : own)
            values.push_back(loaded.patch()->getParameter(i));
        return values;
    };
    EXPECT_EQ(readOwn("Off"), readOwn("0"));
    EXPECT_EQ(readOwn("On"), readOwn("1"));
}

} // namespace
