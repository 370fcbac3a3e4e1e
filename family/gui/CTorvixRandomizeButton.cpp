#include "family/gui/CTorvixRandomizeButton.h"

#include <QMouseEvent>

CTorvixRandomizeButton::CTorvixRandomizeButton(QWidget* parent) : zqPushButton(parent) {}

void CTorvixRandomizeButton::setLookState(int state)
{
    if (lookState_ == state)
        return;
    lookState_ = state;
    requestRepaint();
}

void CTorvixRandomizeButton::mousePressEvent(QMouseEvent* e)
{
    if (e->type() != QEvent::MouseButtonDblClick) {
        e->ignore();
        return;
    }
    pressed_ = true;
    setLookState(kPressedLook);
    zqPushButton::mousePressEvent(e);
}

void CTorvixRandomizeButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (!pressed_) {
        e->ignore();
        return;
    }
    setLookState(0);
    zqPushButton::mouseReleaseEvent(e);
    pressed_ = false;
}

void CTorvixRandomizeButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    mousePressEvent(e);
}

void CTorvixRandomizeButton::endPress()
{
    pressed_ = false;
    setLookState(0);
    zqPushButton::endPress();
}
