#pragma once
// One Dispatcher per editor binds widgets to the DSP side by "target" texts resolved as
// node paths from its root DSP:
//   "Osc1Shape"                          a parameter of the root (ParameterConnection)
//   "./TorvixController/Randomize"        an Action of a child node (button signals)
//   "./patch/synth/idle:mtam"             a notification triggered on every idle tick
//   "./user:ptwl", "../Torvix/user:3000"  a notification triggered when the DSP reports
//                                         the data code (type 5) as changed
//   "PitchWheel|./user:ptwl"              several targets on one widget
// It relays value edits from the widgets as Qt signals (the editor connects them to the
// Router's touchParameter / editParameter / releaseParameter), receives the DSPs'
// notifications through their observer chains and routes them to the bound widgets.
//
// Kit widgets bind themselves: when their dynamic property "target" changes they call
// bindWidgetTarget (findDispatcher, disconnectObject, connectWidget).
//
// A widget the user is dragging (between its begin and end of an edit) shows the value
// under the mouse: it gets the echo of its own edits only, not values that reach the
// parameter from elsewhere meanwhile. When its edit ends it takes the parameter's value
// as it stands then (a value that came from elsewhere during the drag included).
//
// "/user:" changes reported on the audio thread read a published snapshot of the user
// table and only count; the GUI thread triggers the notifications in idle. Publishing a
// new snapshot never waits for a reader: retired snapshots and records are freed once no
// reader is inside any snapshot.
#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "framework/IDSPInterface.h"
#include "framework/zqDSP.h"
#include "zoDODI/zqQtGUI/zqDSPProxy.h"
#include "zoDODI/zqQtGUI/zqInterfaces.h"

class Action;
class ParameterConnection;

// One "/user:" or "/idle:" binding.
struct ExternalTargetRecord {
    ExternalTargetRecord(std::int32_t code, Action* notification, zelPlugin::IDSPInterface* dsp, QObject* widget);
    ~ExternalTargetRecord(); // deletes the notification

    ExternalTargetRecord(const ExternalTargetRecord&) = delete;
    ExternalTargetRecord& operator=(const ExternalTargetRecord&) = delete;

    std::atomic<std::int32_t> changeCount{0}; // incremented by the notifying thread
    std::int32_t deliveredCount = 0;          // GUI thread
    std::int32_t code;                        // decimal number or four-character code
    Action* notification;                     // owned
    zelPlugin::IDSPInterface* dsp;
    QObject* widget;                          // not owned
    bool removed = false;                     // unbound; waiting to be freed
};

using UserTable = boost::container::flat_map<zelPlugin::IDSPInterface*, std::vector<ExternalTargetRecord*>>;

// Copies of the user table for readers on other threads. The GUI thread publishes a new
// copy and never waits; a reader marks itself inside while it uses the current copy.
class UserTableBuffer {
public:
    UserTableBuffer();
    ~UserTableBuffer();

    UserTableBuffer(const UserTableBuffer&) = delete;
    UserTableBuffer& operator=(const UserTableBuffer&) = delete;

    // GUI thread: makes a copy of the table the one that new readers see.
    void publish(const UserTable& table);
    // GUI thread: deletes the record (with its notification) once no reader can still be
    // inside a snapshot that lists it. Call after publishing a table without it.
    void retire(ExternalTargetRecord* record);
    // GUI thread: frees what was retired when no reader is inside and nothing is held;
    // true when nothing retired is left.
    bool collect();
    // GUI thread: keeps retired records allocated (while notifications run) until the
    // matching release.
    void hold();
    void release();
    // Any thread: the current snapshot, valid until endRead. Allocates nothing.
    const UserTable* beginRead();
    void endRead();

    int readersInside() const { return readers.load(); }
    std::size_t retiredCount() const { return retiredTables.size() + retiredRecords.size(); }

private:
    std::atomic<const UserTable*> current;
    std::atomic<int> readers{0};
    int holds = 0;
    std::vector<const UserTable*> retiredTables;
    std::vector<ExternalTargetRecord*> retiredRecords;
};

// Makes the notification actions of "/user:" and "/idle:" targets.
class UserNotificationFactory {
public:
    virtual ~UserNotificationFactory();
    // A new notification for the code, or null when the factory does not know it.
    virtual Action* createNotification(QObject* widget, const QByteArray& target, zelPlugin::IDSPInterface* dsp,
                                       int code) = 0;
};

class Dispatcher : public QObject, public zqObserver {
    Q_OBJECT
    Q_INTERFACES(zqObserver)

public:
    using ConnectionLists = boost::container::flat_map<int, std::vector<ParameterConnection*>>;
    using ConnectionTable = boost::container::flat_map<zelPlugin::IDSPInterface*, ConnectionLists>;

    explicit Dispatcher(zqDSP* root);
    ~Dispatcher() override;

    // Binds one target text (a '|' list) for the widget; the answer is that of the last
    // part: true for a parameter or an external target, false otherwise. proxy (may be
    // null) is pointed at the DSP of a bound parameter and *index (may be null) gets its
    // index.
    virtual bool connectTarget(QObject* widget, const QByteArray& target, zqDSPProxy* proxy, int* index);
    virtual bool connectWidget(QObject* widget, const QByteArray& target);
    virtual void pushAutomationState(zelPlugin::IDSPInterface* dsp, int index, int state);
    virtual void refreshAll();
    // Every bound widget gets its parameter's current value: the one current(dsp, index,
    // value) gives where it answers true, the DSP's own elsewhere (GUI thread).
    using CurrentValue = std::function<bool(zelPlugin::IDSPInterface*, int, float&)>;
    void refreshAll(const CurrentValue& current);
    // The same for the widgets bound inside within (within itself included) only; for every
    // bound widget when within is null.
    void refreshWithin(const QWidget* within, const CurrentValue& current);
    // The same with the current values of setCurrentValue.
    void refreshWithin(const QWidget* within) { refreshWithin(within, currentValue); }
    // Where a widget whose edit ends finds the parameter's current value (as for
    // refreshAll; the DSP's own value where unset or where it answers false).
    void setCurrentValue(CurrentValue current) { currentValue = std::move(current); }
    // The editor's root: the presses held inside it end with endGestures (GUI thread).
    void setEditorRoot(QWidget* editor);

    // --- zqObserver (types 1 and 5) ---
    void notify(zqDSP* source, int type, int index, float value, void* data, int size) override;
    bool acceptsAnyThread() override;

    // {DSP, index} of every connection of the widget, in table order.
    std::vector<zqDSP::zqParameter> parametersOf(QObject* widget) const;
    // Stores a "/user:" record for the object (removed when the object is destroyed).
    void addUserNotification(QObject* object, zelPlugin::IDSPInterface* dsp, int code, Action* notification);

    // Takes ownership; a factory held before is deleted.
    void setNotificationFactory(UserNotificationFactory* f);
    UserNotificationFactory* notificationFactory() const { return factory; }
    zqDSP* getRoot() const { return root; }
    bool isNotifyEnabled() const { return notifyEnabled; }

    // Reads the code text after the last ':' of a target ("mtam" -> 'mtam', "3000" ->
    // 3000, "12ab" -> '12ab'); false when it starts with neither a letter nor a digit.
    static bool parseCode(const QByteArray& codeText, std::int32_t* code);

    // Inspection for the editor and tests.
    const ConnectionTable& connectionTable() const { return connections; }
    const UserTable& userTable() const { return userRecords; }
    const std::vector<ExternalTargetRecord*>& idleTable() const { return idleRecords; }
    UserTableBuffer& userSnapshots() { return snapshots; }
    int observedDSPCount() const { return static_cast<int>(proxies.size()); }

signals:
    void beginValueChange(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void endValueChange(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void valueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void contextMenuRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);
    void displayValueRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void automationStateRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void someValueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void stateChanged();

public slots:
    void beginValueChange();
    void endValueChange();
    void valueChanged();
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();
    void disconnectObject(QObject* obj);
    // Triggers changed "/user:" notifications and every "/idle:" one (GUI thread).
    void idle() override;
    void disableNotify();
    void enableNotify();
    // Ends every press held inside the editor's root (a key's note, a wheel's bend, a
    // knob's drag end as at a release: zqPressWatch) and every edit gesture still open
    // (GUI thread).
    void endGestures();

protected:
    void observeDSP(zqDSP* dsp);
    void addExternalTarget(QObject* widget, zelPlugin::IDSPInterface* dsp, std::int32_t code, Action* notification,
                           bool isUser);
    void deliverValue(ParameterConnection* connection, float value);
    // Delivers the parameter's current value: current's where it answers, else the DSP's.
    void deliverCurrentValue(ParameterConnection* connection, const CurrentValue& current);

private:
    bool connectPart(QObject* widget, const QByteArray& part, zqDSPProxy* proxy, int* index);
    // 0: not an external target (or not bindable as one, try the attribute path);
    // 1: bound; -1: a code text that binds nothing.
    int connectExternal(QObject* widget, const QByteArray& part);
    ConnectionTable::iterator findEntry(zelPlugin::IDSPInterface* dsp);
    ParameterConnection* senderConnection() const;
    // Triggers the notifications of records that are still bound. Records unbound by a
    // notification meanwhile stay allocated until the outermost trigger run ends.
    void triggerRecords(const std::vector<ExternalTargetRecord*>& records);

    zqDSP* root;
    std::vector<zqDSPProxy*> proxies;
    ConnectionTable connections;
    UserTableBuffer snapshots;
    UserTable userRecords;
    std::vector<ExternalTargetRecord*> idleRecords;
    UserNotificationFactory* factory = nullptr;
    bool notifyEnabled = true;
    int triggerDepth = 0;
    std::vector<ExternalTargetRecord*> deferredIdleRecords;
    CurrentValue currentValue;
    QPointer<QWidget> editorRoot;
    ConnectionTable::iterator lastEntry;
    bool lastEntryValid = false;
};

// The widget's Dispatcher: the dynamic property "dispatcher" of the widget or its nearest
// parent that holds a non-null pointer.
Dispatcher* findDispatcher(QWidget* widget);

// The binding protocol of kit widgets: finds the widget's Dispatcher, drops the widget's
// bindings and binds the property "target" (as UTF-8). False when nothing was bound.
bool bindWidgetTarget(QWidget* widget);
