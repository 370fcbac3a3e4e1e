/*
 * Carries calls both ways between a Dispatcher and a Router. The signal connections join the two
 * objects directly, so edits reach the Router without passing through the link. The link serves
 * the way back: installed with setDispatcher, it forwards the Router's calls to the Dispatcher
 * that owns it.
 */
#include "family/plugin/RouterDispatcherLink.h"

#include "zoDODI/zqQtGUI/Dispatcher.h"

RouterDispatcherLink::RouterDispatcherLink(Dispatcher* dispatcher, Router* router)
    : QObject(dispatcher), dispatcher_(dispatcher), router_(router)
{
}

RouterDispatcherLink::~RouterDispatcherLink()
{
    // The QPointer reads null once the Router is deleted, so either side may go first. The
    // comparison leaves another link in place if one has been installed since.
    if (router_ && router_->getDispatcher() == this)
        router_->setDispatcher(nullptr);
}

void RouterDispatcherLink::pushAutomationState(zelPlugin::IDSPInterface* dsp, long index, int state)
{
    dispatcher_->pushAutomationState(dsp, static_cast<int>(index), state);
}

void RouterDispatcherLink::disableNotify()
{
    dispatcher_->disableNotify();
}

void RouterDispatcherLink::enableNotify()
{
    dispatcher_->enableNotify();
}

void RouterDispatcherLink::endGestures()
{
    dispatcher_->endGestures();
}

RouterDispatcherLink* linkDispatcherToRouter(Dispatcher* dispatcher, Router* router)
{
    if (!dispatcher || !router)
        return nullptr;
    using Dsp = zelPlugin::IDSPInterface*;
    QObject::connect(dispatcher, qOverload<Dsp, long>(&Dispatcher::beginValueChange), router,
                     &Router::touchParameter);
    QObject::connect(dispatcher, qOverload<Dsp, long, float>(&Dispatcher::valueChanged), router,
                     &Router::editParameter);
    QObject::connect(dispatcher, qOverload<Dsp, long>(&Dispatcher::endValueChange), router,
                     &Router::releaseParameter);
    QObject::connect(dispatcher, &Dispatcher::stateChanged, router, &Router::activateCompareLight);
    QObject::connect(dispatcher, &Dispatcher::automationStateRequested, router, &Router::resendAutomationState);
    // The lambda drops the float, which onSomeValueChanged does not take. With router as the
    // context object the connection ends when the Router is deleted, so the captured pointer is
    // not used afterwards.
    QObject::connect(dispatcher, &Dispatcher::someValueChanged, router,
                     [router](Dsp dsp, long index, float) { router->onSomeValueChanged(dsp, index); });
    auto* link = new RouterDispatcherLink(dispatcher, router);
    router->setDispatcher(link);
    return link;
}
