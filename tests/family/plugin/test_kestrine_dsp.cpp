// The family DSP: patch from the configuration document, preset name and path, the
// state block, the preset-loaded notice and the asynchronous MIDI default.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/N4Patch.h"
#include "family/plugin/CKestrineDSP.h"
#include "framework/IAutomationInterface.h"
#include "framework/N4ObserverChain.h"

namespace {

class Automation : public zelPlugin::IAutomationInterface {
public:
    void beginEdit(std::int32_t) override {}
    void performEdit(std::int32_t, float) override {}
    void endEdit(std::int32_t) override {}
    bool supportsAutomationRequest() override { return false; }
    void programNameChanged(const char* name) override { names.push_back(name); }
    void programListChanged() override {}
    std::vector<std::string> names;
};

class DataWatch : public zqObserver {
public:
    void notify(zqDSP*, int type, int index, float, void*, int) override
    {
        if (type == kDataChanged)
            codes.push_back(index);
    }
    std::vector<int> codes;
};

std::string text(CKestrineDSP& dsp, std::int32_t code, std::int32_t* size)
{
    const char* t = static_cast<const char*>(dsp.getData(code, size));
    return t ? std::string(t) : std::string("<none>");
}

class KestrineDsp : public ::testing::Test {
protected:
    zqStreamInfo info;
    CKestrineDSP dsp{nullptr, &info};
};

TEST_F(KestrineDsp, StartsWithTheDefaultPresetAndOneStateCode)
{
    std::int32_t size = 0;
    EXPECT_EQ(text(dsp, 3000, &size), "Default");
    EXPECT_EQ(size, 8);
    EXPECT_EQ(text(dsp, 3001, &size), "/Default");
    EXPECT_EQ(size, 9);
    EXPECT_EQ(text(dsp, 'prst', &size), "/Default");
    EXPECT_EQ(dsp.getDataCode(0), static_cast<std::int32_t>('prst'));
    EXPECT_EQ(dsp.getDataCode(1), 0);
}

TEST_F(KestrineDsp, PathGivesTheNameAfterTheLastSlash)
{
    struct Case {
        std::vector<char> data;
        const char* path;
        const char* name;
    } cases[] = {
        {{'a', '/', 'b', '/', 'c', 0}, "a/b/c", "c"},
        {{'L', 'e', 'a', 'd', 0}, "Lead", "Lead"},
        {{'/', 'x', '/', 0}, "/x/", ""},
        {{'n', 'o', 'z', 'e', 'r', 'o'}, "nozero", "nozero"}, // no terminator: read no further
        {{'a', 0, 'b', 'c'}, "a", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(dsp.setData(3001, c.data.data(), static_cast<std::int32_t>(c.data.size())));
        std::int32_t size = 0;
        EXPECT_EQ(text(dsp, 3001, &size), c.path);
        EXPECT_EQ(size, static_cast<std::int32_t>(std::strlen(c.path) + 1));
        if (*c.name) {
            EXPECT_EQ(text(dsp, 3000, &size), c.name);
        }
    }
    // a single zero byte makes both absent; the engine then answers (nothing)
    const char zero = 0;
    EXPECT_TRUE(dsp.setData(3001, &zero, 1));
    std::int32_t size = -1;
    EXPECT_EQ(dsp.getData(3001, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(dsp.getData(3000, &size), nullptr);
}

TEST_F(KestrineDsp, StateBlockSetsThePresetAndTellsTheHost)
{
    Automation automation;
    DataWatch watch;
    dsp.ensureObserverChain()->add(&watch);
    const char path[] = "/User/Presets/Bright Lead";
    EXPECT_TRUE(dsp.setData('prst', path, sizeof path));
    EXPECT_TRUE(automation.names.empty()); // no automation interface yet
    dsp.setAutomation(&automation);
    EXPECT_TRUE(dsp.setData('prst', path, sizeof path));
    ASSERT_EQ(automation.names.size(), 1u);
    EXPECT_EQ(automation.names[0], "Bright Lead");
    EXPECT_TRUE(dsp.setData('plfi', nullptr, 0));
    EXPECT_EQ(automation.names.size(), 2u);
    // the name is announced before the path
    ASSERT_GE(watch.codes.size(), 2u);
    EXPECT_EQ(watch.codes[0], 3000);
    EXPECT_EQ(watch.codes[1], 3001);
    dsp.ensureObserverChain()->remove(&watch);
}

TEST_F(KestrineDsp, BuildsThePatchOfTheConfigurationDocument)
{
    const std::string xml = CKestrineDSP::configuredPatchXml();
    // the element's children, attributes in document order, without layout white space
    EXPECT_EQ(xml.find("<N4Patch id=\"patch\"><N4Part Type=\"Arpeggiator\" Children=\"1\" id=\"arp\"/>"), 0u)
        << xml;
    EXPECT_NE(xml.find("TorvixTubeSynth"), std::string::npos);
    EXPECT_EQ(xml.find("ConfigureN4Instance"), std::string::npos);
    EXPECT_NE(dsp.getPatch(), nullptr);
    EXPECT_EQ(dsp.patchCount(), 0); // built, not running: the product installs it
    EXPECT_TRUE(CKestrineDSP::configuredPatchXml(":/no/such/document.xml").empty());
}

TEST_F(KestrineDsp, AsyncMidiIsDroppedAndProcessRendersSilence)
{
    const std::uint8_t note[3] = {0x90, 60, 100};
    EXPECT_TRUE(dsp.pushMidi(note));
    info.setMaxBlockSize(64);
    ASSERT_TRUE(dsp.setStreamInfo(&info));
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    float* out[2] = {l.data(), r.data()};
    std::uint32_t flags = zelPlugin::kProcessClearOutputs;
    dsp.process(out, out, 64, &flags, 0);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(l[i] + r[i], 0.0f);
    EXPECT_EQ(flags & zelPlugin::kProcessClearOutputs, 0u);
    // other codes are the engine's
    EXPECT_TRUE(dsp.setData(16, "Keys", 5));
    std::int32_t size = 0;
    EXPECT_EQ(text(dsp, 16, &size), "Keys");
}

} // namespace
