// Every type of the surround, utility and content effects as the engine's registry
// builds it from patch XML: its kind, its parameter count and the rows a saved patch
// and an editor rely on (key, name, default, flags and the text shown at the default).
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zel::N4;

namespace {

struct Row {
    int index;
    const char* key;
    const char* name;
    float defaultValue;
    const char* text; // value text at the default, unit apart
    int flags;
};

struct TypeCase {
    const char* type;
    int kind;
    int parameters;
    std::vector<Row> rows;
};

TEST(SurroundAndContentTypes, RegistryKindsAndParameterRows)
{
    const TypeCase cases[] = {
        {"SurroundPan", 4, 12,
         {{0, "LRCmix", "LRC Mix", 1.0f, "100", 0},
          {3, "FrontRearDivergence", "Front-Rear Divergence", 1.0f, "100", 0},
          {6, "RearOrder", "Rear Channel Order", 0.0f, "LR", 0},
          {7, "LFELevel", "LFE Level", 0.0f, "-Inf", 0},
          {8, "Rotate", "Rotate", 0.5f, "0", 0},
          {9, "Auto", "Auto", 0.0f, "Off", 0},
          {11, "Rate", "Rate", 0.5f, "1.00", 0}}},
        {"StereoSurroundPan", 4, 11,
         {{0, "InputWidth", "Input Width", 0.5f, "50", 0},
          {1, "LeftRight", "Left to Right Position", 0.5f, "0", 0},
          {2, "FrontRear", "Front to Rear Position", 0.5f, "0", 0},
          {4, "Divergence", "Divergence", 1.0f, "100", 0},
          {10, "Rate", "Rate", 0.5f, "1.00", 0}}},
        {"SurroundDownmix", 4, 12,
         {{2, "WidthLR", "Front Width", 0.5f, "100", 0},
          {6, "DownmixLsRs", "Rear Downmix", 1.0f, "On", 0},
          {7, "LevelC", "Center Level", 0.708f, "-6.0", 0},
          {8, "DownmixC", "Center Downmix ", 1.0f, "On", 0},
          {9, "LevelLFE", "LFE Level", 0.316f, "-20.0", 0},
          {11, "Output", "Output", 0.5f, "0.0", 0}}},
        {"ChannelRouter", 4, 6,
         {{0, "OutL", "Left", 0.1666667f, "Left", 0},
          {2, "OutLs", "Left Surround", 0.5f, "Ls", 0},
          {4, "OutC", "Center", 0.8333333f, "Center", 0},
          {5, "OutLFE", "LFE", 1.0f, "LFE", 0}}},
        {"StereoPanTrim", 4, 8,
         {{0, "LevelL", "Left Level", 0.5f, "0.0", 0},
          {3, "PhaseLR", "L>R Phase", 0.0f, "+", 0},
          {5, "PanR", "Right Pan", 1.0f, "100", 0},
          {7, "PhaseRR", "R>R Phase", 0.0f, "+", 0}}},
        {"AudioRecorder", 4, 4,
         {{0, "Bars", "Bars", 0.5f, "2 Bars", 3},
          {1, "Mode", "Mode", 0.0f, "Record", 3},
          {2, "CompensateVolume", "internal use only!", 0.5f, "0.0", 3},
          {3, "OverviewScrollMode", "Scroll Mode", 0.0f, "Per Bar", 3}}},
        {"ConvolutionRotavox", 4, 1, {{0, "Speed", "Speed", 0.5f, "50", 0}}},
        {"Harmonizer", 3, 6,
         {{0, "Thru", "Thru", 0.0f, "-Inf", 0},
          {1, "Mode", "Mode", 0.0f, "Relative", 0},
          {2, "Poly", "Polyphonic", 0.0f, "Off", 0},
          {3, "Formant", "Formant", 0.5f, "0.00", 0},
          {4, "KeyFormant", "Key>Formant", 1.0f, "100", 0},
          {5, "Test", "Test", 0.0f, "0", 0}}},
        {"TuningReference", 2, 4,
         {{0, "Reference", "Reference", 0.5f, "440", 0},
          {1, "Note", "Note", 0.5433f, nullptr, 0},
          {2, "Level", "Level", 0.5f, "-12.0", 0},
          {3, "On", "Tone", 0.0f, "Off", 0}}},
        {"AudioInput", 4, 1, {{0, "Level", "Level", 0.5f, "0.0", 0}}},
        {"SurroundTester", 4, 0, {}},
        {"Oscilloscope", 4, 0, {}},
    };
    for (const auto& k : cases) {
        n4render::PatchRenderer r;
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(std::string("<N4Patch><N4Part Type=\"") + k.type + "\"/></N4Patch>", error))
            << k.type << ": " << error;
        EXPECT_EQ(N4ModuleRegistry::kindOf(k.type), k.kind) << k.type;
        zqDSP* part = r.patch()->getPartObject(0);
        ASSERT_NE(part, nullptr) << k.type;
        EXPECT_EQ(part->getPublishedCount(), k.parameters) << k.type;
        EXPECT_EQ(part->getTotalCount(), k.parameters) << k.type;
        for (const auto& row : k.rows) {
            const zqParameterInfo* info = part->getParameterInfo(row.index);
            ASSERT_NE(info, nullptr) << k.type << " " << row.index;
            EXPECT_EQ(info->index, row.index) << k.type;
            EXPECT_STREQ(info->key, row.key) << k.type;
            EXPECT_STREQ(info->displayName, row.name) << k.type << " " << row.key;
            EXPECT_FLOAT_EQ(info->defaultValue, row.defaultValue) << k.type << " " << row.key;
            EXPECT_FLOAT_EQ(part->getParameter(row.index), row.defaultValue) << k.type << " " << row.key;
            EXPECT_EQ(info->flags, row.flags) << k.type << " " << row.key;
            if (row.text && info->type) {
                char text[kParameterTextSize] = {};
                info->type->toString(text, row.defaultValue);
                EXPECT_STREQ(text, row.text) << k.type << " " << row.key;
            }
        }
    }
}

} // namespace
