#pragma once
// Joins the editor's Dispatcher and the Router: editor gestures reach the host as begin,
// perform and end edits, state changes light the compare light, new bindings ask for
// their automation state, and the Router's automation states and editor lock ('elck')
// reach the Dispatcher.
//
//   linkDispatcherToRouter(dispatcher, router);   // when the editor is built
//
// The link lives as a child of the Dispatcher and unhooks itself from the Router when
// the Dispatcher goes.
#include <QObject>
#include <QPointer>

#include "family/plugin/Router.h"

class Dispatcher;

class RouterDispatcherLink : public QObject, public IRouterDispatcher {
    Q_OBJECT

public:
    RouterDispatcherLink(Dispatcher* dispatcher, Router* router);
    ~RouterDispatcherLink() override;

    void pushAutomationState(zelPlugin::IDSPInterface* dsp, long index, int state) override;
    void disableNotify() override;
    void enableNotify() override;
    void endGestures() override;

private:
    Dispatcher* dispatcher_;
    QPointer<Router> router_;
};

// Connects the Dispatcher's signals to the Router's slots and gives the Router the link.
RouterDispatcherLink* linkDispatcherToRouter(Dispatcher* dispatcher, Router* router);
