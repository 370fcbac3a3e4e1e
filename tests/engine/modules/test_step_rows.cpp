// Every registered type's stepped rows (On/Off switches, item lists, counted steps) set
// halfway between two steps (0.5 on a two-step row) and at every step's edges: the text
// the row shows is the text of the step it stands for, and the part plays what it plays
// at that step set exactly (rendered through the engine with the render tool's library),
// so that what a row shows, what a patch saves (the step) and what plays are one step.
#include "engine/core/N4Instance.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "engine/core/N4Patch.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "tests/common/watchdog.h"
#include "tests/engine/modules/every_type_patch.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Zel::N4::N4ModuleRegistry;
using Zel::N4::N4ModuleType;
using Zel::N4::N4Patch;

struct StepType {
    N4ModuleType type;
};
void PrintTo(const StepType& t, std::ostream* os)
{
    *os << t.type.name;
}

std::vector<StepType> steppedTypes()
{
    std::vector<StepType> types;
    for (const N4ModuleType& t : everytype::buildableTypes())
        types.push_back({t});
    return types;
}

using everytype::feedsAudio;
using everytype::patchFor;

// The values of a row with steps that stand between two steps: 0.5, and each step's
// upper edge (halfway to the next step) with the float on either side of it; a row of
// many steps at a spread of its edges. Played: 0.5 and the edges themselves (at most a
// few of a row), where a threshold of a module's own would part from the row's text.
struct EdgeValue {
    float x;
    bool played;
};
std::vector<EdgeValue> edgeValues(int steps)
{
    std::vector<EdgeValue> values = {{0.5f, true}};
    const int most = 12;
    const int stride = steps <= most ? 1 : (steps + most - 1) / most;
    const int playedStride = std::max(1, steps / 3);
    for (int k = 0; k < steps; k += stride) {
        const float edge = static_cast<float>((2.0 * k + 1.0) / (2.0 * steps));
        values.push_back({edge, k % playedStride == 0 || k == steps - 1});
        values.push_back({std::nextafter(edge, 0.0f), false});
        values.push_back({std::nextafter(edge, 1.0f), false});
    }
    return values;
}

constexpr double kRate = 22050.0;
constexpr double kSeconds = 0.4;

// Noise at the input (seeded: each render gets the same), keys for the rest.
const n4render::InputAudio& noise()
{
    static const n4render::InputAudio input = [] {
        n4render::InputAudio in;
        in.channels = 2;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        in.samples.resize(static_cast<std::size_t>(kRate * kSeconds) * 2);
        for (float& s : in.samples)
            s = u(random);
        return in;
    }();
    return input;
}

// Renders the type's patch in an engine of its own (the transport from 0) with one row
// at one value.
std::vector<float> renderWith(const n4render::RenderSettings& settings, const N4ModuleType& t, int row, float value)
{
    n4render::PatchRenderer renderer(settings);
    std::string error;
    if (!renderer.loadPatchXml(patchFor(t), error))
        return {};
    if (row >= 0)
        renderer.patch()->setPartParameterAt(everytype::partIndex(t), static_cast<std::uint32_t>(row), value);
    std::vector<n4render::TimedMidi> keys;
    if (!feedsAudio(t.kind) || t.kind == Zel::N4::MidiDrivenEffect)
        keys = n4render::chordEvents({48, 60, 64, 67}, 100, kSeconds * 0.6);
    n4render::RenderResult out;
    renderer.render(kSeconds, keys, &noise(), out);
    return out.samples;
}

class StepRows : public testing::TestWithParam<StepType> {};

TEST_P(StepRows, EdgesShowAndPlayTheStepTheyStandFor)
{
    const N4ModuleType& t = GetParam().type;
    testcommon::Watchdog watchdog(60.0);
    n4render::RenderSettings settings;
    settings.sampleRate = kRate;
    settings.blockSize = 256;
    n4render::PatchRenderer renderer(settings);
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml(patchFor(t), error)) << error;
    const int index = feedsAudio(t.kind) ? 1 : 0;
    zqDSP* part = renderer.patch()->getPartObject(index);
    ASSERT_NE(part, nullptr);
    const int count = part->getParameterCount(false);
    struct Row {
        int index;
        std::string key;
        const zqParameterType* type;
    };
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        const zqParameterInfo* info = part->getParameterInfo(i);
        if (info && info->key && info->type && info->type->getSteps() > 0)
            rows.push_back({i, info->key, info->type});
    }
    // A part whose sound is not the same twice over at the same rows cannot be compared.
    watchdog.next(std::string(t.name) + " at its defaults");
    const std::vector<float> plain = renderWith(settings, t, -1, 0.0f);
    const bool repeatable = plain == renderWith(settings, t, -1, 0.0f);
    for (const Row& r : rows) {
        const int steps = r.type->getSteps();
        std::map<int, std::vector<float>> atStep;
        for (const EdgeValue& e : edgeValues(steps)) {
            const float x = e.x;
            const int step = r.type->toStep(x);
            const float exact = r.type->fromStep(step);
            char shown[kParameterTextSize];
            char stepText[kParameterTextSize];
            r.type->toString(shown, x);
            r.type->toString(stepText, exact);
            EXPECT_STREQ(shown, stepText) << t.name << " " << r.key << " at " << x;
            EXPECT_EQ(step - r.type->getOffset(), zqParameterType::stepOf(x, steps)) << t.name << " " << r.key;
            if (!repeatable || !e.played || exact == x)
                continue;
            watchdog.next(std::string(t.name) + " " + r.key);
            auto found = atStep.find(step);
            if (found == atStep.end()) {
                std::vector<float> atExact = renderWith(settings, t, r.index, exact);
                // A step that draws noise of its own sounds other each time: not compared.
                if (atExact != renderWith(settings, t, r.index, exact))
                    atExact.clear();
                found = atStep.emplace(step, std::move(atExact)).first;
            }
            if (found->second.empty())
                continue;
            const std::vector<float> played = renderWith(settings, t, r.index, x);
            double most = 0.0;
            for (std::size_t i = 0; i < std::min(played.size(), found->second.size()); ++i)
                most = std::max(most, std::fabs(static_cast<double>(played[i]) - found->second[i]));
            EXPECT_TRUE(played == found->second) << t.name << " " << r.key << " at " << x << " (shows \"" << shown
                                                  << "\", step " << step << "): differs from the step by " << most;
        }
    }
    if (!repeatable)
        std::printf("[ note ] %s: not repeatable, sound not compared\n", t.name);
}

// Renders seconds of a renderer's patch with the transport running from 0.
std::vector<float> play(n4render::PatchRenderer& renderer, double seconds)
{
    n4render::RenderResult out;
    renderer.render(seconds, {}, nullptr, out);
    return out.samples;
}

// The switch rows at 0.5 of the parts that played them by a threshold of their own: the
// row shows the step the patch saves, the part plays what it plays at that step set
// exactly, and its render after a save and a reload is the same sample for sample.
TEST(StepRowsAtHalf, TextSavedTextAndSoundAgreeAcrossAReload)
{
    n4render::registerModules();
    const struct {
        const char* type;
        const char* row;
        const char* shown;
    } cases[] = {
        {"Metronome", "On", "On"},   {"HalfTime", "On", "On"},       {"DeEsser", "Mode", "On"},
        {"Delay", "Sync", "On"},     {"Decimator", "AntiAlias", "On"}, {"Stutter", "Sync", "On"},
        {"VocalHarmonizer", "Sync", "On"},
    };
    n4render::RenderSettings settings;
    settings.sampleRate = kRate;
    settings.blockSize = 256;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<N4ModuleType> types = everytype::buildableTypes();
        const auto found = std::find_if(types.begin(), types.end(),
                                        [&](const N4ModuleType& t) { return std::strcmp(t.name, c.type) == 0; });
        ASSERT_NE(found, types.end());
        const N4ModuleType* type = &*found;
        const int index = feedsAudio(type->kind) ? 1 : 0;
        auto loadAt = [&](n4render::PatchRenderer& r, float value, std::string* saved) {
            std::string error;
            ASSERT_TRUE(r.loadPatchXml(patchFor(*type), error)) << error;
            zqDSP* part = r.patch()->getPartObject(index);
            const int row = part->indexOfParameter(c.row, 0);
            ASSERT_GE(row, 0);
            r.patch()->setPartParameterAt(index, static_cast<std::uint32_t>(row), value);
            char shown[kParameterTextSize];
            part->getParameterInfo(row)->type->toString(shown, part->getParameter(row));
            EXPECT_STREQ(shown, c.shown) << value;
            if (saved) {
                int length = 0;
                const char* text = r.patch()->getState(&length);
                ASSERT_NE(text, nullptr);
                *saved = std::string(text, static_cast<std::size_t>(length));
            }
        };
        auto sound = [&](n4render::PatchRenderer& r) {
            r.settle();
            n4render::RenderResult out;
            std::vector<n4render::TimedMidi> keys;
            if (!feedsAudio(type->kind) || type->kind == Zel::N4::MidiDrivenEffect)
                keys = n4render::chordEvents({48, 60, 64, 67}, 100, 0.6);
            r.render(1.0, keys, &noise(), out);
            return out.samples;
        };
        n4render::PatchRenderer half(settings), exact(settings), reloaded(settings);
        std::string document;
        loadAt(half, 0.5f, &document);
        loadAt(exact, 1.0f, nullptr);
        // The document holds the step the row showed.
        EXPECT_NE(document.find(std::string("<") + c.row + ">1</" + c.row + ">"), std::string::npos) << document;
        std::string error;
        ASSERT_TRUE(reloaded.loadPatchXml(document, error)) << error;
        zqDSP* back = reloaded.patch()->getPartObject(index);
        const int row = back->indexOfParameter(c.row, 0);
        char shown[kParameterTextSize];
        back->getParameterInfo(row)->type->toString(shown, back->getParameter(row));
        EXPECT_STREQ(shown, c.shown);
        const std::vector<float> before = sound(half);
        EXPECT_TRUE(before == sound(exact)) << "plays other than its step";
        EXPECT_TRUE(before == sound(reloaded)) << "plays other after a reload";
        float peak = 0.0f;
        for (const float v : before)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.0f) << "silent: nothing compared";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRegisteredType, StepRows, testing::ValuesIn(steppedTypes()),
                         [](const testing::TestParamInfo<StepType>& i) { return std::string(i.param.type.name); });

} // namespace
