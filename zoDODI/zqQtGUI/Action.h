#pragma once
// A named command that a node offers as one of its attributes (a page switch, a preset
// step, a MIDI-learn entry, a notification that shows DSP data on a widget). Widgets
// reach actions by node path like parameters; the dispatcher binds their button signals
// to trigger and untrigger. Every concrete action implements trigger.
//
// Conventions of the subclasses: trigger answers true when the action acted; actions
// that do visible work emit triggerStart before it and triggerEnd after it; an action
// that changes DSP-side state shown by widgets emits dspStateChanged afterwards.
#include <QObject>
#include <QPointer>
#include <QString>

#include "framework/INode.h"
#include "zoDODI/zqQtGUI/zqInterfaces.h"

class Action : public QObject, public zel::INode::IAttribute {
    Q_OBJECT
    Q_INTERFACES(zel::INode::IAttribute)

public:
    Action();
    ~Action() override;

    virtual void setName(const QString& name);
    virtual QString name() const;

signals:
    void triggerStart();
    void triggerEnd();
    void dspStateChanged();

public slots:
    // Runs the command; true when it acted.
    virtual bool trigger() = 0;
    // Ends a held command; the base does nothing and answers false.
    virtual bool untrigger();

private:
    QString name_;
};

// Runs an action's work between its triggerStart and triggerEnd; answers true. Work that
// runs a dialog may see the editor, and the action with it, go meanwhile: no end then.
template <typename Work>
bool runBracketed(Action* action, Work work)
{
    QPointer<Action> alive(action);
    emit action->triggerStart();
    work();
    if (alive)
        emit action->triggerEnd();
    return true;
}
