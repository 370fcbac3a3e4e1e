// Every MIDI effect type built from patch XML above the product's instrument and
// rendered through the engine, as the n4-render tool does.
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::string part(const std::string& type, int children)
{
    return "<N4Part Type=\"" + type + "\" Children=\"" + std::to_string(children) + "\"/>";
}

const std::string kSynth = "<N4Part Type=\"TorvixTubeSynth\"/>";

TEST(MidiEffectsRender, EveryTypePlaysAboveAnInstrument)
{
    struct Case { std::string name; std::string parts; bool pedal; } cases[] = {
        {"PolyArp", part("PolyArp", 1) + kSynth, false},
        {"MidiTransformer", part("MidiTransformer", 1) + kSynth, false},
        // A MIDI processor holds the rest of its level: the synth runs under the groove.
        {"BrakkaMasterGroove", "<N4Part Type=\"BrakkaMasterGroove\"/>" + kSynth, false},
        {"BrakkaMasterGroove last", kSynth + part("BrakkaMasterGroove", 0), false},
        {"TuningScales", part("TuningScales", 1) + kSynth, false},
        {"MidiChord", part("MidiChord", 1) + kSynth, false},
        {"Thru", part("Thru", 1) + kSynth, false},
        {"ControllerToNote", part("ControllerToNote", 1) + kSynth, false},
        {"TestArp", part("TestArp", 1) + kSynth, false},
        {"AlternationControl", part("AlternationControl", 1) + kSynth, false},
        {"LegatoIntervalControl", part("LegatoIntervalControl", 1) + kSynth, false},
        {"SympatheticResonance", part("SympatheticResonance", 1) + kSynth, false},
        {"SustainResonance", part("SustainResonance", 1) + kSynth, true},
        {"VocalSynth", part("VocalSynth", 2) + kSynth + kSynth, false},
    };
    for (const Case& c : cases) {
        n4render::PatchRenderer renderer;
        std::string error;
        ASSERT_TRUE(renderer.loadPatchXml("<N4Patch>" + c.parts + "</N4Patch>", error)) << c.name << ": " << error;
        std::vector<n4render::TimedMidi> events;
        if (c.pedal)
            events.push_back({0.0, {0xB0, 64, 127}});
        for (const auto& e : n4render::chordEvents({60, 64, 67}, 100, 1.0))
            events.push_back(e);
        n4render::RenderResult out;
        ASSERT_TRUE(renderer.render(1.5, events, nullptr, out)) << c.name;
        EXPECT_EQ(out.nonFiniteSamples, 0) << c.name;
        EXPECT_GT(out.peak, 0.01f) << c.name;
        EXPECT_LT(out.peak, 8.0f) << c.name;
    }
}

} // namespace
