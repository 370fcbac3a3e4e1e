#pragma once
// The link between one widget and one DSP parameter, made by the Dispatcher for every
// parameter target a widget names. It looks the widget's signals and slots up by
// signature and connects only those that exist; it sets the DSP parameter from the
// widget, relays edit begin and end, context-menu and display requests and state changes
// to the Dispatcher, converts values to text and back, and is the object on which the
// Dispatcher emits the values, offsets and automation states meant for the widget.
//
// A value change that arrives outside a begin/end pair (push buttons, combo boxes: they
// have no gesture signals) is wrapped in one here, so hosts record it as automation. Each
// gesture opens once and closes once: a second begin while one is open, or an end with none
// open, is dropped, and a connection deleted mid-gesture closes it.
#include <QObject>
#include <QPoint>
#include <QString>

#include "framework/zqDSP.h"
#include "zoDODI/zqQtGUI/zqDSPProxy.h"

class ParameterConnection : public QObject {
    Q_OBJECT

public:
    ParameterConnection(QObject* widget, zqDSP::zqParameter parameter);
    ~ParameterConnection() override;

    QObject* getWidget() const { return widget; }
    // The parameter's DSP, null once the DSP was destroyed.
    zqDSP* getDSP() const { return proxy.getDSP(); }
    zelPlugin::IDSPInterface* getDSPInterface() const;
    int getIndex() const { return index; }
    // The pseudo rows for 'mute' and 'solo', else the DSP's row, or null.
    const zqParameterInfo* getParameterInfo();
    // True between a begin and an end of an edit gesture.
    bool inGesture() const { return gesture; }
    // True while the widget's own value is being set on the DSP (its echo comes back
    // through the Dispatcher inside that call).
    bool settingValue() const { return setting; }
    // True while the binding is being deleted (its gesture, if open, closes then).
    bool isGoing() const { return going; }

signals:
    void setValue(double val);
    void setValueOffset(double val);
    void setDefaultValue(double val);
    void setAutomationState(int state);
    void activateItem(int item);
    void setEnableOffsetCorona(bool enable);
    void signalBeginValueChange();
    void signalValueChange();
    void signalEndValueChange();
    void signalContextMenuRequested(QPoint pos);
    void signalDisplayValueRequested();
    void stateChanged();

public slots:
    void valueChanged(double val);
    void beginValueChange();
    void endValueChange();
    void activated(int);
    void getValueText(QString& ins, double value);
    void getValueFromText(QString ins, double& value);
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();

private:
    // The value typed text is parsed against: the patch's stored value for a part of a
    // patch, else the DSP's own value (0 for the pseudo indices).
    float currentValueForText();

    QObject* widget;
    zqDSPProxy proxy;
    int index;
    bool gesture = false;
    bool setting = false;
    bool going = false;
};
