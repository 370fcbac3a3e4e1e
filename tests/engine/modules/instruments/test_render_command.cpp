// Every instrument of the family plays notes through the n4-render command (the sampler
// with a sample file the test writes), and keeps its output finite under values outside
// 0..1 and odd blocks.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/N4ModuleRegistry.h"
#include "instrument_render.h"
#include "sample_files.h"
#include "tools/WavFile.h"

// Each type goes the whole way through files: a patch is written, the command renders it to a WAV
// file, and that file is read back and measured.
TEST(InstrumentRenderCommand, EveryTypePlaysNotes)
{
    insttest::SampleFolder folder;
    const std::string sample = folder.sine("tone.wav", 440.0, 2.0, 48000, true);
    struct Case { const char* type; std::string children; };
    const Case cases[] = {
        {"Sampler", "<Content>" + sample + "</Content>"},
        {"SuperAnalog", ""},
        {"AnaloguePoly", ""},
        {"VintageBassline", ""},
        {"BasslineMKII", ""},
        {"ElectricPianoModel", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string patch = folder.file(std::string(c.type) + ".xml");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the patch before runCommand opens it. A named stream would need an explicit close here.
        std::ofstream(patch) << "<N4Patch><N4Part Type=\"" << c.type << "\">" << c.children << "</N4Part></N4Patch>";
        n4render::CommandOptions o;
        o.patch = patch;
        o.notes = {48, 60, 67};
        o.seconds = 1.0;
        o.hold = 0.6;
        o.out = folder.file(std::string(c.type) + ".wav");
        // Float samples can carry NaN and peaks above 1.0, so the checks below see what the
        // instrument produced.
        o.floatOutput = true;
        std::ostringstream out, err;
        ASSERT_EQ(n4render::runCommand(o, out, err), n4render::kCommandOk) << err.str();
        EXPECT_EQ(Zel::N4::N4ModuleRegistry::kindOf(c.type), 2); // an instrument
        torvix::host::WavData result;
        std::string error;
        ASSERT_TRUE(torvix::host::readWavFile(o.out, result, error)) << error;
        float peak = 0.0f;
        for (float v : result.samples) {
            // This check has to come before the peak: std::max(peak, NaN) returns peak, so a NaN
            // would otherwise go unnoticed.
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        // The lower bound proves that the notes sounded; the upper one leaves room for three notes
        // summing past full scale.
        EXPECT_GT(peak, 0.01f);
        EXPECT_LT(peak, 4.0f);
    }
}

TEST(InstrumentHostileInput, OutOfRangeValuesAndOddBlocks)
{
    // One player takes all five values in this order, so each pass starts from the state the
    // previous one left, beginning with NaN.
    const float odd[] = {std::nanf(""), -3.0f, 7.0f, 1.0f, 0.0f};
    for (const char* type : {"Sampler", "SuperAnalog", "AnaloguePoly", "VintageBassline", "BasslineMKII",
                             "ElectricPianoModel", "AudioInputSynth"}) {
        SCOPED_TRACE(type);
        insttest::Player player(44100.0, 256);
        ASSERT_TRUE(player.load(type));
        zqDSP* d = player.renderer().patch()->getPartObject(0);
        ASSERT_NE(d, nullptr);
        const int n = d->getParameterCount(true);
        for (float v : odd) {
            for (int i = 0; i < n; ++i)
                d->setParameter(i, v);
            // With odd values set, the test only needs the rendering to return; samples are judged
            // after the defaults are back.
            insttest::Stereo out = player.play({0, 60, 127}, 0.05, 0.1, 127);
            (void)out;
        }
        // Back to every default: the sound is finite again.
        for (int i = 0; i < n; ++i)
            d->setParameter(i, d->getParameterInfo(i)->defaultValue);
        // Three seconds pass before the checked note, giving the earlier notes time to die away. A
        // NaN still held in the instrument's state could show up in that note.
        player.render(3.0);
        insttest::Stereo out = player.play({60}, 0.2, 0.3);
        for (float v : out.left)
            ASSERT_TRUE(std::isfinite(v));
        // Starting from 5 shows that getData itself writes the 0 for an unknown id.
        std::int32_t size = 5;
        EXPECT_EQ(d->getData('zzzz', &size), nullptr);
        EXPECT_EQ(size, 0);
        // Indexes below and beyond the table must be harmless; there is no value to compare, so
        // returning is the test.
        d->setParameter(-1, 0.5f);
        d->setParameter(n + 5, 0.5f);
    }
}

TEST(InstrumentPatchState, SavedPatchLoadsBackTheSame)
{
    insttest::SampleFolder folder;
    const std::string sample = folder.sine("tone.wav", 440.0, 0.5, 48000);
    // The values are binary fractions, such as 0.375 = 3/8, so a float holds them exactly and a
    // mismatch comes from saving or loading.
    struct Case { const char* type; std::string children; int row; float value; };
    const Case cases[] = {
        {"Sampler", "<Content>" + sample + "</Content>", 1, 0.25f},
        {"SuperAnalog", "", 2, 0.75f},
        {"AnaloguePoly", "", 30, 0.375f},
        {"VintageBassline", "", 3, 0.25f},
        {"BasslineMKII", "", 5, 0.625f},
        {"ElectricPianoModel", "", 7, 0.875f},
        {"AudioInputSynth", "", 4, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        insttest::Player first;
        ASSERT_TRUE(first.load(c.type, c.children));
        zqDSP* a = first.renderer().patch()->getPartObject(0);
        a->setParameter(c.row, c.value);
        int length = 0;
        const char* text = first.renderer().patch()->getState(&length);
        ASSERT_NE(text, nullptr);
        // The copy takes the reported length and no longer depends on the first patch's buffer.
        const std::string saved(text, static_cast<std::size_t>(length));
        // Only the sampler case has children, so it alone must keep its file path, unchanged, in
        // the saved text.
        if (!c.children.empty()) {
            EXPECT_NE(saved.find(sample), std::string::npos) << saved;
        }
        insttest::Player second;
        std::string error;
        ASSERT_TRUE(second.renderer().loadPatchXml(saved, error)) << error;
        zqDSP* b = second.renderer().patch()->getPartObject(0);
        ASSERT_NE(b, nullptr);
        EXPECT_FLOAT_EQ(b->getParameter(c.row), c.value);
        // Comparing every row also catches a value that was restored to the wrong index.
        for (int i = 0; i < a->getParameterCount(true); ++i)
            EXPECT_NEAR(b->getParameter(i), a->getParameter(i), 1e-6f) << i;
        std::int32_t size = 0;
        const void* content = b->getData(195, &size);
        if (!c.children.empty()) {
            ASSERT_NE(content, nullptr);
            // The string is built from the pointer alone, so the content must end with a zero
            // byte.
            EXPECT_EQ(std::string(static_cast<const char*>(content)), sample);
        }
    }
}
