#pragma once
// The setup page: glide, pitch-bend range, envelope retrigger and the MIDI-assignment
// buttons on a panel over a picture of the editor that fades from sharp to blurred.
#include <QTimeLine>

#include "family/gui/Page.h"
#include "product/editor/Ui_SetupPage.h"

class SetupPage : public FullScreenPage {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 1000;

    explicit SetupPage(QWidget* parent = nullptr);
    ~SetupPage() override;

    // The intensity of the sharp picture at time t of the fade: int((1 - t) x 255).
    static int sharpIntensity(qreal t);

    QTimeLine& timeLine() { return timeLine_; }
    const Ui_SetupPage& form() const { return ui; }

public slots:
    void onTimeLine(qreal t);
    void setBackground(QImage image) override;
    void setUnalteredBackground(QImage image) override;

private:
    QTimeLine timeLine_;
    Ui_SetupPage ui;
};
