/*
 * Cross-fades the page's background. A new blurred picture goes into render slot 2 and restarts
 * the time line, whose ticks lower slot 1, the sharp picture, from intensity 255 to 0; at t = 0.5
 * it is 127.
 */
#include "product/editor/SetupPage.h"

#include "zoDODI/zqQtGUI/zqPixmap.h"

SetupPage::SetupPage(QWidget* parent) : FullScreenPage(parent), timeLine_(kFadeMs, this)
{
    ui.setupUi(this);
    timeLine_.setEasingCurve(QEasingCurve::OutCurve);
    connect(&timeLine_, &QTimeLine::valueChanged, this, &SetupPage::onTimeLine);
}

SetupPage::~SetupPage()
{
    timeLine_.stop();
    disconnect(&timeLine_, nullptr, this, nullptr);
}

int SetupPage::sharpIntensity(qreal t)
{
    return static_cast<int>((1.0 - t) * 255.0);
}

void SetupPage::onTimeLine(qreal t)
{
    RenderData& sharp = renderData(1);
    const int a = sharpIntensity(t);
    if (a == sharp.drawIntensity)
        return;
    sharp.drawIntensity = a;
    ChildPainter::update();
}

void SetupPage::setBackground(QImage image)
{
    renderData(2).prependFrame(zqPixmap(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    // QTimeLine::start() does nothing on a running line, so a picture arriving mid-fade needs the
    // stop to begin again from sharp.
    timeLine_.stop();
    timeLine_.start();
}

void SetupPage::setUnalteredBackground(QImage image)
{
    renderData(1).prependFrame(zqPixmap(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
}
