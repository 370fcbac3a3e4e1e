#pragma once
// Two multi-position selectors built on zqFrame, one position per frame of slot 1:
//   zqCircularSwitch  the position is pointed at around the switch's centre;
//   zqPixelSwitch     a painted grey-scale map (an invisible slot) names the value that
//                     a click on each of its pixels selects.
// Both step by dragging (up or right raises) and by the wheel (one position per event),
// and Alt-click sends the default value.
#include <QImage>
#include <QPoint>
#include <QPointF>

#include "zoDODI/zqQtGUI/zqFrame.h"

// The drag, release and wheel behaviour the two switches share.
class zqSwitchFrame : public zqFrame {
    Q_OBJECT
    Q_PROPERTY(double value READ getValue WRITE setValue)
    Q_PROPERTY(double defaultValue READ getDefaultValue WRITE setDefaultValue)
    Q_PROPERTY(bool endless READ getEndless WRITE setEndless)
    Q_PROPERTY(bool graphicalHelp READ getGraphicalHelp WRITE setGraphicalHelp)

public:
    explicit zqSwitchFrame(QWidget* parent = nullptr, const char* name = nullptr);

    // Slot 1's frame count, 1 with a fake frame.
    int positions() const;
    // "position" over the last position, 0.5 with fewer than two positions.
    double getValue() const;
    double getDefaultValue() const { return defaultValue; }
    bool getEndless() const { return endless; }
    void setEndless(bool on) { endless = on; }
    bool getGraphicalHelp() const { return graphicalHelp; }
    void setGraphicalHelp(bool on) { graphicalHelp = on; }
    bool isPressed() const { return pressed; }

signals:
    void mouseReleased();

public slots:
    void setDefaultValue(double v) { defaultValue = v; }

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    // Emits the position that a value from 0 to 1 falls in, as a value.
    void emitPositionOf(double m);
    // True (and the default value sent) for an Alt-click with the left button.
    bool altClick(QMouseEvent* e);

    bool pressed = false;
    bool graphicalHelp = false;
    bool endless = false;
    QPointF pressPoint{0, 0};
    double valueAtPress = 0.0;
    double defaultValue = 0.5;
};

class zqCircularSwitch : public zqSwitchFrame {
    Q_OBJECT
    Q_PROPERTY(int circularRange READ getCircularRange WRITE setCircularRange)
    Q_PROPERTY(int turnAngle READ getTurnAngle WRITE setTurnAngle)
    Q_PROPERTY(QPoint centerOffset READ getCenterOffset WRITE setCenterOffset)

public:
    explicit zqCircularSwitch(QWidget* parent = nullptr, const char* name = nullptr);

    QPoint rotationCentre() const;
    // The value a press at the point selects; the current value near the centre.
    double valueAt(QPoint p) const;

    int getCircularRange() const { return circularRange; }
    void setCircularRange(int r) { circularRange = r; }
    int getTurnAngle() const { return turnAngle; }
    void setTurnAngle(int a) { turnAngle = a; }
    QPoint getCenterOffset() const { return centerOffset; }
    void setCenterOffset(QPoint p) { centerOffset = p; }

    void render(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    int circularRange = 180;
    int turnAngle = 0;
    QPoint centerOffset{0, 0};
};

class zqPixelSwitch : public zqSwitchFrame {
    Q_OBJECT
    Q_PROPERTY(int greyScaleLayer READ getGreyScaleLayer WRITE setGreyScaleLayer)

public:
    explicit zqPixelSwitch(QWidget* parent = nullptr, const char* name = nullptr);

    int getGreyScaleLayer() const { return greyScaleLayer; }
    void setGreyScaleLayer(int layer) { greyScaleLayer = layer; }
    const QImage& greyScaleMap() const { return greyMap; }

    void render(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    // Whether "greyScaleLayer" names one of the eight slots.
    bool greyLayerValid() const { return greyScaleLayer >= 1 && greyScaleLayer <= kSlots; }

    int greyScaleLayer = 2;
    QImage greyMap;
};
