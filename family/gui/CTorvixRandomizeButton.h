#pragma once
// The randomize button: a kit push button that reacts to double clicks only, so that a
// stray click never throws away a sound. A single click changes nothing; a double click
// shows the pressed look from its second press to the release and triggers the button's
// action (its "target") once; a second press that ended otherwise triggers nothing.
#include "zoDODI/zqQtGUI/zqButton.h"

class CTorvixRandomizeButton : public zqPushButton {
    Q_OBJECT
public:
    static constexpr int kPressedLook = 256;

    explicit CTorvixRandomizeButton(QWidget* parent = nullptr);

    bool isPressedByDoubleClick() const { return pressed_; }
    // The painter's state: kPressedLook while pressed by a double click, else 0.
    int lookState() const { return lookState_; }
    // The double click's press ended otherwise (Escape, the editor hidden or closed): the
    // pressed look goes, and the release triggers nothing.
    void endPress() override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void setLookState(int state);

    bool pressed_ = false;
    int lookState_ = 0;
};
