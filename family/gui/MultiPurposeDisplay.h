#pragma once
// The editor's one-line info display: shows the name and value of the parameter the user
// just moved (or a text the editor hands it) at full opacity for the hide interval, then
// fades it out over a second; with auto-hide it shows itself for a text and hides itself
// at the end of the fade or on a click.
#include <QString>
#include <QTimeLine>
#include <QTimer>

#include "zoDODI/zqQtGUI/zqFrame.h"

namespace zelPlugin {
class IDSPInterface;
}
class Router;

class MultiPurposeDisplay : public zqFrame {
    Q_OBJECT
    Q_PROPERTY(QString textFormat READ textFormat WRITE setTextFormat)

public:
    static constexpr int kDefaultHideMs = 3000;
    static constexpr int kFadeMs = 1000;

    // Build it with its parent already inside the editor's widget tree: the router and
    // the dispatcher are found through the ancestors' "router" and "dispatcher" properties.
    explicit MultiPurposeDisplay(QWidget* parent);

    QString textFormat() const { return textFormat_; }
    void setTextFormat(const QString& format) { textFormat_ = format; }

    void showText(const QString& text);

    bool isDisplayEnabled() const { return enabled_; }
    void setDisplayEnabled(bool on) { enabled_ = on; }
    bool autoHide() const { return autoHide_; }
    void setAutoHide(bool on) { autoHide_ = on; }
    QTimer& hideTimer() { return hideTimer_; }
    QTimeLine& fade() { return fade_; }
    Router* router() const { return router_; }

    // The painting opacity (0..255) and the text shown, each repainted when changed.
    int opacity() const { return opacity_; }
    void setOpacity(int opacity);
    QString displayText() const { return displayText_; }
    void setDisplayText(const QString& text);

    bool paint(QPaintEvent* event) override;

signals:
    void showingInfoText(bool showing);

public slots:
    void someValueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void onTimer();
    void onTimeLine(qreal t);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    void hideInfo();

    QString textFormat_;
    Router* router_ = nullptr;
    QTimer hideTimer_;
    QTimeLine fade_;
    bool enabled_ = false;
    bool autoHide_ = false;
    int opacity_ = 255;
    QString displayText_;
};
