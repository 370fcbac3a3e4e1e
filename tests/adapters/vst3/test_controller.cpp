// The controller: published parameters, texts both ways, MIDI mapping, program lists and
// the small interfaces of the VST 2 wrapper.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "vst3_fakes.h"

using namespace vst3test;

namespace {

// The cast relies on TChar and char16_t both being 16-bit units; the text must end with a zero.
std::string text(const TChar* t) { return plat::utf16ToUtf8(reinterpret_cast<const char16_t*>(t)); }

// Adds a shortcut to the controller of the processor and controller pair that the base fixture
// creates. The pointer is null until start() runs, and options or another host must be set before
// it. This start() hides the base version, so it calls that one by its full name.
class Controller : public Vst3Fixture {
protected:
    void start()
    {
        Vst3Fixture::start();
        c = inst->controller;
    }

    std::string valueText(ParamID id, ParamValue v)
    {
        // Zeroed so that a call which writes nothing reads as an empty text. The result code is
        // checked separately, since an empty text can also come with kResultOk, as for parameter
        // 2.
        String128 s = {};
        EXPECT_EQ(c->getParamStringByValue(id, v, s), kResultOk);
        return text(s);
    }

    ZelVstController* c = nullptr;
};

} // namespace

TEST_F(Controller, PublishesTheDspRowsAndTheProxies)
{
    start();
    // The 2080 proxies are 16 channels times 130 controllers, published after the DSP's own rows.
    ASSERT_EQ(c->getParameterCount(), TestDsp::kParams + 2080);

    ParameterInfo info{};
    ASSERT_EQ(c->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(text(info.title), "Cutoff Frequency");
    EXPECT_EQ(text(info.shortTitle), "Cut");
    EXPECT_EQ(text(info.units), "%");
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.5);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(info.unitId, 1);

    ASSERT_EQ(c->getParameterInfo(1, info), kResultOk);
    // A step count of 2 means three positions: 0, 0.5 and 1.
    EXPECT_EQ(info.stepCount, 2);
    EXPECT_EQ(text(info.shortTitle), "Mode");
    ASSERT_EQ(c->getParameterInfo(2, info), kResultOk); // a row without a type
    EXPECT_EQ(text(info.units), "dB");
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.0);
    ASSERT_EQ(c->getParameterInfo(3, info), kResultOk);
    EXPECT_EQ(info.flags, 0); // not automatable

    // Index and ID part ways here: the proxies follow the DSP rows by index, but their IDs start
    // at 9999. Proxy 2079 is the last, with ID 12078, and its title is its number.
    ASSERT_EQ(c->getParameterInfo(TestDsp::kParams, info), kResultOk);
    EXPECT_EQ(info.id, 9999u);
    EXPECT_EQ(text(info.title), "0");
    EXPECT_EQ(info.flags, 0x20);
    ASSERT_EQ(c->getParameterInfo(TestDsp::kParams + 2079, info), kResultOk);
    EXPECT_EQ(text(info.title), "2079");
    EXPECT_EQ(info.id, 9999u + 2079u);

    EXPECT_EQ(c->getParameterInfo(-1, info), kResultFalse);
    EXPECT_EQ(c->getParameterInfo(TestDsp::kParams + 2080, info), kResultFalse);

    // The root unit with the program list, and the DSP parameters' unit under it.
    UnitInfo unit{};
    // Parameters name their unit by ID, so the unit 1 seen above must exist, hang under the root
    // and have no program list of its own.
    EXPECT_EQ(c->getUnitCount(), 2);
    ASSERT_EQ(c->getUnitInfo(0, unit), kResultTrue);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(unit.programListId, 1);
    EXPECT_EQ(text(unit.name), "Root");
    ASSERT_EQ(c->getUnitInfo(1, unit), kResultTrue);
    EXPECT_EQ(unit.id, 1);
    EXPECT_EQ(unit.parentUnitId, kRootUnitId);
    EXPECT_EQ(unit.programListId, kNoProgramListId);
    EXPECT_FALSE(text(unit.name).empty());
    EXPECT_EQ(c->getUnitInfo(5, unit), kResultFalse);
}

TEST_F(Controller, MidiMappingOfTheProxies)
{
    start();
    ParamID id = 0;
    ASSERT_EQ(c->getMidiControllerAssignment(0, 2, 129, id), kResultOk);
    // The ID is 9999 + channel * 130 + controller, here 9999 + 260 + 129 = 10388.
    EXPECT_EQ(id, 10388u);
    ASSERT_EQ(c->getMidiControllerAssignment(0, 0, 0, id), kResultOk);
    EXPECT_EQ(id, 9999u);
    // Refused just outside each range: bus 1, controller 130, channel 16 and channel -1.
    EXPECT_EQ(c->getMidiControllerAssignment(1, 0, 7, id), kResultFalse);
    EXPECT_EQ(c->getMidiControllerAssignment(0, 0, 130, id), kResultFalse);
    EXPECT_EQ(c->getMidiControllerAssignment(0, 16, 7, id), kResultFalse);
    EXPECT_EQ(c->getMidiControllerAssignment(0, -1, 7, id), kResultFalse);

    IMidiMapping* mapping = nullptr;
    ASSERT_EQ(c->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&mapping)), kResultOk);
    // queryInterface added a reference, which has to be given back or the controller would outlive
    // the test.
    mapping->release();
}

TEST_F(Controller, ParameterTextsBothWays)
{
    start();
    EXPECT_EQ(valueText(0, 0.5), "50");
    EXPECT_EQ(valueText(1, 0.5), "Mid");
    EXPECT_EQ(valueText(2, 0.5), ""); // no type, no text
    String128 s;
    // As an ID, kParams falls between the DSP rows and the proxies and belongs to neither. The
    // next call shows that a proxy has no text either; both fail, whereas the typeless row 2
    // succeeds with an empty text.
    EXPECT_EQ(c->getParamStringByValue(TestDsp::kParams, 0.5, s), kResultFalse);
    EXPECT_EQ(c->getParamStringByValue(9999, 0.5, s), kResultFalse);

    struct Case {
        ParamID id;
        const char16_t* text;
        tresult result;
        double value;
    };
    // Texts for a parameter with named steps may have leading spaces, any case and just the start
    // of a name: " m" finds Mid, 0.5. Numbers are taken in the displayed unit, so 25 becomes 0.25.
    const Case cases[] = {
        {0, u"25", kResultOk, 0.25},
        {0, u"250", kResultOk, 1.0},   // limited to the range
        {1, u"high", kResultOk, 1.0},
        {1, u" m", kResultOk, 0.5},
        {0, u"abc", kResultFalse, -1}, // does not parse
        {1, u"zzz", kResultFalse, -1},
        {2, u"3", kResultFalse, -1},   // no type to parse with
        {9999, u"3", kResultFalse, -1},
    };
    for (const auto& k : cases) {
        // Starts outside 0..1, so the rows expecting -1 also show that a failed parse leaves the
        // caller's value alone.
        ParamValue v = -1;
        std::u16string t = k.text;
        EXPECT_EQ(c->getParamValueByString(k.id, reinterpret_cast<TChar*>(t.data()), v), k.result)
            << plat::utf16ToUtf8(k.text);
        EXPECT_NEAR(v, k.value, 1e-6) << plat::utf16ToUtf8(k.text);
    }
}

TEST_F(Controller, ValuesGoToTheDspAndTheEditor)
{
    options().withEditor = true;
    start();
    ASSERT_EQ(c->setParamNormalized(0, 0.3), kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.3f);
    ASSERT_EQ(plugin->editor->notices.size(), 1u);
    EXPECT_EQ(plugin->editor->notices[0].first, 0);
    // Sets the DSP behind the controller's back: the controller must read the value from there and
    // not from a copy of its own.
    plugin->dsp->setParameter(1, 0.5f);
    EXPECT_DOUBLE_EQ(c->getParamNormalized(1), 0.5);

    // An ID that is neither a DSP row nor a proxy is refused on writing and reads as 0.
    EXPECT_EQ(c->setParamNormalized(70, 0.5), kResultFalse);
    EXPECT_DOUBLE_EQ(c->getParamNormalized(70), 0.0);
    EXPECT_EQ(c->setParamNormalized(9999 + 5, 0.5), kResultOk);
    EXPECT_DOUBLE_EQ(c->getParamNormalized(9999 + 5), 0.5);
    EXPECT_TRUE(c->hasEditor());
    EXPECT_EQ(c->createView("editor"), nullptr); // no view code registered
    EXPECT_EQ(c->createView("other"), nullptr);
}

TEST_F(Controller, HostValuesOutsideTheUnitRangeAreLimitedAndNaNIsRefused)
{
    start();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        ParamID id;
        double value;
        tresult result;
        // The rows run in order on one controller, so each NaN row expects what the row before it
        // left: 0 for the parameter after -2.0, and 1 for the proxy after 4.0.
        double reads; // getParamNormalized afterwards
    } cases[] = {
        {0, 1.75, kResultOk, 1.0},
        {0, -2.0, kResultOk, 0.0},
        {0, nan, kResultFalse, 0.0},        // refused: the DSP keeps 0
        {9999 + 3, 4.0, kResultOk, 1.0},    // a proxy
        {9999 + 3, nan, kResultFalse, 1.0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c->setParamNormalized(k.id, k.value), k.result) << k.id << " " << k.value;
        EXPECT_DOUBLE_EQ(c->getParamNormalized(k.id), k.reads) << k.id << " " << k.value;
    }
    // What the DSP holds reaches the host inside 0..1.
    plugin->dsp->setParameter(1, 3.f);
    EXPECT_DOUBLE_EQ(c->getParamNormalized(1), 1.0);
    // NaN compares false with both limits and could slip through a plain range check, so reading
    // needs an answer for it too, which is 0.
    plugin->dsp->setParameter(1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_DOUBLE_EQ(c->getParamNormalized(1), 0.0);
}

TEST_F(Controller, SecondInitializeChangesNothing)
{
    start();
    // Gives the second initialize another processor it could link to; the controller must stay
    // with its first plug-in object.
    ZelVstProcess* other = new ZelVstProcess;
    ASSERT_EQ(other->initialize(host), kResultOk);
    EXPECT_EQ(c->initialize(host), kResultFalse);
    EXPECT_EQ(c->getPluginObject(), plugin);
    EXPECT_EQ(c->getParameterCount(), TestDsp::kParams + 2080);
    other->terminate();
    other->release();
}

TEST_F(Controller, WithoutAProcessorThereIsNothingToLinkTo)
{
    // start() is not called, so no processor exists. A controller whose initialize failed must
    // still take terminate and release.
    auto* lonely = new ZelVstController;
    EXPECT_EQ(lonely->initialize(host), kResultFalse);
    EXPECT_EQ(lonely->getParameterCount(), 0);
    lonely->terminate();
    lonely->release();
}

TEST_F(Controller, FallbackProgramListUnderAVst3Host)
{
    options().withPrograms = true;
    start();
    EXPECT_EQ(c->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(c->getProgramListInfo(0, list), kResultTrue);
    EXPECT_EQ(list.id, 1);
    EXPECT_EQ(list.programCount, 1);
    String128 name = {};
    ASSERT_EQ(c->getProgramName(1, 0, name), kResultTrue);
    EXPECT_EQ(text(name), "default");

    // The one fallback entry is renamed in place; the list does not grow.
    inst->processor->programNameChanged("Warm Pad");
    ASSERT_EQ(c->getProgramName(1, 0, name), kResultTrue);
    EXPECT_EQ(text(name), "Warm Pad");
    EXPECT_FALSE(c->setProgram(1)); // only for the maker's own hosts
}

TEST_F(Controller, SiblingHostsGetThePluginsProgramList)
{
    options().withPrograms = true;
    // Must be replaced before start(), because the controller chooses between the two kinds of
    // program list by its host.
    host = owned(new TestHost(0));
    start();
    // Lives on the stack while the controller holds a pointer to it, so it is taken off again at
    // the end of the test.
    TestHandler handler;
    c->setComponentHandler(&handler);
    String128 name = {};
    ASSERT_EQ(c->getProgramName(1, 2, name), kResultTrue);
    EXPECT_EQ(text(name), "Lead");
    EXPECT_EQ(plugin->programs->lengthsAsked.back(), 2056u);

    options().programNames = {"One", "Two"};
    // The new names count once the plug-in announces them; the controller then rebuilds its list
    // and asks the host to read the titles again.
    inst->processor->programListChanged();
    ProgramListInfo list{};
    c->getProgramListInfo(0, list);
    EXPECT_EQ(list.programCount, 2);
    ASSERT_FALSE(handler.calls.empty());
    EXPECT_EQ(handler.calls.back().what, "restart");
    EXPECT_EQ(static_cast<int32>(handler.calls.back().value), kParamTitlesChanged);

    EXPECT_TRUE(c->setProgram(1));
    EXPECT_EQ(plugin->programs->current, 1);

    char buffer[64] = {};
    EXPECT_TRUE(c->getProgramName(1, buffer, sizeof(buffer), false, false));
    EXPECT_STREQ(buffer, "Two");
    EXPECT_EQ(plugin->programs->lengthsAsked.back(), 24u);
    // The last argument chooses the alternative name instead of the normal one. A buffer length of
    // 0 is refused, since not even the terminator would fit.
    EXPECT_TRUE(c->getProgramName(0, buffer, sizeof(buffer), false, true));
    EXPECT_STREQ(buffer, "alt");
    EXPECT_FALSE(c->getProgramName(0, buffer, 0, false, false));
    c->setComponentHandler(nullptr);
}

TEST_F(Controller, SmallInterfacesOfTheVst2Wrapper)
{
    start();
    EXPECT_TRUE(c->postInit());
    EXPECT_TRUE(c->getParameterProperties(0, nullptr)); // nothing offers properties
    EXPECT_FALSE(c->hasEditor());
    for (const FUID* iid : {&IVstParameterProperties::iid, &IVstProgramChange::iid, &IVstPostInit::iid,
                            &IVstGetProgramName::iid, &IZelVstHasEditor::iid}) {
        void* face = nullptr;
        ASSERT_EQ(c->queryInterface(*iid, &face), kResultOk);
        EXPECT_NE(face, nullptr);
        // Each face belongs to the same object and shares its count, so the reference
        // queryInterface added can be released through the controller.
        c->release();
    }
}

TEST(ZelVstParameterText, DecibelsBothWays)
{
    ParameterInfo info{};
    ZelVstParameter p(info, 1.f);
    String128 s = {};
    // 20 * log10(0.5) is -6.02 dB. The next value, 0.00001, would be -100 dB and is already shown
    // as minus infinity.
    p.toString(0.5, s);
    EXPECT_EQ(text(s), "-6.02");
    p.toString(0.00001, s);
    EXPECT_EQ(text(s), "-oo");
    ParamValue v = 0;
    std::u16string six = u"6";
    // Read as -6 dB: 10 to the power of -6 / 20 is 0.50119.
    ASSERT_TRUE(p.fromString(reinterpret_cast<TChar*>(six.data()), v));
    EXPECT_NEAR(v, 0.50119, 1e-4); // a positive number counts as attenuation
    std::u16string junk = u"loud";
    EXPECT_FALSE(p.fromString(reinterpret_cast<TChar*>(junk.data()), v));
}
