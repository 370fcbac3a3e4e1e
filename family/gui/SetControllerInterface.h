#pragma once
// A page that wants the page controller implements this; the controller hands itself
// over right after it created the page.
#include <QtPlugin>

class CKestrineController;

class SetControllerInterface {
public:
    virtual ~SetControllerInterface() = default;
    virtual void setController(CKestrineController* controller) = 0;
};
