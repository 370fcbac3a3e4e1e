/*
 * Pairs a VST 3 edit controller with the plug-in object of a processor held in a registry, and
 * answers the host's parameter, state, program and view calls through it. initialize takes a
 * waiting processor if one can be picked, then builds the units, program list and parameter table;
 * otherwise notify links later, when a connection message brings the instance key. Interface
 * pointers are cached at link time, but the getters look the instance up by key before handing
 * them out, so a lost processor shows as null. Values are 0..1 on the host side and are multiplied
 * by a per-parameter scale on the way to the DSP. terminate drops the link and all pointers into
 * the base class's containers.
 */
#include "adapters/vst3/ZelVstController.h"

#include "adapters/vst3/ZelVstView.h"

#include "platform/qt/qt_thread.h"

#include "platform/classic_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "adapters/vst3/ZelVstAudioBlock.h"
#include "adapters/vst3/ZelVstConfig.h"
#include "adapters/vst3/ZelVstFactory.h"
#include "adapters/vst3/ZelVstProcess.h"
#include "adapters/vst3/ZelVstRegistry.h"
#include "adapters/vst3/ZelVstStateStream.h"
#include "framework/CPlugin.h"
#include "framework/IDSPInterface.h"
#include "framework/IMIDIInterface.h"
#include "framework/IProgramChangeInterface.h"
#include "framework/IRTASGUIInterface.h"
#include "framework/InterfaceIds.h"
#include "framework/zqParameterInfo.h"
#include "framework/zqParameterType.h"
#include "platform/vst3/utf_text.h"
#include "pluginterfaces/base/ustring.h"

namespace Steinberg {
namespace Vst {

namespace {

// A DSP parameter's value as the controller's parameter object holds it.
float hostValueOf(zelPlugin::IDSPInterface* d, int32 index)
{
    const float v = d->getParameter(index);
    // NaN needs its own test: every comparison with it is false, so std::max and std::min would
    // hand it straight through.
    return std::isnan(v) ? 0.f : std::min(std::max(v, 0.f), 1.f);
}

// The registration runs as a side effect of initialising this constant, while static objects are
// set up.
const bool registeredControllerClass =
    registerZelVstClass(kZelVstControllerClassName, &ZelVstController::createInstance);

// One slot for all controllers, returned by reference so that setViewCreator can write it and
// createView can read it. While it is null, createView makes no view.
ZelVstController::ViewCreator& viewCreator()
{
    static ZelVstController::ViewCreator creator = nullptr;
    return creator;
}

// Gives null in three cases alike: no plug-in object, no interface under this id, or an object
// that is not a T. Callers therefore need a single null test.
template <class T>
T* interfaceOf(zelPlugin::CPlugin* plugin, std::int32_t id)
{
    return plugin ? dynamic_cast<T*>(plugin->getInterface(id)) : nullptr;
}

// 8-bit text (UTF-8) into a 16-bit field of size units, cut to size - 1 units.
void widen(TChar* dest, std::size_t size, const char* text)
{
    plat::copyUtf16(reinterpret_cast<char16_t*>(dest), size, plat::utf8ToUtf16(text ? text : ""));
}

std::string narrow(const TChar* text)
{
    return text ? plat::utf16ToUtf8(reinterpret_cast<const char16_t*>(text)) : std::string();
}

// A normalised value for the host: limited to 0..1, NaN as 0.
ParamValue unitValue(ParamValue v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// Indices whose host scale is 6/11 with five steps under the family flag.
bool isSixElevenths(int32 index) { return index == 284 || index == 317 || index == 603 || index == 636; }

float sixElevenths()
{
    // Copying the bit pattern gives exactly the float nearest to 6/11, about 0.5454546, with no
    // rounding left to a division.
    const uint32 bits = 0x3F0BA2E9;
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// The program list of sibling hosts: rebuilt from the plug-in's own program names.
class ZelVstHostProgramList : public ProgramList {
public:
    using ProgramList::ProgramList;
    // addProgram appends to the names and raises the count, so names, attributes and count have to
    // be reset together before a refill.
    void clearPrograms()
    {
        programNames.clear();
        programInfos.clear();
        info.programCount = 0;
    }
    OBJ_METHODS(ZelVstHostProgramList, ProgramList)
};

} // namespace

// ---------------------------------------------------------------------------------------
// ZelVstParameter

ZelVstParameter::ZelVstParameter(const ParameterInfo& info, float scale) : Parameter(info), hostScale(scale) {}

// For example 0.5 gives 20 * log10(0.5) = "-6.02" and 1.0 gives "0.00". The threshold also keeps
// zero, negative values and NaN away from the logarithm.
void ZelVstParameter::toString(ParamValue value, String128 string) const
{
    char text[128];
    const plat::ClassicNumbers numbers;
    if (value > 0.0001)
        std::snprintf(text, sizeof(text), "%.2f", 20.0 * std::log10(value));
    else
        std::snprintf(text, sizeof(text), "-oo");
    widen(string, 128, text);
}

// The factor 0.115129255 is ln(10) / 20, so exp(d * factor) equals 10^(d / 20). Both "6" and "-6"
// give about 0.501, and the result cannot exceed 1 because d is never positive at that point.
// Infinite or NaN input is refused along with text that has no number, and valueNormalized is then
// left untouched.
bool ZelVstParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    const std::string text = narrow(string);
    double d = 0;
    const plat::ClassicNumbers numbers;
    if (std::sscanf(text.c_str(), "%lf", &d) != 1 || !std::isfinite(d))
        return false;
    if (d > 0)
        d = -d;
    valueNormalized = std::exp(d * 0.115129255);
    return true;
}

// ---------------------------------------------------------------------------------------
// Creation

void ZelVstController::setViewCreator(ViewCreator creator) { viewCreator() = creator; }

ZelVstController::ZelVstController() { (void)registeredControllerClass; }

// Covers a controller destroyed without terminate. terminate resets both the flag and the key, so
// after it the registry is not asked a second time.
ZelVstController::~ZelVstController()
{
    if (initialized || instanceKey != 0)
        ZelVstRegistry::unlinkController(this);
}

// The class inherits FUnknown along several paths, so the cast goes through IEditController to
// name one of them. The caller receives the reference that the new object starts with.
FUnknown* ZelVstController::createInstance(void*)
{
    return static_cast<IEditController*>(new ZelVstController);
}

tresult PLUGIN_API ZelVstController::queryInterface(const TUID iid, void** obj)
{
    // Each interface is a separate base subobject with its own address. The casts below must
    // therefore happen before the pointer becomes void*, or the caller would use the wrong vtable.
    // The reference added here belongs to the caller.
    auto hand = [this, obj](void* face) {
        addRef();
        *obj = face;
        return kResultOk;
    };
    if (FUnknownPrivate::iidEqual(iid, IMidiMapping::iid))
        return hand(static_cast<IMidiMapping*>(this));
    if (FUnknownPrivate::iidEqual(iid, IVstParameterProperties::iid))
        return hand(static_cast<IVstParameterProperties*>(this));
    if (FUnknownPrivate::iidEqual(iid, IVstProgramChange::iid))
        return hand(static_cast<IVstProgramChange*>(this));
    if (FUnknownPrivate::iidEqual(iid, IVstPostInit::iid))
        return hand(static_cast<IVstPostInit*>(this));
    if (FUnknownPrivate::iidEqual(iid, IVstGetProgramName::iid))
        return hand(static_cast<IVstGetProgramName*>(this));
    if (FUnknownPrivate::iidEqual(iid, IZelVstHasEditor::iid))
        return hand(static_cast<IZelVstHasEditor*>(this));
    return EditControllerEx1::queryInterface(iid, obj);
}

// ---------------------------------------------------------------------------------------
// Linking to the instance

void ZelVstController::link(ZelVstInstance* target)
{
    // Repeats in full on every link: context, key and cached pointers all belong to one instance,
    // and mixing those of two would let the getters pass their check while returning another
    // plug-in's interfaces.
    linkedContext = target->hostContext;
    instanceKey = target->key;
    ZelVstRegistry::linkController(target, this);
    zelPlugin::CPlugin* plugin = target->plugin;
    dsp = interfaceOf<zelPlugin::IDSPInterface>(plugin, zel::InterfaceId::Router);
    editor = interfaceOf<zelPlugin::IRTASGUIInterface>(plugin, zel::InterfaceId::Editor);
    midiInput = interfaceOf<zelPlugin::IMIDIInterface>(plugin, zel::InterfaceId::MidiInput);
}

void ZelVstController::linkAtConnection(ZelVstInstance* target)
{
    link(target);
    zelPlugin::IDSPInterface* d = getDsp();
    if (!d)
        return;
    // Uses the same limits as buildParameters, so the comparison below is between like counts. If
    // initialize found no processor, dspParameterCount is 0, and a DSP with 200 parameters leads
    // to a full rebuild.
    const int32 published =
        std::min(std::max(d->getParameterCount(false), 0), static_cast<int32>(ZelVstMidiProxy::kFirstId));
    int32 flags = kParamValuesChanged;
    if (published != dspParameterCount) {
        // Initialize found no processor to take: the table is built now.
        parameters.removeAll();
        // removeAll has released the parameter objects, so the raw pointers in dspParameters are
        // stale until buildParameters assigns the vector again. Nothing in between may call
        // hostScale.
        buildParameters();
        rebuildProgramList();
        flags |= kParamTitlesChanged;
    } else {
        // With equal counts the existing parameter objects stay and only take over the values of
        // the newly linked DSP.
        for (int32 i = 0; i < dspParameterCount; ++i)
            dspParameters[static_cast<std::size_t>(i)]->setNormalized(hostValueOf(d, i));
    }
    // The host has to be told, since it may already have read the earlier table or values. There
    // is no handler until the host sets one.
    if (componentHandler)
        componentHandler->restartComponent(flags);
}

void ZelVstController::relink(ZelVstInstance* target)
{
    // A target without a plug-in object leaves the present link as it is.
    if (target && target->plugin)
        link(target);
}

// Looks up by key rather than keeping a pointer to the record, so an instance that has left the
// registry yields null instead of a dangling pointer. The second test rejects a record that now
// names another controller. Key 0 means not linked.
ZelVstInstance* ZelVstController::linkedInstance() const
{
    ZelVstInstance* inst = instanceKey ? ZelVstRegistry::find(instanceKey) : nullptr;
    return inst && inst->controller.load() == this ? inst : nullptr;
}

zelPlugin::CPlugin* ZelVstController::getPluginObject() const
{
    ZelVstInstance* inst = linkedInstance();
    return inst ? inst->plugin : nullptr;
}

// The cached pointers can outlast the plug-in object they came from, so these three getters return
// them only while that object can still be reached. Fetch them anew for each operation rather than
// storing the result.
zelPlugin::IDSPInterface* ZelVstController::getDsp() const { return getPluginObject() ? dsp : nullptr; }
zelPlugin::IRTASGUIInterface* ZelVstController::getEditor() const { return getPluginObject() ? editor : nullptr; }
zelPlugin::IMIDIInterface* ZelVstController::getMidiInput() const { return getPluginObject() ? midiInput : nullptr; }

tresult PLUGIN_API ZelVstController::notify(IMessage* message)
{
    if (message && FIDStringsEqual(message->getMessageID(), "ZelVstInstance")) {
        // A missing key, an unknown instance or one without a plug-in object gives kResultFalse
        // and changes nothing.
        int64 key = 0;
        IAttributeList* attributes = message->getAttributes();
        if (!attributes || attributes->getInt("key", key) != kResultOk)
            return kResultFalse;
        ZelVstInstance* target = ZelVstRegistry::find(static_cast<uint32>(key));
        if (!target || !target->plugin)
            return kResultFalse;
        // Links only when the message names a different instance or the present link is dead. A
        // message for the instance already in use is accepted without a rebuild, and one that
        // comes before initialize is accepted without linking.
        if (initialized && (static_cast<uint32>(key) != instanceKey || !getPluginObject()))
            linkAtConnection(target);
        return kResultOk;
    }
    return EditControllerEx1::notify(message);
}

// ---------------------------------------------------------------------------------------
// Lifecycle

tresult PLUGIN_API ZelVstController::initialize(FUnknown* context)
{
    // A second initialize without terminate changes nothing.
    if (initialized || getHostContext())
        return kResultFalse;

    // Has to be set before buildParameters runs, because describeParameter chooses scales and step
    // counts by it.
    familyFlag = readVstIdsValue(QStringLiteral("Name")).contains(QLatin1String("Morvane"));

    // With several processors waiting, the host's connection names the one to take
    // (notify); until then the controller reaches none.
    ZelVstInstance* target = ZelVstRegistry::pickForController(context);
    // No target is a failure only when no processor is waiting. Otherwise initialize goes on with
    // an empty DSP table and leaves the link to notify.
    if (!target && !ZelVstRegistry::hasWaitingProcessor())
        return kResultFalse;
    if (target)
        link(target);

    const tresult result = EditControllerEx1::initialize(context);
    // Undoes the link made above. With the key back at 0 the getters return null, even though the
    // cached interface pointers are still set.
    if (result != kResultOk) {
        ZelVstRegistry::unlinkController(this);
        instanceKey = 0;
        return result;
    }
    // From here notify may link this controller, and the destructor will unlink it if terminate
    // never comes.
    initialized = true;

    // Hosts and the SDK's validator want every unit named, the root without a parent,
    // and each parameter's unit among the units: the DSP parameters' unit is declared.
    addUnit(new Unit(u"Root", kRootUnitId, kNoParentUnitId, kProgramListId));
    addUnit(new Unit(u"Parameters", kDspUnitId, kRootUnitId, kNoProgramListId));
    // Supplies the list that the Root unit names by kProgramListId. With no plug-in object in
    // reach this is the one-program fallback.
    rebuildProgramList();
    buildParameters();
    return kResultOk;
}

// The order matters: views leave first, while the component handler still exists, then the
// registry link goes, then the base class. The loop walks a copy of views because a view that
// leaves can call editorRemoved, which erases from the original vector.
tresult PLUGIN_API ZelVstController::terminate()
{
    // A host that lets the controller go before it removes the view: the editor leaves the
    // host's window now, while the handler is still ours, so the host hears the end of a
    // gesture the user held there (and a held key's note ends).
    for (EditorView* view : std::vector<EditorView*>(views))
        if (auto* zelView = dynamic_cast<ZelVstView*>(view))
            zelView->controllerGoes();
    views.clear();
    currentView = nullptr;
    // The host context is released normally even when the processor went first: a
    // VST 3 host's context outlives its instances, and the VST 2 wrapper that stands as
    // the context of a wrapped instance does not count references.
    ZelVstRegistry::unlinkController(this);
    // The base class releases the parameters, units and program lists here. The raw pointers
    // programList and dspParameters point into those containers, so they are cleared right after.
    const tresult result = EditControllerEx1::terminate();
    dsp = nullptr;
    editor = nullptr;
    midiInput = nullptr;
    programList = nullptr;
    dspParameters.clear();
    dspParameterCount = 0;
    instanceKey = 0;
    initialized = false;
    linkedContext = nullptr;
    return result;
}

// ---------------------------------------------------------------------------------------
// Parameters

bool ZelVstController::describeParameter(int32 index, ParameterInfo& info, float& scale) const
{
    // Without a row the result is false, but info is still defined: zeroed, with id, root unit and
    // the automation flag, and scale 1. buildParameters ignores the result and relies on that. The
    // index must not be negative; only the upper bound is tested here.
    zelPlugin::IDSPInterface* d = getDsp();
    const zqParameterInfo* row = (d && index < d->getParameterCount(false)) ? d->getParameterInfo(index) : nullptr;
    scale = 1.f;
    float keptScale = 1.f;
    std::memset(&info, 0, sizeof(info));
    info.id = static_cast<ParamID>(index);
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate;
    if (!row)
        return false;

    const char* title = row->displayName ? row->displayName : "";
    // The sizes include the terminator, so a title keeps 64 units and a short title 7: "Frequency"
    // would become "Frequen". A missing short name falls back to the title.
    widen(info.title, 65, title);
    widen(info.shortTitle, 8, row->shortName ? row->shortName : title);
    if (const zqParameterType* type = row->type) {
        info.stepCount = type->getSteps();
        info.defaultNormalizedValue = row->defaultValue;
        char units[kParameterTextSize] = {};
        type->unitText(units, row->defaultValue);
        widen(info.units, 16, units);
        keptScale = type->hostScale();
        info.flags = (row->flags & kParameterNotAutomatable) ? 0 : ParameterInfo::kCanAutomate;
    } else {
        // A row without a type is published as a continuous parameter in dB with default 0, and it
        // keeps the automation flag set above.
        info.stepCount = 0;
        info.defaultNormalizedValue = 0.0;
        widen(info.units, 16, "dB");
    }
    // Without the family flag the scale stays 1 and the type's own host scale is dropped. For the
    // four special indices 6/11 replaces the type's scale. Five steps mean six positions, so host
    // 0.2 reaches the DSP as about 0.109 and host 1.0 as about 0.545.
    if (familyFlag) {
        scale = keptScale;
        if (isSixElevenths(index)) {
            scale = sixElevenths();
            info.stepCount = 5;
        }
    }
    return true;
}

void ZelVstController::buildParameters()
{
    zelPlugin::IDSPInterface* d = getDsp();
    // A null DSP gives a count of 0, so the loop that reads d does not run and only the proxies
    // are added.
    dspParameterCount = d ? std::max(d->getParameterCount(false), 0) : 0;
    // Proxies start at 9999; a DSP with more parameters would overlap them.
    dspParameterCount = std::min(dspParameterCount, static_cast<int32>(ZelVstMidiProxy::kFirstId));
    // Reserves room and adds nothing. The DSP parameters must be added first and in index order,
    // because getParameterInfo treats every container index below dspParameterCount as a DSP
    // index.
    parameters.init(dspParameterCount + ZelVstMidiProxy::kCount + 1);
    dspParameters.assign(static_cast<std::size_t>(dspParameterCount), nullptr);

    for (int32 i = 0; i < dspParameterCount; ++i) {
        ParameterInfo info;
        float scale = 1.f;
        describeParameter(i, info, scale);
        auto* p = new ZelVstParameter(info, scale);
        parameters.addParameter(p);
        // describeParameter fills in the root unit; the move to the DSP unit happens only here.
        // getParameterInfo does not copy the unit from a fresh description, so this one reaches
        // the host.
        p->setUnitID(kDspUnitId);
        const float v = hostValueOf(d, i);
        if (v != p->getNormalized())
            p->setNormalized(v);
        dspParameters[static_cast<std::size_t>(i)] = p;
    }

    // Ids run without gaps through the channels. Channel 2, controller 7 gets 9999 + 130 * 2 + 7 =
    // 10266 and the title "267". The same id goes into midiMapping, from which
    // getMidiControllerAssignment answers.
    for (int32 channel = 0; channel < ZelVstMidiProxy::kChannels; ++channel) {
        for (int32 k = 0; k < ZelVstMidiProxy::kPerChannel; ++k) {
            const int32 id = ZelVstMidiProxy::idOf(channel, k);
            midiMapping[channel][k] = static_cast<ParamID>(id);
            char title[16];
            std::snprintf(title, sizeof(title), "%lld", static_cast<long long>(id - ZelVstMidiProxy::kFirstId));
            ParameterInfo info{};
            info.id = static_cast<ParamID>(id);
            widen(info.title, 128, title);
            info.stepCount = 0;
            info.defaultNormalizedValue = 0.0;
            info.unitId = kRootUnitId;
            info.flags = 0;
            parameters.addParameter(info);
        }
    }
}

float ZelVstController::hostScale(int32 index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= dspParameters.size() || !dspParameters[index])
        return 1.f;
    return dspParameters[static_cast<std::size_t>(index)]->getHostScale();
}

tresult PLUGIN_API ZelVstController::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= parameters.getParameterCount())
        return kResultFalse;
    Parameter* p = parameters.getParameterByIndex(paramIndex);
    if (!p)
        return kResultFalse;
    info = p->getInfo();
    if (paramIndex < dspParameterCount) {
        if (!getDsp())
            return kResultOk; // the processor is gone: what was built from the row
        // Texts, step count and default are read anew from the row on each call, so changes in the
        // plug-in's rows show up. Id, unit and flags stay as built. If the DSP now has fewer
        // parameters than the table, the index is refused.
        ParameterInfo rebuilt;
        float scale = 1.f;
        if (!describeParameter(paramIndex, rebuilt, scale))
            return kResultFalse;
        std::memcpy(info.title, rebuilt.title, sizeof(info.title));
        std::memcpy(info.shortTitle, rebuilt.shortTitle, sizeof(info.shortTitle));
        std::memcpy(info.units, rebuilt.units, sizeof(info.units));
        info.stepCount = rebuilt.stepCount;
        info.defaultNormalizedValue = rebuilt.defaultNormalizedValue;
        return kResultOk;
    }
    // Only the copy given to the host gets this bit; the proxy's stored flags remain 0.
    info.flags |= 0x20;
    return kResultOk;
}

tresult PLUGIN_API ZelVstController::getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string)
{
    // ParamID is unsigned. Widened to 64 bits, a tag such as 0xFFFFFFFF stays large and fails the
    // range test, where a cast to int32 would make it -1 and let it pass.
    const auto id = static_cast<int64>(tag);
    zelPlugin::IDSPInterface* d = getDsp();
    if (id >= dspParameterCount || !d)
        return kResultFalse;
    // A parameter without a row or type therefore succeeds with an empty text rather than leaving
    // the caller's buffer as it was.
    string[0] = 0;
    const zqParameterInfo* row = d->getParameterInfo(static_cast<int32>(id));
    if (row && row->type) {
        char text[kParameterTextSize] = {};
        // The type works in DSP values, so the host value is scaled first: host 1.0 with scale
        // 6/11 is shown as the text for about 0.545.
        row->type->toString(text, static_cast<float>(valueNormalized * hostScale(static_cast<int32>(id))));
        text[kParameterTextSize - 1] = 0;
        widen(string, 128, text);
    }
    return kResultOk;
}

tresult PLUGIN_API ZelVstController::getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized)
{
    const auto id = static_cast<int64>(tag);
    zelPlugin::IDSPInterface* d = getDsp();
    if (id >= dspParameterCount || !d || !string)
        return kResultFalse;
    const zqParameterInfo* row = d->getParameterInfo(static_cast<int32>(id));
    if (!row || !row->type)
        return kResultFalse;
    const std::string text = narrow(string);
    // A type keeps the current value when the text does not parse: a text that parses
    // gives the same answer whatever the current value is.
    const float fromLow = row->type->fromString(text.c_str(), 0.f);
    const float fromHigh = row->type->fromString(text.c_str(), 1.f);
    if (fromLow != fromHigh || std::isnan(fromLow))
        return kResultFalse;
    const float scale = hostScale(static_cast<int32>(id));
    // The reverse of the scaling in getParamStringByValue: a parsed 3/11 with scale 6/11 gives
    // host value 0.5. The test on scale avoids dividing by zero, and the limit below covers texts
    // beyond the range the host can reach.
    double v = scale > 0.f ? fromLow / scale : fromLow;
    valueNormalized = std::min(std::max(v, 0.0), 1.0);
    return kResultOk;
}

ParamValue PLUGIN_API ZelVstController::getParamNormalized(ParamID tag)
{
    const auto id = static_cast<int64>(tag);
    if (id < dspParameterCount) {
        // While linked, the DSP is the source of the value, so changes made inside the plug-in are
        // seen at once. With the processor gone, the parameter object's last value answers
        // instead.
        zelPlugin::IDSPInterface* d = getDsp();
        if (!d) {
            Parameter* p = getParameterObject(tag);
            return p ? p->getNormalized() : 0.0;
        }
        const float v = d->getParameter(static_cast<int32>(id));
        const float scale = hostScale(static_cast<int32>(id));
        return unitValue(scale > 0.f ? v / scale : v);
    }
    Parameter* p = getParameterObject(tag);
    return p ? p->getNormalized() : 0.0;
}

tresult PLUGIN_API ZelVstController::setParamNormalized(ParamID tag, ParamValue value)
{
    const auto id = static_cast<int64>(tag);
    // Host values are normalised: NaN is refused, anything else limited to 0..1.
    if (std::isnan(value))
        return kResultFalse;
    // Turns -0.2 into 0 and 1.5 into 1 before the value is compared with reports, stored or
    // scaled.
    value = unitValue(value);
    Parameter* p = getParameterObject(tag);
    if (id < dspParameterCount) {
        ZelVstInstance* inst = linkedInstance();
        const bool linked = inst && inst->plugin && dsp;
        // A report of the processor's that the host gives back at a tick of its own, however
        // late, is no value of the host's: the DSP, the editor and a newer report stay as
        // they are. Any other value is newer than a change the DSP reported before it (a MIDI
        // controller that moved the parameter) and that waits for the processor's timer.
        if (linked && inst->processor &&
            !inst->processor->hostValueCame(static_cast<int32>(id), static_cast<float>(value),
                                            ZelVstEditQueue::kController))
            return p ? kResultOk : kResultFalse;
        // The parameter object keeps the unscaled host value and is updated even without a link,
        // so getParamNormalized still has an answer then.
        if (p)
            p->setNormalized(value);
        // DSP and editor both receive the scaled value: host 0.5 with scale 6/11 arrives as about
        // 0.273.
        const auto scaled = static_cast<float>(value * hostScale(static_cast<int32>(id)));
        if (linked)
            dsp->setParameter(static_cast<int32>(id), scaled);
        if (zelPlugin::IRTASGUIInterface* e = getEditor())
            e->setParameter(static_cast<int32>(id), scaled);
        return p ? kResultOk : kResultFalse;
    }
    if (!p)
        return kResultFalse;
    // Reached by proxy ids only. The value is stored in the parameter object and is not passed to
    // the DSP here.
    p->setNormalized(value);
    return kResultOk;
}

tresult PLUGIN_API ZelVstController::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    if (unitIndex < 0 || unitIndex >= static_cast<int32>(units.size()))
        return kResultFalse;
    return EditControllerEx1::getUnitInfo(unitIndex, info);
}

tresult PLUGIN_API ZelVstController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                 CtrlNumber midiControllerNumber, ParamID& id)
{
    // Only bus 0 is mapped. The 130 numbers per channel are the 128 MIDI controllers followed by
    // VST 3's aftertouch (128) and pitch bend (129).
    if (busIndex != 0 || channel < 0 || channel >= ZelVstMidiProxy::kChannels || midiControllerNumber < 0 ||
        midiControllerNumber >= ZelVstMidiProxy::kPerChannel)
        return kResultFalse;
    id = midiMapping[channel][midiControllerNumber];
    return kResultOk;
}

// ---------------------------------------------------------------------------------------
// Views

IPlugView* PLUGIN_API ZelVstController::createView(FIDString name)
{
    zelPlugin::IRTASGUIInterface* e = getEditor();
    if (!e || !name || std::strcmp(name, "editor") != 0 || !viewCreator())
        return nullptr;
    // A second view would take the editor out of the first one's window.
    if (hasAttachedView())
        return nullptr;
    // The view's windows are made on the Qt thread, whatever thread the host asks on.
    IPlugView* view = nullptr;
    // The lambda writes to a local variable by reference, so the call has to finish before
    // createView returns. Only attached views block a new one: a view that was created but never
    // attached is not in the list.
    plat::runOnQtThreadOrHere([this, e, &view] { view = viewCreator()(this, e); });
    return view;
}

void ZelVstController::editorAttached(EditorView* view)
{
    currentView = view;
    views.push_back(view);
}

void ZelVstController::editorRemoved(EditorView* view)
{
    // Removing an older view leaves a newer current one in place. Removing the current view sets
    // null and does not fall back to another entry of the list.
    if (currentView == view)
        currentView = nullptr;
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
}

// ---------------------------------------------------------------------------------------
// State

tresult PLUGIN_API ZelVstController::setComponentState(IBStream*) { return kResultOk; }

tresult PLUGIN_API ZelVstController::getState(IBStream* state)
{
    // Stays false unless the save reports success. Editor, DSP and plug-in object are fetched
    // inside the lambda, so the link is checked on the thread that does the saving.
    bool saved = false;
    plat::runOnQtThreadOrHere(
        [&] { saved = ZelVstStateStream::save(state, getDsp(), getPluginObject(), getEditor()); });
    return saved ? kResultOk : kResultFalse;
}

tresult PLUGIN_API ZelVstController::setState(IBStream* state)
{
    // The editor block is read and dropped: the processor restores it.
    return ZelVstStateStream::load(state, ZelVstStateStream::kControllerVstWOffset, getDsp(), getPluginObject(),
                                   nullptr, false, false)
               ? kResultOk
               : kResultFalse;
}

// ---------------------------------------------------------------------------------------
// Programs

bool ZelVstController::isSiblingHost() const
{
    // Judged by the context of the linked instance, not by the one this controller was initialised
    // with.
    const int32 type = zelVstHostType(linkedContext);
    return type == kZelHostSibling || type == kZelHostQDV;
}

void ZelVstController::rebuildProgramList()
{
    // Either refills the list from the plug-in's names, for a sibling host, or makes sure that a
    // one-program fallback exists. Later calls reuse the same list object, since the pointer is
    // kept until terminate.
    auto* names = interfaceOf<zelPlugin::IProgramListInterface>(getPluginObject(), zel::InterfaceId::ProgramList);
    bool created = false;
    if (names && isSiblingHost()) {
        // FCast gives null for a fallback list made earlier; that list then stays as it is.
        auto* list = programList ? FCast<ZelVstHostProgramList>(programList) : nullptr;
        if (!programList) {
            list = new ZelVstHostProgramList(u"default", kProgramListId, kRootUnitId);
            programList = list;
            created = true;
        }
        if (list) {
            list->clearPrograms();
            const int32 count = names->getProgramCount();
            const uint32 limit = zelVstHostType(linkedContext) == kZelHostSibling ? 2056 : 24;
            std::vector<char> buffer(limit + 1);
            for (int32 i = 0; i < count; ++i) {
                std::fill(buffer.begin(), buffer.end(), 0);
                // Passed by pointer and thus open to change by the callee, so the limit is set
                // again for each name. The buffer has one extra element for the terminator written
                // after the call.
                uint32 length = limit;
                if (names->getProgramName(static_cast<uint32>(i), buffer.data(), &length)) {
                    buffer[limit] = 0;
                    String128 name = {};
                    widen(name, 128, buffer.data());
                    list->addProgram(name);
                }
            }
        }
    } else if (!programList) {
        programList = new ZelVstProgramList(u"default", kProgramListId, kRootUnitId);
        programList->addProgram(u"default");
        created = true;
    }
    // Registers a list only in the call that created it; a second registration would give the host
    // the same list twice.
    if (created)
        addProgramList(programList);
    if (isSiblingHost())
        notifyProgramListChange(kProgramListId, kAllProgramInvalid);
}

void ZelVstController::renameFallbackProgram(const char* name)
{
    // The cast succeeds for the fallback class only, so names taken from the plug-in are not
    // overwritten.
    if (!programList || !FCast<ZelVstProgramList>(programList))
        return;
    String128 text = {};
    widen(text, 128, name);
    programList->setProgramName(0, text);
}

bool PLUGIN_API ZelVstController::getParameterProperties(int32 index, void* properties)
{
    if (auto* props = interfaceOf<IZelVstParameterProperties>(getPluginObject(), zel::InterfaceId::ParameterProperties))
        return props->getParameterProperties(index, properties);
    return true;
}

bool PLUGIN_API ZelVstController::setProgram(int32 program)
{
    // The sign is tested before the cast to unsigned, where -1 would turn into 4294967295.
    if (!isSiblingHost() || program < 0)
        return false;
    auto* change = interfaceOf<zelPlugin::IProgramChangeInterface>(getPluginObject(), zel::InterfaceId::ProgramChange);
    if (!change)
        return false;
    change->setProgram(static_cast<uint32>(program));
    return true;
}

bool PLUGIN_API ZelVstController::postInit() { return true; }

bool PLUGIN_API ZelVstController::getProgramName(int32 index, char* text, int32 size, bool longName, bool alternative)
{
    auto* names = interfaceOf<zelPlugin::IProgramListInterface>(getPluginObject(), zel::InterfaceId::ProgramList);
    if (!names || !text || size <= 0 || index < 0)
        return false;
    // Goes in as the buffer's capacity. For the normal name it is also capped by kind: a 512-byte
    // buffer passes 512 for a long name but 24 for a short one. The alternative name ignores
    // longName and gets the full size.
    uint32 length = static_cast<uint32>(size);
    if (alternative)
        return names->getProgramNameAlt(static_cast<uint32>(index), text, &length);
    length = std::min<uint32>(length, longName ? 2056u : 24u);
    return names->getProgramName(static_cast<uint32>(index), text, &length);
}

bool PLUGIN_API ZelVstController::hasEditor() { return getEditor() != nullptr; }

} // namespace Vst
} // namespace Steinberg
