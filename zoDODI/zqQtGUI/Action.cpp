/*
 * Stores the action's name and supplies an untrigger that reports nothing done.
 */
#include "zoDODI/zqQtGUI/Action.h"

Action::Action() : QObject(nullptr) {}

Action::~Action() = default;

void Action::setName(const QString& name)
{
    name_ = name;
}

QString Action::name() const
{
    return name_;
}

bool Action::untrigger()
{
    return false;
}
