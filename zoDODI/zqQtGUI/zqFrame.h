#pragma once
// The kit's base widget: a QWidget painted by ChildPainter from up to eight render
// descriptions, bound to the DSP side through its "target" property, showing a value
// either as a frame of its image sequence or as a value text. Knobs, switches, the
// editor's pages and its info display derive from it; forms use plain frames for
// backgrounds, lights and clickable logos.
#include <QString>
#include <QWidget>

#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/zqInterfaces.h"

// Fills the value placeholders ("%n", "%N", "%v", "%u") of a text for a widget's
// bound parameter.
class ValueStringRequester {
public:
    virtual ~ValueStringRequester();
    virtual QString requestValueString(QString text, double value) = 0;
};
Q_DECLARE_INTERFACE(ValueStringRequester, "ValueStringRequester")

class zqFrame : public zqPainted<QWidget>, public ValueStringRequester {
    Q_OBJECT
    Q_INTERFACES(ChildPainter ValueStringRequester)
    Q_PROPERTY(int position READ getPosition WRITE setPosition)
    Q_PROPERTY(int automation READ getAutomation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ getAutomationLayer WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData1 WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ renderData2 WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ renderData3 WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ renderData4 WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ renderData5 WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ renderData6 WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ renderData7 WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ renderData8 WRITE setRender8DataString)

public:
    explicit zqFrame(QWidget* parent = nullptr, const char* name = nullptr);
    ~zqFrame() override;

    virtual void requestRepaint();
    QString requestValueString(QString text, double value) override;

    int getPosition() const { return position; }
    int getAutomation() const { return automation; }
    int getAutomationLayer() const { return automationLayer; }

    void render(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;


    // Draws one description's text on the widget: the pen "textColor" with alpha
    // "drawIntensity" (at most 255), the rectangle of the widget's size at "textOffset".
    void drawSlotText(QPainter& painter, const RenderData& rd, const QString& text, int flags) const;

signals:
    void positionChanged(int pos);
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString& txt, double value);
    void contextMenuRequested(QPoint pos);
    void clicked();
    void enteredFrame();
    void leftFrame();
    void sendRenderDataString(QString s);

public slots:
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    virtual void setPosition(int position);
    virtual void setPositionWithoutValue(int position);
    void sendRenderDataState(bool on);
    void sendRenderDataState(int state);
    virtual void setValue(double value);
    void setRenderDataString(QString s) { setRenderDataString(1, s); }
    void setRender2DataString(QString s) { setRenderDataString(2, s); }
    void setRender3DataString(QString s) { setRenderDataString(3, s); }
    void setRender4DataString(QString s) { setRenderDataString(4, s); }
    void setRender5DataString(QString s) { setRenderDataString(5, s); }
    void setRender6DataString(QString s) { setRenderDataString(6, s); }
    void setRender7DataString(QString s) { setRenderDataString(7, s); }
    void setRender8DataString(QString s) { setRenderDataString(8, s); }

public:
    using ChildPainter::setRenderDataString;

protected:

    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

    int position = 0;
};

// The frame of a value from 0 to 1 among count frames: the nearest one.
inline int frameForValue(int count, double value)
{
    return static_cast<int>((count - 1) * value + 0.5);
}
