#pragma once
// The kit's push button. ChildPainterButton paints a button from separate looks: off
// (slot 1, "renderOffData"), on, disabled and hover, plus layers in slots 2 to 8, with
// frame animations between off and on and while hovering. zqPushButton is a QPushButton
// with that painter and a value: 0 or 1 (0, 0.5 or 1 with a third state, whose look is
// "triStateLayer"). It can also act as a momentary (Hold) or one-shot trigger, and
// optionally toggles with the wheel. A left press ends once, however it ends
// (zqPressWatch): a press that ended without its release acts nothing at that release.
//
// Overlapping buttons draw each other into their caches, so hovering or animating one
// repaints every button it overlaps.
#include <QPushButton>
#include <QTimer>

#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/zqInterfaces.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

class ChildPainterButton : public ChildPainter {
public:
    explicit ChildPainterButton(QWidget* widget);
    ~ChildPainterButton() override;

    virtual void drawButton(QPainter& painter);
    virtual bool isOn() = 0;

    void render(QPainter& painter) override;
    bool textStyleChanged() override;

    // Whether an animation step is due: an on/off change still showing, or hovering over
    // a hover sequence.
    bool animationNeeded() const;
    // Repaints every visible kit button of the parent whose rectangle meets this one.
    void updateOverlapping();
    // Draws the steady look of a state (off or middle, on, disabled) at its offset.
    void drawOffLook(QPainter& painter, bool checkRatio);
    void drawOnLook(QPainter& painter, bool checkRatio);
    void drawDisabledLook(QPainter& painter);
    // Draws one description's text; true when something was drawn.
    bool drawDescriptionText(QPainter& painter, RenderData& rd);
    static bool hasLook(const RenderData& rd) { return rd.frameCount() > 0 || rd.fakePixmap; }
    // Frame count of a description, 1 with a fake frame.
    static int framesOf(const RenderData& rd) { return rd.fakePixmap ? 1 : rd.frameCount(); }
    // The description that draws the middle state in place of slot 1, or null.
    RenderData* middleLook();

    bool forceRender = true;
    bool lastOn = false;
    int lastAnimFrame = 0;
    int lastHoverFrame = 0;
    RenderData renderOnData;
    RenderData renderDisabledData;
    RenderData renderHoverData;
    bool drawHoverBeforeDown = false;
    bool enabled = true;
    bool shown = false;
    int animationSpeed = 0;
    int animFrame = 0;
    int hoverFrame = 0;
    QTimer animationTimer;
    int triStateLayer = 0;
    int triState = 0;
};

class zqPushButton : public zqPainted<QPushButton, ChildPainterButton>, public zqPressHolder {
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(ParamChangeModes paramChangeMode READ getParamChangeMode WRITE setParamChangeMode)
    Q_PROPERTY(double value READ getValue WRITE setValue)
    Q_PROPERTY(int automation READ getAutomation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ getAutomationLayer WRITE setAutomationLayer)
    Q_PROPERTY(bool useWheel READ getUseWheel WRITE setUseWheel)
    Q_PROPERTY(QString render2Data READ renderData2 WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ renderData3 WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ renderData4 WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ renderData5 WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ renderData6 WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ renderData7 WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ renderData8 WRITE setRender8DataString)
    Q_PROPERTY(int animationSpeed READ getAnimationSpeed WRITE setAnimationSpeed)
    Q_PROPERTY(bool drawHoverBeforeDown READ getDrawHoverBeforeDown WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int triStateLayer READ getTriStateLayer WRITE setTriStateLayer)
    Q_PROPERTY(QString renderOffData READ renderOffString WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnString WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderDisabledData READ renderDisabledString WRITE setRenderDisabledDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverString WRITE setRenderHoverDataString)

public:
    enum ParamChangeModes { None = 0, OneShot = 1, Hold = 2 };
    Q_ENUM(ParamChangeModes)

    explicit zqPushButton(QWidget* parent = nullptr);
    ~zqPushButton() override;

    bool isOn() override { return isDown() || isChecked(); }
    bool paint(QPaintEvent* event) override;

    ParamChangeModes getParamChangeMode() const { return paramChangeMode; }
    double getValue() const { return isChecked() ? 1.0 : 0.0; }
    int getAutomation() const { return automation; }
    int getAutomationLayer() const { return automationLayer; }
    bool getUseWheel() const { return useWheel; }
    int getAnimationSpeed() const { return animationSpeed; }
    void setAnimationSpeed(int ms);
    bool getDrawHoverBeforeDown() const { return drawHoverBeforeDown; }
    void setDrawHoverBeforeDown(bool on);
    int getTriStateLayer() const { return triStateLayer; }
    void setTriStateLayer(int layer);
    int getTriState() const { return triState; }
    double getRawValue() const { return rawValue; }
    bool isPressed() const { return pressed; }
    float getWheelAccumulator() const { return wheelAccumulator; }

    QString renderOffString() const { return renderDataString(1); }
    QString renderOnString() const { return renderOnData.toString(); }
    QString renderDisabledString() const { return renderDisabledData.toString(); }
    QString renderHoverString() const { return renderHoverData.toString(); }

    virtual void requestRepaint() { ChildPainter::update(); }

signals:
    void valueChanged(double value);
    void contextMenuRequested(QPoint pos);
    void enteredPushButton();
    void leftPushButton();
    void dragAndDropEvent(QEvent* e);

public slots:
    void setRenderOffDataString(QString s) { ChildPainter::setRenderDataString(1, s); }
    void setRenderOnDataString(QString s) { renderOnData.parse(s, true); }
    void setRenderDisabledDataString(QString s) { renderDisabledData.parse(s, true); }
    void setRenderHoverDataString(QString s) { renderHoverData.parse(s, true); }
    void setRender2DataString(QString s) { ChildPainter::setRenderDataString(2, s); }
    void setRender3DataString(QString s) { ChildPainter::setRenderDataString(3, s); }
    void setRender4DataString(QString s) { ChildPainter::setRenderDataString(4, s); }
    void setRender5DataString(QString s) { ChildPainter::setRenderDataString(5, s); }
    void setRender6DataString(QString s) { ChildPainter::setRenderDataString(6, s); }
    void setRender7DataString(QString s) { ChildPainter::setRenderDataString(7, s); }
    void setRender8DataString(QString s) { ChildPainter::setRenderDataString(8, s); }
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    void setParamChangeMode(ParamChangeModes mode) { paramChangeMode = mode; }
    void setUseWheel(bool on) { useWheel = on; }
    void animationTimerExpired();
    virtual void setValue(double value);
    void setEnableOffsetCorona(bool enable);
    void setValueOffset(double off);
    // A press whose release went elsewhere (a menu, another window, Escape, the button
    // hidden) lets go as a release would: a momentary (Hold) value goes back to 0; any other
    // button comes up without a click, and its later release acts nothing.
    void endPress() override;

protected slots:
    void buttonToggled(bool on);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Checks the button (and sets the third state) for a value, signals blocked.
    void showValue(double v);

    ParamChangeModes paramChangeMode = None;
    double valueOffset = 0.0;
    double rawValue = 0.0;
    bool enableOffsetCorona = false;
    bool pressed = false;
    bool letGo = false; // the last press ended without the button's release (its release lets go no more)
    bool useWheel = false;
    float wheelAccumulator = 0.0f;
};
