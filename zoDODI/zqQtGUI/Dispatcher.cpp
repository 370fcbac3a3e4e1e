/*
 * Turns target texts into live bindings and carries values and change reports between DSPs and
 * widgets. connectTarget splits a text; a part becomes a ParameterConnection in connections, an
 * ExternalTargetRecord in userRecords or idleRecords, or signal connections to an Action. The
 * proxies made by observeDSP bring DSP reports to notify, which hands values to bound widgets and,
 * off the GUI thread, only counts data changes for idle to trigger later. A delivery or a
 * notification may rebind widgets while it runs, so value delivery and trigger runs work on
 * copies, and records unbound meanwhile are freed late.
 */
#include "zoDODI/zqQtGUI/Dispatcher.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <climits>

#include "framework/N4ObserverChain.h"
#include "framework/zqParameterType.h"
#include "zoDODI/zqQtGUI/Action.h"
#include "zoDODI/zqQtGUI/ParameterConnection.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

namespace {

// Connects sender's signal to receiver's method when the sender has that signal;
// nothing (and no warning) otherwise.
void connectIfPresent(QObject* sender, const char* signal, QObject* receiver, const char* method,
                      Qt::ConnectionType type = Qt::AutoConnection)
{
    const QMetaObject* meta = sender->metaObject();
    const int s = meta->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    if (s < 0)
        return;
    // indexOfMethod finds signals as well as slots, so the method may be a signal of the receiver:
    // "stateChanged()" of a widget is passed on as the Dispatcher's own this way.
    const QMetaObject* rmeta = receiver->metaObject();
    const int m = rmeta->indexOfMethod(QMetaObject::normalizedSignature(method).constData());
    if (m < 0)
        return;
    QObject::connect(sender, meta->method(s), receiver, rmeta->method(m), type);
}

bool onGuiThread()
{
    // With an application object its thread is the GUI thread; the framework's own answer counts
    // only where there is no such object.
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return Zel::N4::isGuiThread();
}

bool isAlnum(char c)
{
    // ASCII only, whatever the locale: a byte of a multi-byte UTF-8 character is not alphanumeric
    // here, so a code text ends in front of it.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// --- ExternalTargetRecord ---

ExternalTargetRecord::ExternalTargetRecord(std::int32_t c, Action* n, zelPlugin::IDSPInterface* d, QObject* w)
    : code(c), notification(n), dsp(d), widget(w)
{
}

ExternalTargetRecord::~ExternalTargetRecord()
{
    delete notification;
}

// --- UserTableBuffer ---

UserTableBuffer::UserTableBuffer() : current(new UserTable()) {}

UserTableBuffer::~UserTableBuffer()
{
    // Neither readers nor holds are asked here: no thread may be between beginRead and endRead any
    // more. Records still listed in the current table are not deleted, only retired ones, so the
    // owner has to retire its records first.
    delete current.load();
    for (const UserTable* t : retiredTables)
        delete t;
    for (ExternalTargetRecord* r : retiredRecords)
        delete r;
}

void UserTableBuffer::publish(const UserTable& table)
{
    // Copies the map and its lists but not the records: old and new snapshots point at the same
    // ExternalTargetRecords, so a count made through an old snapshot still reaches the GUI thread.
    const UserTable* fresh = new UserTable(table);
    const UserTable* old = current.exchange(fresh, std::memory_order_seq_cst);
    retiredTables.push_back(old);
    collect();
}

void UserTableBuffer::retire(ExternalTargetRecord* record)
{
    retiredRecords.push_back(record);
    collect();
}

void UserTableBuffer::hold()
{
    ++holds;
}

void UserTableBuffer::release()
{
    // Holds nest, and only the last release frees what piled up. A release without a hold changes
    // nothing.
    if (holds > 0 && --holds == 0)
        collect();
}

bool UserTableBuffer::collect()
{
    if (retiredTables.empty() && retiredRecords.empty())
        return true;
    // A hold protects the records a trigger run on the GUI thread still lists; the reader count
    // below protects those that other threads reach through a snapshot. Either one puts off the
    // whole clean-up until a later collect.
    if (holds > 0)
        return false;
    // A reader that entered before the last exchange may hold an old snapshot; one that
    // enters after it sees the current one, which lists nothing retired.
    if (readers.load(std::memory_order_seq_cst) != 0)
        return false;
    for (const UserTable* t : retiredTables)
        delete t;
    retiredTables.clear();
    for (ExternalTargetRecord* r : retiredRecords)
        delete r;
    retiredRecords.clear();
    return true;
}

const UserTable* UserTableBuffer::beginRead()
{
    // Count first, load second, while publish exchanges first and collect reads the count second.
    // With all four sequentially consistent, a collect that sees zero readers knows that a reader
    // counted later loads the new table. In the other order a reader could load the old table and
    // have it deleted before it is counted.
    readers.fetch_add(1, std::memory_order_seq_cst);
    return current.load(std::memory_order_seq_cst);
}

void UserTableBuffer::endRead()
{
    readers.fetch_sub(1, std::memory_order_seq_cst);
}

// --- UserNotificationFactory ---

UserNotificationFactory::~UserNotificationFactory() = default;

// --- Dispatcher ---

Dispatcher::Dispatcher(zqDSP* r) : QObject(nullptr), root(r) {}

Dispatcher::~Dispatcher()
{
    // Proxies first: each leaves its DSP's chain, so no notification reaches us any more.
    for (zqDSPProxy* proxy : proxies)
        delete proxy;
    proxies.clear();
    for (auto& entry : connections)
        for (auto& list : entry.second)
            for (ParameterConnection* c : list.second)
                delete c;
    connections.clear();
    lastEntryValid = false;
    std::vector<ExternalTargetRecord*> users;
    for (auto& entry : userRecords)
        users.insert(users.end(), entry.second.begin(), entry.second.end());
    userRecords.clear();
    // The empty table goes out before the records are retired, so that no new reader can find
    // them. What a reader keeps from being freed now is left to the buffer's own destructor, which
    // runs after this body.
    snapshots.publish(userRecords);
    for (ExternalTargetRecord* r : users)
        snapshots.retire(r);
    for (ExternalTargetRecord* r : idleRecords)
        delete r;
    idleRecords.clear();
    for (ExternalTargetRecord* r : deferredIdleRecords)
        delete r;
    deferredIdleRecords.clear();
    delete factory;
    factory = nullptr;
}

void Dispatcher::setNotificationFactory(UserNotificationFactory* f)
{
    // Setting the factory already held must do nothing, since the delete below would destroy the
    // very object that is kept. After null, "/user:" and "/idle:" targets no longer bind.
    if (f == factory)
        return;
    delete factory;
    factory = f;
}

bool Dispatcher::parseCode(const QByteArray& codeText, std::int32_t* code)
{
    // Measures the text both ways: the leading run of digits at any length, and the leading
    // alphanumeric run up to four characters.
    int digits = 0;
    while (digits < codeText.size() && codeText[digits] >= '0' && codeText[digits] <= '9')
        ++digits;
    int letters = 0;
    while (letters < 4 && letters < codeText.size() && isAlnum(codeText[letters]))
        ++letters;
    if (digits == 0 && letters == 0)
        return false;
    // The longer reading wins, and a tie goes to the number: "3000" has 4 digits and 4
    // alphanumerics, so it is 3000; "12ab" has 2 against 4, so it is read as characters.
    if (digits >= letters) {
        long long v = 0;
        for (int i = 0; i < digits; ++i) {
            v = v * 10 + (codeText[i] - '0');
            // A number that does not fit becomes code 0 and still parses: "2147483648" gives 0 and
            // true. Stopping at once also keeps v from overflowing on a long text.
            if (v > INT_MAX) {
                v = 0;
                break;
            }
        }
        *code = static_cast<std::int32_t>(v);
        return true;
    }
    // Packs the characters with the first one in the highest byte and fills up with zero bytes:
    // "mtam" gives 0x6D74616D, "ab" gives 0x61620000. Characters after the fourth are ignored.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | (i < letters ? static_cast<unsigned char>(codeText[i]) : 0u);
    *code = static_cast<std::int32_t>(v);
    return true;
}

bool Dispatcher::connectTarget(QObject* widget, const QByteArray& target, zqDSPProxy* proxy, int* index)
{
    if (target.isEmpty() || !widget)
        return false;
    QByteArray rest = target;
    int bar;
    while ((bar = rest.indexOf('|')) >= 0) {
        // The piece holds no '|' any more, so this call goes straight to connectPart, or returns
        // false for an empty piece. Its answer is dropped, and a failed piece does not stop the
        // ones after it.
        connectTarget(widget, rest.left(bar), proxy, index);
        rest = rest.mid(bar + 1);
    }
    return connectPart(widget, rest, proxy, index);
}

int Dispatcher::connectExternal(QObject* widget, const QByteArray& part)
{
    if (!part.contains(':'))
        return 0;
    int at = part.indexOf("/user:");
    const bool isUser = at >= 0;
    if (!isUser)
        at = part.indexOf("/idle:");
    if (at < 0)
        return 0;
    // The path before the marker names the DSP, the text after the last ':' the code:
    // "../Torvix/user:3000" splits into "../Torvix" and "3000".
    zel::INode* start = root;
    zel::INode* node = zel::resolveNodePath(start, part.left(at).toStdString());
    auto* dsp = dynamic_cast<zelPlugin::IDSPInterface*>(node);
    if (!dsp)
        return 0;
    std::int32_t code = 0;
    // An unreadable code answers -1, which makes connectPart give up; the 0 of the other failures
    // lets it try the whole part as an attribute path.
    if (!parseCode(part.mid(part.lastIndexOf(':') + 1), &code))
        return -1;
    Action* notification = factory ? factory->createNotification(widget, part, dsp, code) : nullptr;
    if (!notification)
        return 0;
    // Unique, because a widget with several targets comes here once for each of them, and one
    // disconnectObject call drops them all.
    connect(widget, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);
    connectIfPresent(widget, "stateChanged()", this, "stateChanged()");
    addExternalTarget(widget, dsp, code, notification, isUser);
    // Reports the code as changed once, so a new "/user:" notification runs now instead of waiting
    // for the first real change. Other "/user:" records of the same DSP and code are triggered
    // along with it.
    if (auto* source = dynamic_cast<zqDSP*>(dsp))
        notify(source, zqObserver::kDataChanged, code, 0.0f, nullptr, 0);
    return 1;
}

bool Dispatcher::connectPart(QObject* widget, const QByteArray& part, zqDSPProxy* proxy, int* index)
{
    const int external = connectExternal(widget, part);
    if (external != 0)
        return external > 0;

    zel::INode::IAttribute* attribute = zel::resolveAttributePath(root, part.toStdString());
    if (!attribute)
        return false;

    if (auto* parameter = dynamic_cast<zqDSP::zqParameter*>(attribute)) {
        auto* dsp = dynamic_cast<zqDSP*>(parameter->dsp);
        // The first parameter of this DSP: inserting into a flat_map may move its elements, so the
        // iterator cached by findEntry is dropped. Later parameters find the entry and skip this.
        if (findEntry(parameter->dsp) == connections.end()) {
            connections.emplace(parameter->dsp, ConnectionLists());
            lastEntryValid = false;
            observeDSP(dsp);
        }
        if (dsp)
            dsp->ensureObserverChain();
        // The caller's proxy has to leave the old DSP's chain before it is pointed at another one.
        // With parameters of several DSPs in one target list it ends up on the last DSP bound.
        if (proxy && proxy->getDSP() != dsp) {
            proxy->detach();
            proxy->setDSP(dsp);
            proxy->attach();
        }
        if (index)
            *index = parameter->index;
        auto* connection = new ParameterConnection(widget, *parameter);
        connect(connection, SIGNAL(signalBeginValueChange()), this, SLOT(beginValueChange()));
        connect(connection, SIGNAL(signalEndValueChange()), this, SLOT(endValueChange()));
        connect(connection, SIGNAL(signalValueChange()), this, SLOT(valueChanged()));
        connect(connection, SIGNAL(signalDisplayValueRequested()), this, SLOT(displayValueRequested()));
        connect(connection, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
        connect(connection, SIGNAL(signalContextMenuRequested(QPoint)), this, SLOT(contextMenuRequested(QPoint)));
        connect(widget, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);
        // The connection's first values may have made the widget rebind: look up again.
        connections[parameter->dsp][parameter->index].push_back(connection);
        lastEntryValid = false;
        // Comes after the connection is in the table, so a slot that answers at once with
        // pushAutomationState reaches this widget too.
        emit automationStateRequested(parameter->dsp, parameter->index);
        return true;
    }

    if (auto* action = dynamic_cast<Action*>(attribute)) {
        // The Action's path decides how a button drives it: normally a click triggers it, but with
        // "Untriggering" in the path the press triggers and the release untriggers.
        if (!part.contains("Untriggering")) {
            connectIfPresent(widget, "clicked()", action, "trigger()");
        } else {
            connectIfPresent(widget, "pressed()", action, "trigger()");
            connectIfPresent(widget, "released()", action, "untrigger()");
        }
        connect(action, SIGNAL(dspStateChanged()), this, SIGNAL(stateChanged()), Qt::UniqueConnection);
        connectIfPresent(widget, "stateChanged()", this, "stateChanged()");
        // The button now works, yet the answer is false: only parameters and external targets
        // count as bound.
        return false;
    }
    return false;
}

bool Dispatcher::connectWidget(QObject* widget, const QByteArray& target)
{
    // Stands in for a caller that wants neither proxy nor index. connectTarget may attach it to a
    // DSP, so it is detached before it goes out of scope; the lasting link to the DSP is the proxy
    // kept by observeDSP.
    zqDSPProxy scratch;
    int scratchIndex = 0;
    const bool result = connectTarget(widget, target, &scratch, &scratchIndex);
    scratch.detach();
    scratch.setDSP(nullptr);
    return result;
}

void Dispatcher::observeDSP(zqDSP* dsp)
{
    if (!dsp)
        return;
    // One proxy per DSP, as a second one would bring every report twice. It stays until the
    // Dispatcher is destroyed, even when the last widget of that DSP is unbound.
    for (zqDSPProxy* p : proxies)
        if (p->getDSP() == dsp)
            return;
    auto* proxy = new zqDSPProxy(dsp);
    proxy->attach();
    proxy->setTarget(this);
    proxies.push_back(proxy);
}

void Dispatcher::addExternalTarget(QObject* widget, zelPlugin::IDSPInterface* dsp, std::int32_t code,
                                   Action* notification, bool isUser)
{
    // The record owns the notification from here on. Only "/user:" records are published, since
    // other threads look for those; the idle list is used by the GUI thread's idle alone.
    auto* record = new ExternalTargetRecord(code, notification, dsp, widget);
    if (isUser) {
        observeDSP(dynamic_cast<zqDSP*>(dsp));
        userRecords[dsp].push_back(record);
        snapshots.publish(userRecords);
    } else {
        idleRecords.push_back(record);
    }
}

void Dispatcher::addUserNotification(QObject* object, zelPlugin::IDSPInterface* dsp, int code, Action* notification)
{
    // Without an object nothing removes the record by itself: it stays until
    // disconnectObject(nullptr) or the destructor. Unlike connectExternal, this does not trigger
    // the notification at once.
    if (object)
        connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);
    addExternalTarget(object, dsp, code, notification, true);
}

Dispatcher::ConnectionTable::iterator Dispatcher::findEntry(zelPlugin::IDSPInterface* dsp)
{
    // Remembers the last hit, so a run of reports from one DSP skips the search. Code that inserts
    // into connections or clears it must reset lastEntryValid, because a flat_map's iterators do
    // not survive that; a miss leaves the cache as it was.
    if (lastEntryValid && lastEntry != connections.end() && lastEntry->first == dsp)
        return lastEntry;
    ConnectionTable::iterator it = connections.find(dsp);
    if (it != connections.end()) {
        lastEntry = it;
        lastEntryValid = true;
    }
    return it;
}

void Dispatcher::deliverValue(ParameterConnection* connection, float value)
{
    zqDSP* dsp = connection->getDSP();
    if (!dsp)
        return;
    const int index = connection->getIndex();
    const zqParameterInfo* row = connection->getParameterInfo();
    // For a parameter type with steps the value is first moved to the one its step stands for, so
    // the widget and the listeners of someValueChanged get the same stepped value.
    if (row && row->type && row->type->getSteps() != 0)
        value = row->type->fromStep(row->type->toStep(value));
    emit connection->setValue(static_cast<double>(value));
    std::int32_t present = 0;
    const float offset = dsp->getParameterModulation(index, &present);
    if (present)
        emit connection->setValueOffset(static_cast<double>(offset));
    emit someValueChanged(dsp->asDSPInterface(), index, value);
}

void Dispatcher::notify(zqDSP* source, int type, int index, float value, void*, int)
{
    if (!source)
        return;
    // notifyEnabled holds back parameter values only; data changes below are handled even while it
    // is off. A value dropped here is not queued: enableNotify makes up for it with a full
    // refresh.
    if (type == zqObserver::kParameterValue) {
        if (!notifyEnabled)
            return;
        ConnectionTable::iterator entry = findEntry(source->asDSPInterface());
        if (entry == connections.end())
            return;
        auto list = entry->second.find(index);
        if (list == entry->second.end())
            return;
        // A widget may rebind while it receives its value: deliver to guarded copies.
        // A widget the user is dragging keeps the value under the mouse: it takes only the
        // echo of its own edit, not values that arrive meanwhile (host automation, the
        // audio thread's late copies of earlier steps of the drag).
        std::vector<QPointer<ParameterConnection>> targets(list->second.begin(), list->second.end());
        // A connection deleted by an earlier delivery of this loop is null here and skipped. Among
        // the rest, one in a gesture passes only while settingValue says that its own edit is
        // being applied.
        for (const QPointer<ParameterConnection>& c : targets)
            if (c && (!c->inGesture() || c->settingValue()))
                deliverValue(c, value);
        return;
    }
    if (type != zqObserver::kDataChanged)
        return;
    zelPlugin::IDSPInterface* key = source->asDSPInterface();
    // userRecords belongs to the GUI thread and may change at any moment, so other threads go
    // through the snapshot. The count is relaxed because it only tells idle that something changed
    // and carries no data with it.
    if (!onGuiThread()) {
        const UserTable* table = snapshots.beginRead();
        auto entry = table->find(key);
        if (entry != table->end())
            for (ExternalTargetRecord* r : entry->second)
                if (r->code == index)
                    r->changeCount.fetch_add(1, std::memory_order_relaxed);
        snapshots.endRead();
        return;
    }
    auto entry = userRecords.find(key);
    if (entry == userRecords.end())
        return;
    // Collected first, since a notification may bind or unbind and so change the list being
    // walked.
    std::vector<ExternalTargetRecord*> due;
    for (ExternalTargetRecord* r : entry->second)
        if (r->code == index) {
            // Counted here as well; triggerRecords then sets deliveredCount to the same number, so
            // the next idle does not trigger this change again.
            r->changeCount.fetch_add(1, std::memory_order_relaxed);
            due.push_back(r);
        }
    triggerRecords(due);
}

void Dispatcher::triggerRecords(const std::vector<ExternalTargetRecord*>& records)
{
    // Runs can nest: a notification may cause another report and come back here. The hold keeps
    // unbound "/user:" records allocated, the depth does the same for "/idle:" ones, so reading
    // removed below stays valid.
    ++triggerDepth;
    snapshots.hold();
    for (ExternalTargetRecord* r : records) {
        if (r->removed)
            continue;
        // Taken before the trigger, so a change that arrives while the notification runs leaves
        // the counts apart and idle triggers once more. Changes that pile up are merged: with
        // changeCount 3 and deliveredCount 1 there is one trigger, and deliveredCount becomes 3.
        r->deliveredCount = r->changeCount.load(std::memory_order_relaxed);
        r->notification->trigger();
    }
    snapshots.release();
    if (--triggerDepth == 0) {
        for (ExternalTargetRecord* r : deferredIdleRecords)
            delete r;
        deferredIdleRecords.clear();
    }
}

void Dispatcher::idle()
{
    std::vector<ExternalTargetRecord*> due;
    // Tests for a difference, not for a larger count, so a counter that wraps around still shows a
    // change.
    for (auto& entry : userRecords)
        for (ExternalTargetRecord* r : entry.second)
            if (r->changeCount.load(std::memory_order_relaxed) != r->deliveredCount)
                due.push_back(r);
    triggerRecords(due);
    triggerRecords(std::vector<ExternalTargetRecord*>(idleRecords)); // a copy: notifications may unbind
    // Tries again to free what a reader on another thread kept alive at an earlier attempt.
    snapshots.collect();
}

bool Dispatcher::acceptsAnyThread()
{
    return false;
}

std::vector<zqDSP::zqParameter> Dispatcher::parametersOf(QObject* widget) const
{
    // Keys are sorted in a flat_map, so the result is ordered by DSP address, then by index. A
    // widget bound twice to one parameter appears twice.
    std::vector<zqDSP::zqParameter> out;
    for (const auto& entry : connections)
        for (const auto& list : entry.second)
            for (ParameterConnection* c : list.second)
                if (c->getWidget() == widget)
                    out.emplace_back(entry.first, list.first);
    return out;
}

void Dispatcher::disconnectObject(QObject* obj)
{
    // Null drops the bindings of every widget. As the slot of destroyed, obj is already being torn
    // down, so it is only compared as an address and never used as a widget. For a single widget
    // the emptied lists stay in the table, which keeps the iterator cached by findEntry valid.
    for (auto& entry : connections)
        for (auto& list : entry.second) {
            std::vector<ParameterConnection*>& v = list.second;
            for (auto it = v.begin(); it != v.end();) {
                if (!obj || (*it)->getWidget() == obj) {
                    delete *it;
                    it = v.erase(it);
                } else {
                    ++it;
                }
            }
        }
    if (!obj) {
        connections.clear();
        lastEntryValid = false;
    }

    std::vector<ExternalTargetRecord*> removed;
    for (auto& entry : userRecords) {
        std::vector<ExternalTargetRecord*>& v = entry.second;
        for (auto it = v.begin(); it != v.end();) {
            if (!obj || (*it)->widget == obj) {
                (*it)->removed = true;
                removed.push_back(*it);
                it = v.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!obj)
        userRecords.clear();
    // Each publish copies the whole table, so it is skipped when nothing was unbound. It has to
    // come before retire: a record may be freed only when new readers can no longer find it.
    if (!removed.empty() || !obj) {
        snapshots.publish(userRecords);
        for (ExternalTargetRecord* r : removed)
            snapshots.retire(r);
    }

    for (auto it = idleRecords.begin(); it != idleRecords.end();) {
        if (!obj || (*it)->widget == obj) {
            (*it)->removed = true;
            if (triggerDepth > 0)
                deferredIdleRecords.push_back(*it); // a notification run still lists it
            else
                delete *it;
            it = idleRecords.erase(it);
        } else {
            ++it;
        }
    }
}

void Dispatcher::refreshAll()
{
    // Passes an empty function, so the widgets get the DSPs' own values here, not those of
    // setCurrentValue.
    refreshAll(CurrentValue());
}

void Dispatcher::refreshAll(const CurrentValue& current)
{
    refreshWithin(nullptr, current);
}

void Dispatcher::refreshWithin(const QWidget* within, const CurrentValue& current)
{
    // A widget may rebind while it receives its value: deliver to guarded copies.
    std::vector<QPointer<ParameterConnection>> all;
    for (auto& entry : connections)
        for (auto& list : entry.second)
            for (ParameterConnection* c : list.second) {
                // isAncestorOf is false for the widget itself and for widgets in another window,
                // hence the separate test for within. A bound object need not be a widget, so the
                // type is checked before the cast.
                const QObject* widget = c->getWidget();
                if (!within || widget == within ||
                    (widget->isWidgetType() && within->isAncestorOf(static_cast<const QWidget*>(widget))))
                    all.emplace_back(c);
            }
    for (const QPointer<ParameterConnection>& c : all)
        if (c)
            deliverCurrentValue(c, current);
}

void Dispatcher::deliverCurrentValue(ParameterConnection* connection, const CurrentValue& current)
{
    zqDSP* dsp = connection->getDSP();
    if (!dsp)
        return;
    float value = 0.0f;
    // Whatever current wrote into value is replaced when it answers false.
    if (!current || !current(dsp->asDSPInterface(), connection->getIndex(), value))
        value = dsp->getParameter(connection->getIndex());
    deliverValue(connection, value);
}

void Dispatcher::pushAutomationState(zelPlugin::IDSPInterface* dsp, int index, int state)
{
    ConnectionTable::iterator entry = findEntry(dsp);
    if (entry == connections.end())
        return;
    auto list = entry->second.find(index);
    if (list == entry->second.end())
        return;
    // The state goes to all widgets bound to the parameter, not just to the one whose binding
    // asked for it.
    for (ParameterConnection* c : list->second)
        emit c->setAutomationState(state);
}

ParameterConnection* Dispatcher::senderConnection() const
{
    // sender() is set only while a slot runs for a signal, so the slots built on this do nothing
    // when called directly.
    return qobject_cast<ParameterConnection*>(sender());
}

void Dispatcher::beginValueChange()
{
    if (ParameterConnection* c = senderConnection())
        emit beginValueChange(c->getDSPInterface(), c->getIndex());
}

void Dispatcher::endValueChange()
{
    ParameterConnection* c = senderConnection();
    if (!c)
        return;
    // A slot of the signal below may rebind the widget and delete the connection, so it is watched
    // from before the emit.
    const QPointer<ParameterConnection> ended(c);
    emit endValueChange(c->getDSPInterface(), c->getIndex());
    // The widget let go: it shows the parameter as it stands now, a value that came from
    // elsewhere while it was held included (it showed only its own edits meanwhile). A
    // binding that goes with its widget has no one to show it to.
    if (ended && !ended->isGoing())
        deliverCurrentValue(ended, currentValue);
}

void Dispatcher::valueChanged()
{
    ParameterConnection* c = senderConnection();
    if (!c || !c->getDSP())
        return;
    // The connection's signal carries no value, so the number is read back from the DSP and is
    // what the parameter holds at this moment.
    emit valueChanged(c->getDSPInterface(), c->getIndex(), c->getDSP()->getParameter(c->getIndex()));
}

void Dispatcher::contextMenuRequested(QPoint pos)
{
    if (ParameterConnection* c = senderConnection())
        emit contextMenuRequested(c->getDSPInterface(), c->getIndex(), pos);
}

void Dispatcher::displayValueRequested()
{
    ParameterConnection* c = senderConnection();
    if (!c || !c->getDSP())
        return;
    emit displayValueRequested(c->getDSPInterface(), c->getIndex(), c->getDSP()->getParameter(c->getIndex()));
}

void Dispatcher::disableNotify()
{
    // A plain flag, not a count: one enableNotify ends any number of disableNotify calls.
    notifyEnabled = false;
}

void Dispatcher::enableNotify()
{
    notifyEnabled = true;
    refreshAll();
}

void Dispatcher::setEditorRoot(QWidget* editor)
{
    // Held as a QPointer: once the editor is destroyed it reads null, and endGestures skips its
    // first step.
    editorRoot = editor;
}

void Dispatcher::endGestures()
{
    // Presses first: a key ends its note and a wheel goes back while what carries them is
    // still there.
    if (editorRoot)
        zqPressWatch::endWithin(editorRoot);
    // Ending a press may rebind or delete widgets: work on guarded copies.
    std::vector<QPointer<ParameterConnection>> open;
    // Gathers the gestures that ending the presses did not close, including those of objects
    // outside the editor's root or with no root set.
    for (auto& entry : connections)
        for (auto& list : entry.second)
            for (ParameterConnection* c : list.second)
                if (c->inGesture())
                    open.emplace_back(c);
    for (const QPointer<ParameterConnection>& c : open) {
        if (c && c->getWidget()->isWidgetType())
            zqPressWatch::end(static_cast<QWidget*>(c->getWidget()));
        // Tested again because ending the press just above may have deleted the connection.
        if (c)
            c->endValueChange();
    }
}

// --- binding helpers ---

Dispatcher* findDispatcher(QWidget* widget)
{
    // Climbs until a property yields a Dispatcher; one that holds null or another type does not
    // stop the climb. A void* is cast without any check, so it must have been made from a
    // Dispatcher pointer itself, not from one of its base classes.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property("dispatcher");
        if (!v.isValid())
            continue;
        Dispatcher* d = nullptr;
        if (v.userType() == QMetaType::VoidStar)
            d = static_cast<Dispatcher*>(v.value<void*>());
        else if (v.canConvert<QObject*>())
            d = qobject_cast<Dispatcher*>(v.value<QObject*>());
        if (d)
            return d;
    }
    return nullptr;
}

bool bindWidgetTarget(QWidget* widget)
{
    Dispatcher* d = findDispatcher(widget);
    if (!d)
        return false;
    // Drops the old bindings first, otherwise each change of the target would add to them. An
    // empty or unset target therefore just unbinds the widget, and the answer is false.
    d->disconnectObject(widget);
    return d->connectWidget(widget, widget->property("target").toString().toUtf8());
}
