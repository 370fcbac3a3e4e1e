#pragma once
// The kit's rotary knob: a zqFrame editing one value from 0 to 1. It is dragged around
// its centre (absolute or relative) or up and down, turned with the wheel, reset with
// Alt-click and may snap back to its default on release. Beside the knob image it draws
// a corona (modulation offset, or zero-to-value span), a morph arc, a pointer layer on a
// circle, a caution layer and texts with value directives.
#include <QPoint>

#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

class zqPoti : public zqFrame, public zqPressHolder {
    Q_OBJECT
    Q_PROPERTY(double value READ getValue WRITE setValue)
    Q_PROPERTY(KnobMode knobMode READ getKnobMode WRITE setKnobMode)
    Q_PROPERTY(ReleaseMode releaseMode READ getReleaseMode WRITE setReleaseMode)
    Q_PROPERTY(int minAngle READ getMinAngle WRITE setMinAngle)
    Q_PROPERTY(int maxAngle READ getMaxAngle WRITE setMaxAngle)
    Q_PROPERTY(int continuousDialSteps READ getContinuousDialSteps WRITE setcontinuousDialSteps)
    Q_PROPERTY(bool continuousDial READ getContinuousDial WRITE setcontinuousDial)
    Q_PROPERTY(bool inverted READ getInverted WRITE setInverted)
    Q_PROPERTY(bool showMorph READ getShowMorph WRITE setShowMorph)
    Q_PROPERTY(int morphEnableLayer READ getMorphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ getMorphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(double morphLength READ getMorphLength WRITE setMorphLength)
    Q_PROPERTY(QPoint morphOffset READ getMorphOffset WRITE setMorphOffset)
    Q_PROPERTY(QPoint knobOffset READ getKnobOffset WRITE setKnobOffset)
    Q_PROPERTY(int knobRadius READ getKnobRadius WRITE setKnobRadius)
    Q_PROPERTY(double valueOffset READ getValueOffset WRITE setValueOffset)
    Q_PROPERTY(double zeroValue READ getZeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ getDefaultValue WRITE setDefaultValue)
    Q_PROPERTY(double resolution READ getResolution WRITE setResolution)
    Q_PROPERTY(double minWidth READ getMinWidth WRITE setMinWidth)
    Q_PROPERTY(int caution READ getCaution WRITE setCaution)
    Q_PROPERTY(int cautionLayer READ getCautionLayer WRITE setCautionLayer)
    Q_PROPERTY(int coronaLayer READ getCoronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int coronaBackgroundLayer READ getCoronaBackgroundLayer WRITE setCoronaBackgroundLayer)
    Q_PROPERTY(bool enableOffsetCorona READ getEnableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ getOffsetCoronaType WRITE setOffsetCoronaType)

public:
    enum KnobMode { Circular = 0, RelativeCircular = 1, UpDown = 2, Default = 3 };
    Q_ENUM(KnobMode)
    enum ReleaseMode { doNothing = 0, snapToDefault = 1 };
    Q_ENUM(ReleaseMode)
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)

    explicit zqPoti(QWidget* parent = nullptr, const char* name = nullptr);
    ~zqPoti() override;

    // Angle of a widget point, clockwise from straight down (left pi/2, up pi, right 3pi/2).
    double knobAngle(double x, double y) const;
    double angleForValue(double v) const;
    // The point on a circle of radius r around c at angle phi.
    static QPointF pointOnCircle(QPointF c, double r, double phi);

    void render(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;

    double getValue() const { return value; }
    KnobMode getKnobMode() const { return knobMode; }
    ReleaseMode getReleaseMode() const { return releaseMode; }
    int getMinAngle() const { return minAngle; }
    int getMaxAngle() const { return maxAngle; }
    int getContinuousDialSteps() const { return continuousDialSteps; }
    bool getContinuousDial() const { return continuousDial; }
    bool getInverted() const { return inverted; }
    bool getShowMorph() const { return showMorph; }
    int getMorphEnableLayer() const { return morphEnableLayer; }
    int getMorphDisableLayer() const { return morphDisableLayer; }
    double getMorphLength() const { return morphLength; }
    QPoint getMorphOffset() const { return morphOffset; }
    QPoint getKnobOffset() const { return knobOffset; }
    int getKnobRadius() const { return knobRadius; }
    double getValueOffset() const { return valueOffset; }
    double getZeroValue() const { return zeroValue; }
    double getDefaultValue() const { return defaultValue; }
    double getResolution() const { return resolution; }
    double getMinWidth() const { return minWidth; }
    int getCaution() const { return caution; }
    int getCautionLayer() const { return cautionLayer; }
    int getCoronaLayer() const { return coronaLayer; }
    int getCoronaBackgroundLayer() const { return coronaBackgroundLayer; }
    bool getEnableOffsetCorona() const { return enableOffsetCorona; }
    OffsetCoronaType getOffsetCoronaType() const { return offsetCoronaType; }
    bool isPressed() const { return pressed; }
    int getDragMode() const { return dragMode; }
    int getWheelStreak() const { return wheelStreak; }
    void setCaution(int c);
    void setCautionLayer(int layer);

    // The arc (first, last value) that the corona or the morph layer shows.
    void coronaSpan(double* a, double* b) const;
    void morphSpan(double* a, double* b) const;

signals:
    void changeMorphLength(double value);
    void unassignMorph();
    void displayValueRequested();
    void valueChangedBy(double, double by);

public slots:
    void setKnobMode(KnobMode mode) { knobMode = mode; }
    void setReleaseMode(ReleaseMode mode) { releaseMode = mode; }
    void setMinAngle(int a);
    void setMaxAngle(int a);
    void setMorphLength(double length);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setKnobOffset(QPoint offset);
    void setKnobRadius(int radius);
    void setInverted(bool on);
    void setcontinuousDial(bool on) { continuousDial = on; }
    void setcontinuousDialSteps(int steps) { continuousDialSteps = steps; }
    void setMinWidth(double width);
    void setValue(double v) override;
    void setPosition(int p) override;
    void setCoronaLayer(int layer);
    void setCoronaBackgroundLayer(int layer);
    void setEnableOffsetCorona(bool on);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setValueOffset(double offset);
    void setZeroValue(double zero);
    void setDefaultValue(double v);
    void setResolution(double r) { resolution = r; }

public:
    virtual void emitValue(double x);
    virtual void emitValueChangedBy(double by);
    // The press ended without the knob's release (a menu or another window took the
    // pointer, Escape, the knob hidden): it ends as a release would, without the display
    // request.
    void endPress() override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // The value, plus the morph length while only the morph end point is dragged.
    double dragValue() const { return dragMode == 3 ? value + morphLength : value; }
    int framesOfSlot1() const;
    // The end of a left press, whichever way it ends: snap back when asked to, close the
    // edit gesture, leave the drag mode of the press.
    void finishPress();
    void setDragModeFrom(Qt::KeyboardModifiers m);
    void drawArc(QPainter& painter, RenderData& rd, double a, double b, QPoint centreShift);
    void drawPointerLayer(QPainter& painter, RenderData& rd, double v);

    double value = 0.5;
    KnobMode knobMode = Default;
    ReleaseMode releaseMode = doNothing;
    int minAngle = 30;
    int maxAngle = 330;
    int continuousDialSteps = -1;
    bool continuousDial = false;
    bool inverted = false;
    bool pressed = false;
    bool showMorph = false;
    int morphEnableLayer = 0;
    int morphDisableLayer = 0;
    double morphLength = 0.0;
    QPoint morphOffset{0, 0};
    QPoint knobOffset{0, 0};
    int knobRadius = 0;
    int wheelStreak = 0;
    QPoint pressPoint{-1, -1};
    double valueAtPress = 0.0;
    double valueOffset = 0.0;
    double zeroValue = 0.0;
    double defaultValue = 0.5;
    double resolution = static_cast<double>(0.005f);
    double minWidth = 0.02;
    int caution = 0;
    int cautionLayer = -1;
    int coronaLayer = -1;
    int coronaBackgroundLayer = -1;
    bool enableOffsetCorona = false;
    OffsetCoronaType offsetCoronaType = Relative;
    int dragMode = 0;
};
