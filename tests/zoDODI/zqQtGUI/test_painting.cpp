#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include "KitTestSupport.h"
#include "KitWidget.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqStyle.h"

using kittest::KitWidget;
using kittest::pixelAt;
using kittest::solid;

namespace {

// Puts five 1x1 frames into the cache (red = frame number) under the name's zero run.
void cacheFiveFrames()
{
    for (int i = 0; i < 5; ++i)
        RenderData::imageCache().entry(QString("png/Test/Five_0%1.png").arg(i)) = solid(1, 1, qRgba(i * 10, 0, 0, 255));
}

// A window holding a kit frame with a kit child, shown offscreen and painted once.
struct Scene : kittest::WithApplication {
    Scene()
    {
        window.resize(40, 30);
        frame = new KitWidget(&window);
        frame->setGeometry(0, 0, 40, 30);
        frame->fill = QColor(0, 0, 255);
        child = new KitWidget(frame);
        child->setGeometry(10, 5, 8, 6);
        window.show();
        settle();
    }
    void settle() { kittest::settle(); }
    QWidget window;
    KitWidget* frame;
    KitWidget* child;
};

} // namespace

TEST(Painting, StyleIsSharedByEveryPainter)
{
    Scene s;
    EXPECT_EQ(s.frame->style(), zqStyle::instance());
    EXPECT_EQ(s.child->style(), zqStyle::instance());
}

TEST(Painting, UpdatesAreGatheredIntoOneQtUpdate)
{
    Scene s;
    s.child->paints = s.child->renders = 0;
    s.child->update();
    s.child->update(); // a second request changes nothing
    EXPECT_TRUE(RepaintScheduler::isPending(s.child));
    EXPECT_EQ(s.child->paints, 0); // nothing before the flush
    RepaintScheduler::flush();
    EXPECT_FALSE(RepaintScheduler::isPending(s.child));
    EXPECT_EQ(s.child->paints, 1); // painted at once by the flush's delivery
    EXPECT_EQ(s.child->renders, 1);
    QApplication::processEvents();
    EXPECT_EQ(s.child->renders, 1);
}

TEST(Painting, HiddenWidgetsAreMarkedButNotScheduled)
{
    Scene s;
    s.child->hide();
    s.settle();
    s.frame->update();
    EXPECT_TRUE(s.child->isUpdateRequested()); // visited through the frame
    EXPECT_FALSE(RepaintScheduler::isPending(s.child));
    EXPECT_TRUE(RepaintScheduler::isPending(s.frame));
    s.settle();
    // A second request on an already requested painter does not visit the children.
    s.frame->setUpdateRequested(true);
    s.child->setUpdateRequested(false);
    s.frame->update();
    EXPECT_FALSE(s.child->isUpdateRequested());
    s.frame->setUpdateRequested(false);
}

TEST(Painting, ChildCarriesItsBackgroundAndLayers)
{
    Scene s;
    RenderData::imageCache().entry("png/Test/Dot.png") = solid(2, 2, 0xffff0000);
    s.child->renderData(1).parse("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/Dot.png;"
                                 "pixmapAlignment[Alignment]=Center;", true);
    s.settle();
    const QImage shot = s.window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The child's 8x6 area shows the frame's blue with a red 2x2 in its centre (3..4, 2..3).
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool dot = x >= 3 && x <= 4 && y >= 2 && y <= 3;
            EXPECT_EQ(pixelAt(shot, 10 + x, 5 + y), dot ? 0xffff0000u : 0xff0000ffu) << x << "," << y;
        }
    EXPECT_EQ(pixelAt(s.child->cachedImage(), 0, 0), 0xff0000ffu);
}

TEST(Painting, MovingAgainstTheBackgroundRerenders)
{
    Scene s;
    s.child->renders = 0;
    s.child->move(12, 5);
    s.settle();
    EXPECT_EQ(s.child->renders, 1);
    EXPECT_EQ(s.child->lastBackgroundOffset(), QPoint(12, 5));
}

TEST(Painting, FontChangesMatterOnlyWithSlotOneText)
{
    Scene s;
    s.child->renders = 0;
    QFont big = s.child->font();
    big.setPointSize(big.pointSize() + 7);
    s.child->setFont(big);
    s.child->repaintNow();
    EXPECT_EQ(s.child->renders, 0);
    s.child->renderData(1).parse("#OBJECT#RenderData:text[QString]=x;", true);
    s.settle();
    EXPECT_EQ(s.child->renders, 1);
    QFont small = big;
    small.setPointSize(big.pointSize() - 3);
    s.child->setFont(small);
    s.child->repaintNow();
    EXPECT_EQ(s.child->renders, 2);
}

TEST(Painting, AutomationLayerAndFramesForValues)
{
    Scene s;
    cacheFiveFrames();
    KitWidget* w = s.child;
    w->renderData(2).parse("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/Five_00.png;", true);
    w->frame = 1;
    auto rendered = [&] {
        w->setUpdateRequested(true);
        w->renderCache();
        return qRed(pixelAt(w->cachedImage(), 0, 0));
    };
    EXPECT_EQ(rendered(), 10);
    w->automationLayer = 2;
    w->automation = -1;
    EXPECT_EQ(rendered(), 0); // slot 2 not drawn: the blue frame behind is all there is
    w->automation = 3;
    EXPECT_EQ(rendered(), 30);

    struct Case {
        double value;
        int red;
    } cases[] = {{0.0, 0}, {0.124, 0}, {0.125, 10}, {0.5, 20}, {1.0, 40}};
    for (const Case& c : cases) {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        EXPECT_TRUE(w->drawLayerForValue(p, c.value, 2));
        p.end();
        EXPECT_EQ(qRed(pixelAt(img, 0, 0)), c.red) << c.value;
    }
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    w->renderData(3).drawMode = RenderData::AboveText;
    EXPECT_FALSE(w->drawLayerForValue(p, 0.5, 3));
}

TEST(Painting, FlushDropsAWidgetThatIsPainting)
{
    Scene s;
    KitWidget* other = new KitWidget(s.frame);
    other->setGeometry(20, 5, 5, 5);
    other->show();
    s.settle();
    s.child->update();
    other->update();
    s.child->setAttribute(Qt::WA_WState_InPaintEvent, true);
    s.child->paints = other->paints = 0;
    RepaintScheduler::flush();
    s.child->setAttribute(Qt::WA_WState_InPaintEvent, false);
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0u);
    EXPECT_EQ(other->paints, 1);
    EXPECT_EQ(s.child->paints, 0);
}

TEST(Painting, DestroyedWidgetsLeaveThePendingList)
{
    Scene s;
    auto* w = new KitWidget(&s.window);
    w->show();
    s.settle();
    w->update();
    EXPECT_TRUE(RepaintScheduler::isPending(w));
    delete w;
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0u);
}

TEST(Painting, LayoutsArePassedThrough)
{
    kittest::app();
    QWidget window;
    auto* frame = new KitWidget(&window);
    frame->setGeometry(0, 0, 30, 20);
    auto* box = new QWidget(frame); // a container with a layout is looked through
    box->setGeometry(5, 4, 20, 10);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* inner = new KitWidget;
    layout->addWidget(inner);
    window.show();
    kittest::settle();
    QPoint offset;
    EXPECT_EQ(inner->backgroundSource(&offset), frame);
    EXPECT_EQ(offset, QPoint(5, 4) + inner->pos());
    inner->setUpdateRequested(false);
    frame->setUpdateRequested(false);
    frame->update();
    EXPECT_TRUE(inner->isUpdateRequested());
}

// A kit widget bound through its "target" moves its DSP parameter and follows the DSP.
class BoundWidget : public KitWidget {
    Q_OBJECT
public:
    using KitWidget::KitWidget;
    double shown = -1;
signals:
    void valueChanged(double value);
public slots:
    void setValue(double v)
    {
        shown = v;
        frame = static_cast<int>((renderData(1).frameCount() - 1) * v + 0.5);
        ChildPainter::update();
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target" && bindWidgetTarget(this))
            return true;
        return QWidget::event(e);
    }
};

TEST(Painting, BoundWidgetAndDSPMoveEachOther)
{
    kittest::app();
    cacheFiveFrames();
    kittest::TestDSP dsp(nullptr, "Synth");
    Dispatcher dispatcher(&dsp);
    QWidget window;
    window.setProperty("dispatcher", QVariant::fromValue<void*>(&dispatcher));
    auto* knob = new BoundWidget(&window);
    knob->resize(1, 1);
    knob->renderData(1).parse("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/Five_00.png;", true);
    knob->setProperty("target", QString("Level"));
    window.show();
    kittest::settle();
    EXPECT_DOUBLE_EQ(knob->shown, 0.25); // the default at binding

    emit knob->valueChanged(0.75);
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.75f);

    dsp.setParameter(0, 1.0f);
    EXPECT_DOUBLE_EQ(knob->shown, 1.0);
    RepaintScheduler::flush();
    EXPECT_EQ(qRed(pixelAt(knob->cachedImage(), 0, 0)), 40);
    const QImage shot = window.grab(QRect(0, 0, 1, 1)).toImage();
    EXPECT_EQ(qRed(shot.pixel(0, 0)), 40);
}

#include "test_painting.moc"

// A kit widget is opaque to Qt: nothing is painted beneath it, and what it shows is its
// cache alone. A slot faded below full strength (the footer's 255 of 256) leaves its cache
// short of opaque; copied over the window's last picture, every repaint would brighten
// the bright pixels by a step until they stop, so the picture would depend on how often
// it was painted.
TEST(Painting, RepaintingAFadedLayerShowsTheSamePicture)
{
    kittest::WithApplication withApp;
    RenderData::imageCache().entry("png/Test/Bright.png") = solid(6, 4, 0xffc8b4a0);
    QWidget window;
    window.resize(20, 12);
    auto* frame = new zqFrame(&window);
    frame->setGeometry(2, 2, 6, 4);
    frame->renderData(1).parse("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/Bright.png;"
                               "drawIntensity[int]=255;",
                               true);
    window.show();
    QScreen* screen = window.screen();
    QImage first;
    for (int i = 0; i < 200 && (first.isNull() || pixelAt(first, 2, 2) == pixelAt(first, 0, 0)); ++i) {
        kittest::settle();
        first = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    ASSERT_FALSE(first.isNull());
    for (int round = 1; round <= 3; ++round) {
        frame->repaint();
        window.repaint();
        kittest::settle();
        const QImage again = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(pixelAt(again, 2 + x, 2 + y), pixelAt(first, 2 + x, 2 + y))
                    << "repaint " << round << " at " << x << "," << y;
    }
    // The faded image itself, on black (the ground of a window's first picture).
    EXPECT_EQ(pixelAt(first, 4, 3) & 0xffffffu, 0xc7b39fu);
}
