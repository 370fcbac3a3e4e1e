// Conformance of the built bundle with what the VST 3 validator and common hosts check
// before any audio runs: the factory's class information, the buses, the controller's
// parameters, units, program lists and MIDI mapping, and the editor view.
#include "conformance_host.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

using namespace conformance;

// Reduces UTF-16 text to a std::string so that wide names can be compared with char names and
// tested for emptiness. A unit of 0x80 or above becomes one '?', so a character stored as a
// surrogate pair gives two. A null pointer gives an empty string.
std::string utf8(const char16* text)
{
    std::string s;
    for (; text && *text; ++text)
        s += *text < 0x80 ? static_cast<char>(*text) : '?';
    return s;
}

using Conformance = PlugFixture;

// --- factory -----------------------------------------------------------------------

TEST_F(Conformance, FactoryAnnouncesConsistentClassInformation)
{
    PFactoryInfo fi{};
    ASSERT_EQ(factory()->getFactoryInfo(&fi), kResultOk);
    EXPECT_GT(std::strlen(fi.vendor), 0u);

    // Both newer factory interfaces are required, because the loop below reads each class through
    // all three kinds of record and compares them.
    auto factory2 = queryOf<IPluginFactory2>(factory());
    auto factory3 = queryOf<IPluginFactory3>(factory());
    ASSERT_TRUE(factory2);
    ASSERT_TRUE(factory3);
    const int32 count = factory()->countClasses();
    ASSERT_GE(count, 2);
    std::set<std::string> ids;
    for (int32 i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // The records are zeroed anew for each class, so a field the factory leaves unwritten
        // reads as empty and not as the value of the class before.
        PClassInfo info{};
        PClassInfo2 info2{};
        PClassInfoW infoW{};
        ASSERT_EQ(factory()->getClassInfo(i, &info), kResultOk);
        ASSERT_EQ(factory2->getClassInfo2(i, &info2), kResultOk);
        ASSERT_EQ(factory3->getClassInfoUnicode(i, &infoW), kResultOk);
        // A class id is 16 raw bytes that may include zeros, so the key is built from a pointer
        // range and not as a C string. insert answers false in second when the id was already
        // there.
        EXPECT_TRUE(ids.insert(std::string(info.cid, info.cid + 16)).second) << "class id used twice";
        EXPECT_GT(std::strlen(info.name), 0u);
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ(std::memcmp(info.cid, info2.cid, 16), 0);
        EXPECT_EQ(std::memcmp(info.cid, infoW.cid, 16), 0);
        EXPECT_STREQ(info.name, info2.name);
        // This comparison suits ASCII names: anything else in the wide name has become '?' and
        // would no longer equal the bytes of the char name.
        EXPECT_EQ(utf8(infoW.name), info.name);
        EXPECT_STREQ(info.category, info2.category);
        // The validator reads the SDK version as "VST 3.<minor>..." to decide which
        // interfaces are mandatory.
        int major = 0;
        int minor = 0;
        // sscanf answers the number of fields it converted: "VST 3.7.1" gives 2 with major 3 and
        // minor 7, while "VST 3" gives 1 and fails.
        EXPECT_EQ(std::sscanf(info2.sdkVersion, "VST %d.%d", &major, &minor), 2) << info2.sdkVersion;
        EXPECT_EQ(major, 3);
        EXPECT_GT(std::strlen(info2.version), 0u);
        const bool known = std::strcmp(info.category, kVstAudioEffectClass) == 0 ||
                           std::strcmp(info.category, kVstComponentControllerClass) == 0;
        EXPECT_TRUE(known) << info.category;
    }

    // Out of range and unknown ids are refused without an object.
    PClassInfo info{};
    // Valid indices end at count - 1, so count is the first one that must be refused.
    EXPECT_NE(factory()->getClassInfo(count, &info), kResultOk);
    EXPECT_NE(factory()->getClassInfo(-1, &info), kResultOk);
    TUID unknown = {1, 2, 3};
    // The pointer starts as a non-null dummy that is not dereferenced. Only so can the check below
    // show that a refused createInstance writes null itself.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_NE(factory()->createInstance(unknown, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

// A host finds the controller by asking the component for a class id and looking it up in the same
// factory, so the id must lead to a class there, and to one of the controller category.
TEST_F(Conformance, ProcessorNamesTheControllerClassOfTheFactory)
{
    TUID controllerId = {};
    ASSERT_EQ(plug->component->getControllerClassId(controllerId), kResultOk);
    bool found = false;
    PClassInfo info{};
    // An id match alone is not enough: found takes the result of the category comparison, so an id
    // that belongs to a class of another category leaves it false.
    for (int32 i = 0; i < factory()->countClasses(); ++i)
        if (factory()->getClassInfo(i, &info) == kResultOk && std::memcmp(info.cid, controllerId, 16) == 0)
            found = std::strcmp(info.category, kVstComponentControllerClass) == 0;
    EXPECT_TRUE(found);
    // Separate classes: the processor is no controller.
    EXPECT_FALSE(queryOf<IEditController>(plug->component));
    // Since SDK 3.7 the validator requires the context requirements interface.
    EXPECT_TRUE(queryOf<IProcessContextRequirements>(plug->component));
}

// --- buses -------------------------------------------------------------------------

TEST_F(Conformance, BusesAreNamedConsistentAndActivatable)
{
    int32 total = 0;
    for (MediaType type : {MediaType(kAudio), MediaType(kEvent)})
        for (BusDirection dir : {BusDirection(kInput), BusDirection(kOutput)}) {
            const int32 count = plug->component->getBusCount(type, dir);
            total += count;
            for (int32 b = 0; b < count; ++b) {
                SCOPED_TRACE(testing::Message() << "type " << type << " dir " << dir << " bus " << b);
                BusInfo first{};
                // A failure here ends the test, since the checks that follow would otherwise
                // compare a record that was not filled.
                ASSERT_EQ(plug->component->getBusInfo(type, dir, b, first), kResultTrue);
                EXPECT_FALSE(utf8(first.name).empty());
                for (int k = 0; k < 5; ++k) {
                    // Both records start zeroed, so the byte comparison can include the part of
                    // the name array behind its terminator without meeting stack leftovers.
                    BusInfo again{};
                    plug->component->getBusInfo(type, dir, b, again);
                    EXPECT_EQ(std::memcmp(&first, &again, sizeof(BusInfo)), 0);
                }
                if (type == kAudio) {
                    SpeakerArrangement arr = 0;
                    ASSERT_EQ(plug->processor->getBusArrangement(dir, b, arr), kResultTrue);
                    EXPECT_EQ(SpeakerArr::getChannelCount(arr), first.channelCount);
                }
                // The bus is switched away from its default state and then back. A bus that is on
                // by default gets false, then true, and so ends as it began.
                const bool on = (first.flags & BusInfo::kDefaultActive) != 0;
                EXPECT_EQ(plug->component->activateBus(type, dir, b, !on), kResultOk);
                EXPECT_EQ(plug->component->activateBus(type, dir, b, on), kResultOk);
            }
            // Invalid indices leave the caller's record untouched.
            for (int32 bad : {-1, count, count + 7, 0x7FFFFFFF}) {
                BusInfo zero{};
                BusInfo probe{};
                EXPECT_NE(plug->component->getBusInfo(type, dir, bad, probe), kResultOk);
                EXPECT_EQ(std::memcmp(&zero, &probe, sizeof(BusInfo)), 0);
                EXPECT_NE(plug->component->activateBus(type, dir, bad, true), kResultOk);
            }
        }
    EXPECT_GT(total, 0);
    EXPECT_GE(plug->component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(plug->component->getBusCount(kEvent, kInput), 1);
}

// Offered arrangements: each bus either takes what was offered (kResultTrue) or the
// offer is refused; either way every bus's arrangement matches its bus information,
// and a refused offer changes nothing.
TEST_F(Conformance, BusArrangementOffersKeepArrangementAndInformationInStep)
{
    const int32 ins = plug->component->getBusCount(kAudio, kInput);
    const int32 outs = plug->component->getBusCount(kAudio, kOutput);
    struct Offer
    {
        SpeakerArrangement in;
        SpeakerArrangement out;
        // False leaves the answer open and does not demand a refusal. Mono may be taken, but a 5.1
        // output offer can pass only by being refused, as its 6 channels exceed the limit of two
        // checked below.
        bool mustAccept;
    };
    // Order matters: the closing stereo offer repeats the first one, to show that stereo is still
    // accepted after the offers in between, whether those were taken or refused.
    const Offer offers[] = {
        {SpeakerArr::kStereo, SpeakerArr::kStereo, true},
        {SpeakerArr::kMono, SpeakerArr::kMono, false},
        {SpeakerArr::k51, SpeakerArr::k51, false},
        {SpeakerArr::kStereo, SpeakerArr::k71Cine, false},
        {SpeakerArr::k30Cine, SpeakerArr::kStereo, false},
        {SpeakerArr::kStereo, SpeakerArr::kStereo, true},
    };
    for (const Offer& o : offers) {
        SCOPED_TRACE(testing::Message() << "in " << o.in << " out " << o.out);
        // Each bus of a direction gets the same arrangement, one entry per bus. With no input
        // buses the vector is empty and the count passed along is 0.
        std::vector<SpeakerArrangement> inArr(static_cast<std::size_t>(ins), o.in);
        std::vector<SpeakerArrangement> outArr(static_cast<std::size_t>(outs), o.out);
        // Index 0 holds the inputs and index 1 the outputs. The snapshot is taken anew before each
        // offer, because an earlier accepted offer may have changed the arrangements.
        std::vector<SpeakerArrangement> before[2];
        for (int dir = 0; dir < 2; ++dir)
            for (int32 b = 0; b < (dir ? outs : ins); ++b) {
                SpeakerArrangement a = 0;
                plug->processor->getBusArrangement(dir ? kOutput : kInput, b, a);
                before[dir].push_back(a);
            }
        const tresult r = plug->processor->setBusArrangements(inArr.data(), ins, outArr.data(), outs);
        if (o.mustAccept) {
            EXPECT_EQ(r, kResultTrue);
        }
        for (int dir = 0; dir < 2; ++dir)
            for (int32 b = 0; b < (dir ? outs : ins); ++b) {
                SpeakerArrangement a = 0;
                BusInfo info{};
                ASSERT_EQ(plug->processor->getBusArrangement(dir ? kOutput : kInput, b, a), kResultTrue);
                ASSERT_EQ(plug->component->getBusInfo(kAudio, dir ? kOutput : kInput, b, info), kResultTrue);
                EXPECT_EQ(SpeakerArr::getChannelCount(a), info.channelCount);
                // Acceptance is all or nothing. With kResultTrue each bus must have exactly what
                // was offered; with another result each must still match the snapshot, so a
                // plug-in may not keep the acceptable half of a refused offer.
                if (r == kResultTrue) {
                    EXPECT_EQ(a, dir ? outArr[static_cast<std::size_t>(b)] : inArr[static_cast<std::size_t>(b)]);
                } else {
                    EXPECT_EQ(a, before[dir][static_cast<std::size_t>(b)]);
                }
                // The DSP writes two channels per output: a bus that took more would
                // hand the host channels nobody writes.
                if (dir == 1) {
                    EXPECT_LE(info.channelCount, 2);
                }
            }
    }
    // Wrong bus counts are refused.
    SpeakerArrangement stereo[4] = {SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo};
    // One input too many, then no outputs at all. The array has four entries, so ins + 1 stays
    // inside it for up to three input buses.
    EXPECT_NE(plug->processor->setBusArrangements(stereo, ins + 1, stereo, outs), kResultTrue);
    EXPECT_NE(plug->processor->setBusArrangements(stereo, ins, stereo, 0), kResultTrue);
}

// --- controller --------------------------------------------------------------------

TEST_F(Conformance, ParametersPassTheValidatorsScan)
{
    IEditController* c = plug->controller;
    auto units = queryOf<IUnitInfo>(c);
    // The root unit is entered beforehand, so parameters may name it even if the controller offers
    // no unit information.
    std::set<int32> unitIds = {kRootUnitId};
    if (units)
        for (int32 u = 0; u < units->getUnitCount(); ++u) {
            UnitInfo ui{};
            ASSERT_EQ(units->getUnitInfo(u, ui), kResultTrue);
            unitIds.insert(ui.id);
        }

    const int32 count = c->getParameterCount();
    ASSERT_GT(count, 0);
    // Maps each id to the index where it first appeared. emplace keeps the first entry on a
    // duplicate, which lets the failure message name the earlier index.
    std::map<int32, int32> ids;
    int bypasses = 0;
    for (int32 i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ParameterInfo info{};
        ASSERT_EQ(c->getParameterInfo(i, info), kResultOk);
        // ParamID is unsigned, so an id of 0x80000000 or more turns negative in this cast and
        // fails the next check. Ids must fit into 31 bits.
        const auto id = static_cast<int32>(info.id);
        EXPECT_GE(id, 0);
        EXPECT_TRUE(ids.emplace(id, i).second) << "id " << id << " also at index " << ids[id];
        EXPECT_GE(info.stepCount, 0);
        EXPECT_FALSE(utf8(info.title).empty()) << "id " << id;
        EXPECT_GE(info.defaultNormalizedValue, 0.0) << "id " << id;
        EXPECT_LE(info.defaultNormalizedValue, 1.0) << "id " << id;
        EXPECT_GE(info.unitId, -1);
        EXPECT_TRUE(unitIds.count(info.unitId)) << "id " << id << " names unit " << info.unitId
                                                << ", which the unit information does not define";
        const bool automate = info.flags & ParameterInfo::kCanAutomate;
        const bool readOnly = info.flags & ParameterInfo::kIsReadOnly;
        // A parameter the host may not write cannot be automated either.
        EXPECT_FALSE(automate && readOnly);
        EXPECT_FALSE((info.flags & ParameterInfo::kIsProgramChange) && readOnly);
        if (info.flags & ParameterInfo::kIsBypass) {
            ++bypasses;
            // A bypass parameter carries either the bypass flag alone or the automation flag as
            // well. Bypass combined with only kIsHidden, for example, fails.
            EXPECT_TRUE(info.flags == ParameterInfo::kIsBypass || automate);
        }
        const ParamValue v = c->getParamNormalized(info.id);
        EXPECT_GE(v, 0.0) << "id " << id;
        EXPECT_LE(v, 1.0) << "id " << id;
    }
    EXPECT_LE(bypasses, 1);
    ParameterInfo info{};
    EXPECT_NE(c->getParameterInfo(count, info), kResultOk);
    EXPECT_NE(c->getParameterInfo(-1, info), kResultOk);
}

TEST_F(Conformance, UnitsAndProgramListsAreWellFormed)
{
    auto units = queryOf<IUnitInfo>(plug->controller);
    ASSERT_TRUE(units);
    const int32 count = units->getUnitCount();
    ASSERT_GT(count, 0);
    std::set<int32> ids;
    // Parents are collected first and checked after the loop, because a unit may be listed before
    // its parent.
    std::map<int32, int32> parents;
    int roots = 0;
    for (int32 u = 0; u < count; ++u) {
        SCOPED_TRACE(u);
        UnitInfo info{};
        ASSERT_EQ(units->getUnitInfo(u, info), kResultOk);
        EXPECT_GE(info.id, 0);
        EXPECT_TRUE(ids.insert(info.id).second);
        EXPECT_FALSE(utf8(info.name).empty()) << "unit " << info.id << " has no name";
        EXPECT_GE(info.parentUnitId, -1);
        EXPECT_NE(info.parentUnitId, info.id);
        EXPECT_GE(info.programListId, -1);
        parents[info.id] = info.parentUnitId;
        // Only the root may lack a parent. Together with the count below this demands exactly one
        // root, under the fixed root id.
        if (info.parentUnitId == kNoParentUnitId) {
            ++roots;
            EXPECT_EQ(info.id, kRootUnitId);
        }
    }
    EXPECT_EQ(roots, 1);
    for (const auto& p : parents) {
        if (p.second != kNoParentUnitId) {
            EXPECT_TRUE(ids.count(p.second) || p.second == kRootUnitId) << "unit " << p.first;
        }
    }
    UnitInfo info{};
    EXPECT_NE(units->getUnitInfo(count, info), kResultOk);
    EXPECT_NE(units->getUnitInfo(-1, info), kResultOk);

    const int32 lists = units->getProgramListCount();
    // Having no program lists is allowed: the loop is then skipped, listIds stays empty, and a
    // unit that names a list fails further down.
    ASSERT_GE(lists, 0);
    std::set<int32> listIds;
    for (int32 l = 0; l < lists; ++l) {
        ProgramListInfo li{};
        ASSERT_EQ(units->getProgramListInfo(l, li), kResultOk);
        EXPECT_GE(li.id, 0);
        EXPECT_TRUE(listIds.insert(li.id).second);
        EXPECT_FALSE(utf8(li.name).empty());
        for (int32 p = 0; p < li.programCount; ++p) {
            // The buffer is zeroed, so a non-zero first unit shows that getProgramName really
            // wrote a name.
            String128 name = {};
            ASSERT_EQ(units->getProgramName(li.id, p, name), kResultOk);
            EXPECT_NE(name[0], 0) << "program " << p << " of list " << li.id;
        }
        String128 name = {};
        EXPECT_NE(units->getProgramName(li.id, li.programCount, name), kResultOk);
    }
    // Units are walked a second time because their list ids can be checked only once listIds is
    // complete. The first pass has already asserted that these indices answer.
    for (int32 u = 0; u < count; ++u) {
        UnitInfo ui{};
        units->getUnitInfo(u, ui);
        if (ui.programListId != kNoProgramListId) {
            EXPECT_TRUE(listIds.count(ui.programListId)) << "unit " << ui.id;
        }
    }
}

// Asks for assignments on and just beyond the valid buses, channels and controller numbers.
// Refusals are skipped; whatever is assigned must lie inside the limits and name a parameter the
// controller lists.
TEST_F(Conformance, MidiMappingNamesOnlyPublishedParameters)
{
    auto mapping = queryOf<IMidiMapping>(plug->controller);
    ASSERT_TRUE(mapping);
    std::set<ParamID> published;
    for (int32 i = 0; i < plug->controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (plug->controller->getParameterInfo(i, info) == kResultOk)
            published.insert(info.id);
    }
    const int32 buses = plug->component->getBusCount(kEvent, kInput);
    int assigned = 0;
    // The upper bound is inclusive on purpose: bus number buses does not exist, and an assignment
    // on it fails the bus check below. Its channel count falls back to 16, as there is no bus
    // information to read.
    for (int32 bus = 0; bus <= buses; ++bus) {
        BusInfo info{};
        const int16 channels = bus < buses && plug->component->getBusInfo(kEvent, kInput, bus, info) == kResultOk
                                   ? static_cast<int16>(info.channelCount)
                                   : 16;
        // Both ends overshoot: a bus of 16 channels is asked for channels -1 to 16, of which only
        // 0 to 15 may have assignments.
        for (int16 channel = -1; channel <= channels; ++channel)
            for (CtrlNumber cc = -1; cc <= kCountCtrlNumber + 3; ++cc) {
                ParamID id = 0;
                if (mapping->getMidiControllerAssignment(bus, channel, cc, id) != kResultTrue)
                    continue;
                SCOPED_TRACE(testing::Message() << "bus " << bus << " channel " << channel << " cc " << cc);
                EXPECT_LT(bus, buses);
                EXPECT_GE(channel, 0);
                EXPECT_LT(channel, channels);
                EXPECT_GE(cc, 0);
                EXPECT_LT(cc, kCountCtrlNumber);
                EXPECT_TRUE(published.count(id)) << "unknown parameter " << id;
                ++assigned;
            }
    }
    // A mapping that refuses everything would pass the loop without a single check, so at least
    // one assignment is required.
    EXPECT_GT(assigned, 0);
}

// --- view ---------------------------------------------------------------------------

TEST_F(Conformance, EditorViewAnswersBasicsWithoutTouchingAWindow)
{
    EXPECT_EQ(plug->controller->createView(nullptr), nullptr);
    EXPECT_EQ(plug->controller->createView("no such view"), nullptr);
    // The view comes with a reference that belongs to the caller, which the release at the end
    // gives back.
    IPlugView* view = plug->controller->createView(ViewType::kEditor);
    if (!view)
        return; // no display to embed into: no view is the right answer
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_NE(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    EXPECT_NE(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultTrue);
    EXPECT_NE(view->isPlatformTypeSupported(nullptr), kResultTrue);
    // The size must be available before the view is attached, since a host needs it to make the
    // parent window.
    ViewRect rect{};
    EXPECT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_GT(rect.getWidth(), 0);
    EXPECT_GT(rect.getHeight(), 0);
    EXPECT_NE(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    // The parent is a made-up handle, so the view has to refuse by the platform type without using
    // the pointer.
    EXPECT_NE(view->attached(reinterpret_cast<void*>(1), kPlatformTypeHWND), kResultOk);
    // Both attach attempts above were to be refused, so there is nothing to remove and the call
    // must say so.
    EXPECT_NE(view->removed(), kResultOk);   // never attached
    view->release();
}

} // namespace
