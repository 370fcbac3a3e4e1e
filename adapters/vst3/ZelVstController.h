#pragma once
// The edit controller of one plug-in instance. It owns no DSP: it pairs with the
// processor of its instance and works on that processor's plug-in object (DSP 1002,
// editor 1005, MIDI input 3). It publishes the DSP's parameters (ids 0 .. n-1) and 2080
// MIDI-controller proxies (9999 + 130 * channel + controller) with their MIDI mapping,
// keeps a program list, carries the instance's whole state stream and answers the
// small interfaces that the VST 2 wrapper uses.
#include <cstdint>
#include <vector>

#include "adapters/vst3/ZelVstInterfaces.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace zelPlugin {
class CPlugin;
class IDSPInterface;
class IMIDIInterface;
class IRTASGUIInterface;
} // namespace zelPlugin

namespace Steinberg {
namespace Vst {

struct ZelVstInstance;

// A parameter with the factor between host values and DSP values: host value x scale
// reaches the DSP, a DSP value / scale reaches the host.
class ZelVstParameter : public Parameter {
public:
    ZelVstParameter(const ParameterInfo& info, float hostScale);

    float getHostScale() const { return hostScale; }

    // Decibels of the value ("%.2f" of 20 log10 v), "-oo" at or below 0.0001.
    void toString(ParamValue valueNormalized, String128 string) const SMTG_OVERRIDE;
    // A number in dB (a positive one counts as attenuation) -> 10^(d / 20); false when
    // the text holds no number.
    bool fromString(const TChar* string, ParamValue& valueNormalized) const SMTG_OVERRIDE;

    OBJ_METHODS(ZelVstParameter, Parameter)

private:
    float hostScale;
};

// The one-program list used when the plug-in object offers no program list to this host.
class ZelVstProgramList : public ProgramList {
public:
    using ProgramList::ProgramList;
    OBJ_METHODS(ZelVstProgramList, ProgramList)
};

// The face the processor's timer needs of the attached editor view.
class ZelVstResizableView {
public:
    virtual void resize(int32 width, int32 height, int32 oldWidth, int32 oldHeight) = 0;

protected:
    ~ZelVstResizableView() = default;
};

class ZelVstController : public EditControllerEx1,
                         public ZelVstContextBase,
                         public IMidiMapping,
                         public IVstParameterProperties,
                         public IVstProgramChange,
                         public IVstPostInit,
                         public IVstGetProgramName,
                         public IZelVstHasEditor {
public:
    static constexpr int32 kProgramListId = 1;
    static constexpr int32 kDspUnitId = 1;

    // Makes the editor view for createView("editor"); set by the view's code.
    using ViewCreator = IPlugView* (*)(ZelVstController* controller, zelPlugin::IRTASGUIInterface* editor);
    static void setViewCreator(ViewCreator creator);

    ZelVstController();
    ~ZelVstController() override;

    // The factory's creator: a new controller with one reference.
    static FUnknown* createInstance(void* context);

    //--- IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE;
    tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    //--- IConnectionPoint: the processor names its instance when the host connects them.
    tresult PLUGIN_API notify(IMessage* message) SMTG_OVERRIDE;

    //--- IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) SMTG_OVERRIDE;
    tresult PLUGIN_API setState(IBStream* state) SMTG_OVERRIDE;
    tresult PLUGIN_API getState(IBStream* state) SMTG_OVERRIDE;
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) SMTG_OVERRIDE;
    tresult PLUGIN_API getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string) SMTG_OVERRIDE;
    tresult PLUGIN_API getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized) SMTG_OVERRIDE;
    ParamValue PLUGIN_API getParamNormalized(ParamID tag) SMTG_OVERRIDE;
    tresult PLUGIN_API setParamNormalized(ParamID tag, ParamValue value) SMTG_OVERRIDE;
    // The editor is one window, shown in one host window at a time: while a view is
    // attached, no second view is made (null).
    IPlugView* PLUGIN_API createView(FIDString name) SMTG_OVERRIDE;

    //--- IUnitInfo (bounds-checked)
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) SMTG_OVERRIDE;

    //--- EditController hooks
    void editorAttached(EditorView* view) SMTG_OVERRIDE;
    void editorRemoved(EditorView* view) SMTG_OVERRIDE;

    //--- IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                   ParamID& id) SMTG_OVERRIDE;

    //--- one-operation interfaces of the VST 2 wrapper
    bool PLUGIN_API getParameterProperties(int32 index, void* properties) SMTG_OVERRIDE;
    bool PLUGIN_API setProgram(int32 program) SMTG_OVERRIDE;
    bool PLUGIN_API postInit() SMTG_OVERRIDE;
    bool PLUGIN_API getProgramName(int32 index, char* text, int32 size, bool longName,
                                   bool alternative) SMTG_OVERRIDE;
    using EditControllerEx1::getProgramName; // the IUnitInfo program names
    bool PLUGIN_API hasEditor() SMTG_OVERRIDE;

    //--- FUnknown
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return EditControllerEx1::addRef(); }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return EditControllerEx1::release(); }

    // --- for the processor and the view ---
    // Links to an instance whose processor (re)initialized; the parameters stay.
    void relink(ZelVstInstance* instance);
    // The plug-in object of the paired processor while it runs, else null.
    zelPlugin::CPlugin* getPluginObject() const;
    zelPlugin::IDSPInterface* getDsp() const;
    zelPlugin::IRTASGUIInterface* getEditor() const;
    zelPlugin::IMIDIInterface* getMidiInput() const;
    FUnknown* getLinkedContext() const { return linkedContext; }
    uint32 getInstanceKey() const { return instanceKey; }
    // Factor between host and DSP values of a DSP parameter; 1 for other ids. Read on the
    // audio thread: the table is filled when the controller first links (in initialize,
    // or at the host's connection when initialize had several processors to choose from)
    // and not changed until terminate.
    float hostScale(int32 index) const;
    EditorView* getCurrentView() const { return currentView; }
    // Whether a view of this controller is attached to a host window now.
    bool hasAttachedView() const { return !views.empty(); }
    int32 getDspParameterCount() const { return dspParameterCount; }
    ProgramList* getProgramListObject() const { return programList; }
    // Host type 0 or 4 (the maker's own hosts, through the VST 2 wrapper).
    bool isSiblingHost() const;
    void rebuildProgramList();
    // Renames the single program of the fallback list; nothing for other lists.
    void renameFallbackProgram(const char* name);

    OBJ_METHODS(ZelVstController, EditControllerEx1)

private:
    // The instance record this controller is linked to, while it still names this controller.
    ZelVstInstance* linkedInstance() const;
    void link(ZelVstInstance* target);
    // The host connected this controller to the processor of target: links to it and
    // brings the parameter table and values to that instance.
    void linkAtConnection(ZelVstInstance* target);
    void buildParameters();
    // Title, short title, units, steps, default, flags and host scale of DSP index i.
    bool describeParameter(int32 index, ParameterInfo& info, float& scale) const;

    FUnknown* linkedContext = nullptr; // the context of the linked instance
    std::vector<EditorView*> views;
    zelPlugin::IDSPInterface* dsp = nullptr;
    zelPlugin::IRTASGUIInterface* editor = nullptr;
    zelPlugin::IMIDIInterface* midiInput = nullptr;
    EditorView* currentView = nullptr;
    ProgramList* programList = nullptr;
    ParamID midiMapping[16][130] = {};

    uint32 instanceKey = 0;
    bool initialized = false;
    bool familyFlag = false;
    int32 dspParameterCount = 0;
    std::vector<ZelVstParameter*> dspParameters; // by DSP index, owned by the container
};

} // namespace Vst
} // namespace Steinberg
