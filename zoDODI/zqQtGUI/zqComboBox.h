#pragma once
// The kit's drop-down list for a stepped parameter. Bound through its "target" property,
// it fills its items with the texts of the parameter type's steps, shows the step of the
// parameter's value and reports the chosen item as a normalised value. Its face is drawn
// by the kit from its render slots (slot 1's text "%s" shows the current item); the list
// is Qt's own view, slightly adjusted.
#include <QComboBox>
#include <QFont>

#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/zqDSPProxy.h"
#include "zoDODI/zqQtGUI/zqInterfaces.h"

class zqParameterType;

class zqComboBox : public zqPainted<QComboBox> {
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(int automation READ getAutomation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ getAutomationLayer WRITE setAutomationLayer)
    Q_PROPERTY(int focusLayer READ getFocusLayer WRITE setFocusLayer)
    Q_PROPERTY(QString renderData READ renderData1 WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ renderData2 WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ renderData3 WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ renderData4 WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ renderData5 WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ renderData6 WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ renderData7 WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ renderData8 WRITE setRender8DataString)
    Q_PROPERTY(QString renderListBoxData READ emptyText WRITE setRenderListBoxDataString)
    Q_PROPERTY(QString renderItemData READ emptyText WRITE setRenderItemDataString)
    Q_PROPERTY(QString renderSelectedItemData READ emptyText WRITE setRenderSelectedItemDataString)
    Q_PROPERTY(QFont listBoxFont READ getListBoxFont WRITE setListBoxFont)

public:
    explicit zqComboBox(QWidget* parent = nullptr);
    ~zqComboBox() override;

    void showPopup() override;
    void hidePopup() override;
    virtual void requestRepaint() { ChildPainter::update(); }
    QSize minimumSizeHint() const override { return QSize(1, 1); }

    void render(QPainter& painter) override;
    bool textStyleChanged() override;
    bool paint(QPaintEvent* event) override;

    int getAutomation() const { return automation; }
    int getAutomationLayer() const { return automationLayer; }
    int getFocusLayer() const { return focusLayer; }
    QFont getListBoxFont() const;
    void setListBoxFont(const QFont& font);
    bool hasPendingListBoxFont() const { return pendingListBoxFont != nullptr; }
    int getParameterIndex() const { return parameterIndex; }
    double getStoredValue() const { return value; }
    const zqDSPProxy& getProxy() const { return proxy; }

    QString emptyText() const { return QString(); }

    // The item texts of a stepped type: one per step with a non-empty text.
    static QStringList stepTexts(const zqParameterType* type);

signals:
    void contextMenuRequested(QPoint pos);
    void clicked();
    void valueChanged(double value);
    void returnPressed();

public slots:
    void setRenderDataString(QString s) { ChildPainter::setRenderDataString(1, s); }
    void setRenderListBoxDataString(QString) {}
    void setRenderItemDataString(QString) {}
    void setRenderSelectedItemDataString(QString) {}
    void setRender2DataString(QString s) { ChildPainter::setRenderDataString(2, s); }
    void setRender3DataString(QString s) { ChildPainter::setRenderDataString(3, s); }
    void setRender4DataString(QString s) { ChildPainter::setRenderDataString(4, s); }
    void setRender5DataString(QString s) { ChildPainter::setRenderDataString(5, s); }
    void setRender6DataString(QString s) { ChildPainter::setRenderDataString(6, s); }
    void setRender7DataString(QString s) { ChildPainter::setRenderDataString(7, s); }
    void setRender8DataString(QString s) { ChildPainter::setRenderDataString(8, s); }
    void setFocusLayer(int layer);
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    void newItemActivated(int item);
    virtual void setValue(double value);
    void LineEditReturnPressed() { emit returnPressed(); }

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void targetChanged();
    void rebuildItems(const zqParameterType* type);
    // The slot drawn on top: the focus slot while focused, else slot 1.
    RenderData& topSlot();
    void drawText(QPainter& painter, const RenderData& rd, const QString& text, int extraFlags);

    bool displayedTextDirty = true;
    QString displayedText;
    int focusLayer = 0;
    QFont* pendingListBoxFont = nullptr;
    zqDSPProxy proxy;
    int parameterIndex = 0;
    double value = 0.0;
    const zqParameterType* itemsType = nullptr;
    int itemsTypeTag = 0;
};
