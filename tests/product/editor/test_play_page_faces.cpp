// The play page's pointer knobs, range switches, selectors and the arpeggiator's switch draw
// their images over their own texts and automation LEDs. Every text and LED of such a
// control lies on open pixels of every frame of those images, and every text stays inside
// its control (a text that runs past the edge is cut there, next to the keyboard for the
// modulation wheel's "TREM").
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EditorTestSupport.h"
#include "product/editor/PlayPage.h"
#include "product/editor/resources/EditorFonts.h"
#include "product/editor/resources/EditorResources.h"
#include "zoDODI/zqQtGUI/RenderData.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqPoti.h"
#include "zoDODI/zqQtGUI/zqSwitch.h"

namespace {

// An image drawn over the texts, at its place on the control.
struct Cover {
    QImage image;
    QPoint at;
};

// Something drawn under the covers: its pixels on a picture with room around the control.
struct Mark {
    QString what;
    QImage ink;
};

constexpr int kRoom = 40;

// In the control's device pixels (twice as many on a display scaled by two).
QImage roomyPicture(const QWidget* w)
{
    const qreal ratio = w->devicePixelRatioF();
    QImage ink(qRound((w->width() + 2 * kRoom) * ratio), qRound((w->height() + 2 * kRoom) * ratio),
               QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    ink.setDevicePixelRatio(ratio);
    const int dotsPerMetre = qRound(w->logicalDpiY() / 0.0254);
    ink.setDotsPerMeterX(dotsPerMetre);
    ink.setDotsPerMeterY(dotsPerMetre);
    return ink;
}

// A slot's text as the control draws it.
Mark textMark(const QWidget* w, const RenderData& rd)
{
    QImage ink = roomyPicture(w);
    QPainter p(&ink);
    p.translate(kRoom, kRoom);
    p.setPen(Qt::white);
    p.setFont(rd.textFont(w->font()));
    p.drawText(QRect(rd.textOffset, w->size()), Qt::TextSingleLine | alignmentFlags(rd.textAlignment), rd.text);
    return {rd.text, ink};
}

// Every frame of the automation LED's slot, aligned as the control draws it.
void ledMarks(QWidget* w, RenderData& rd, std::vector<Mark>& marks)
{
    for (int f = 0; f < rd.frameCount(); ++f) {
        const zqPixmap frame = rd.frame(f);
        QImage ink = roomyPicture(w);
        QPainter p(&ink);
        p.drawImage(QPoint(kRoom, kRoom) + alignmentOffset(frame.size(), w->size(), rd.pixmapAlignment) + rd.pixmapOffset,
                    frame);
        marks.push_back({QStringLiteral("automation LED"), ink});
    }
}

void allFrames(RenderData& rd, QPoint at, std::vector<Cover>& covers)
{
    for (int f = 0; f < rd.frameCount(); ++f)
        covers.push_back({rd.frame(f).convertToFormat(QImage::Format_ARGB32), at});
}

// The covers and marks of one control, as its painting draws them.
void coversAndMarks(QWidget* w, std::vector<Cover>& covers, std::vector<Mark>& marks)
{
    if (auto* button = qobject_cast<zqPushButton*>(w)) {
        for (RenderData* look : {&button->renderData(1), &button->renderOnData}) {
            if (look->drawMode != RenderData::AboveText)
                continue;
            if (look->frameCount() > 0)
                covers.push_back({look->frame(0).convertToFormat(QImage::Format_ARGB32), look->pixmapOffset});
            if (!look->text.isEmpty())
                marks.push_back(textMark(w, *look));
        }
        if (button->renderData(4).drawMode == RenderData::AboveText && !button->renderData(4).text.isEmpty())
            marks.push_back(textMark(w, button->renderData(4)));
        if (button->automationLayer > 0)
            ledMarks(w, button->renderData(button->automationLayer), marks);
        return;
    }
    auto* painter = dynamic_cast<ChildPainter*>(w);
    if (!painter)
        return;
    RenderData& first = painter->renderData(1);
    if (qobject_cast<zqCircularSwitch*>(w)) {
        if (first.drawMode == RenderData::AboveText)
            allFrames(first, QPoint(0, 0), covers);
    } else if (qobject_cast<zqPixelSwitch*>(w)) {
        if (first.drawMode == RenderData::AboveText)
            allFrames(first, first.pixmapOffset, covers);
    } else if (qobject_cast<zqPoti*>(w)) {
        for (int n = 1; n <= 8; ++n) {
            RenderData& rd = painter->renderData(n);
            if (rd.drawMode == RenderData::AboveText && !rd.prerender && rd.frameCount() > 0)
                allFrames(rd, alignmentOffset(rd.frame(0).size(), w->size(), rd.pixmapAlignment) + rd.pixmapOffset,
                          covers);
        }
    } else {
        return;
    }
    if (covers.empty())
        return;
    for (int n = 1; n <= 8; ++n) {
        const RenderData& rd = painter->renderData(n);
        // The circular switch draws the text of its first slot once more at full strength.
        const bool drawn = rd.drawIntensity > 0 || (n == 1 && qobject_cast<zqCircularSwitch*>(w));
        if (!rd.text.isEmpty() && !rd.prerender && drawn)
            marks.push_back(textMark(w, rd));
    }
    if (painter->automationLayer > 0)
        ledMarks(w, painter->renderData(painter->automationLayer), marks);
}

} // namespace

TEST(PlayPageFaces, TextsAndLedsUnderTheControlsImagesStayOpenAndInside)
{
    editortest::app();
    ASSERT_TRUE(torvix::registerEditorResources());
    torvix::loadEditorFonts();
    PlayPage page;
    page.resize(860, 595);

    int controls = 0, texts = 0;
    for (QWidget* w : page.findChildren<QWidget*>()) {
        std::vector<Cover> covers;
        std::vector<Mark> marks;
        coversAndMarks(w, covers, marks);
        if (covers.empty())
            continue;
        ++controls;
        const std::string name = w->objectName().toStdString();
        for (const Mark& m : marks) {
            if (m.what != QLatin1String("automation LED"))
                ++texts;
            int outside = 0, covered = 0;
            const qreal ratio = m.ink.devicePixelRatio();
            // On a display scaled by two the glyphs are rounded to half pixels: the slash of
            // the switch's "ON/OFF" (whose text the form puts 9 pixels above the switch's
            // lower edge) then reaches one pixel lower than at scale one.
            const int slack = ratio > 1.0 ? 1 : 0;
            const QRect inside = QRect(QPoint(0, 0), w->size()).adjusted(-slack, -slack, slack, slack);
            for (int y = 0; y < m.ink.height(); ++y) {
                for (int x = 0; x < m.ink.width(); ++x) {
                    if (qAlpha(m.ink.pixel(x, y)) == 0)
                        continue;
                    const QPoint at(static_cast<int>(std::floor(x / ratio)) - kRoom,
                                    static_cast<int>(std::floor(y / ratio)) - kRoom);
                    if (!inside.contains(at)) {
                        ++outside;
                        continue;
                    }
                    for (const Cover& c : covers) {
                        const QPoint inCover = at - c.at;
                        if (c.image.rect().contains(inCover) && qAlpha(c.image.pixel(inCover)) != 0) {
                            ++covered;
                            break;
                        }
                    }
                }
            }
            EXPECT_EQ(outside, 0) << name << " \"" << m.what.toStdString() << "\" runs past the control's edge";
            EXPECT_EQ(covered, 0) << name << " \"" << m.what.toStdString() << "\" lies under its image";
        }
    }
    // Two shape knobs, two range switches, the stepped and the two slope knobs, six
    // selectors, the arpeggiator's switch and the five large knobs with name shades.
    EXPECT_EQ(controls, 19);
    EXPECT_GE(texts, 30);
}

// The selectors' hit maps lie under their knobs: a click on the mark of each position
// selects that position. The knob's axis lies at 34.5, 29.5 of its image, the marks 18
// pixels around it from -135 to +135 degrees (0 is up).
TEST(PlayPageFaces, AClickOnASelectorsMarkSelectsThatPosition)
{
    editortest::app();
    ASSERT_TRUE(torvix::registerEditorResources());
    PlayPage page;
    int selectors = 0;
    for (zqPixelSwitch* s : page.findChildren<zqPixelSwitch*>()) {
        ++selectors;
        const int n = s->renderData(1).frameCount();
        ASSERT_GE(n, 4) << s->objectName().toStdString();
        const QPointF axis = QPointF(s->renderData(1).pixmapOffset) + QPointF(34.5, 29.5);
        for (int k = 0; k < n; ++k) {
            const double a = (-135.0 + 270.0 * k / (n - 1)) * M_PI / 180.0;
            const QPointF mark = axis + QPointF(std::sin(a) * 18.0, -std::cos(a) * 18.0);
            double chosen = -1.0;
            const auto link = QObject::connect(s, &zqFrame::valueChanged, [&](double v) { chosen = v; });
            QMouseEvent down(QEvent::MouseButtonPress, mark, s->mapToGlobal(mark.toPoint()), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s, &down);
            QMouseEvent up(QEvent::MouseButtonRelease, mark, s->mapToGlobal(mark.toPoint()), Qt::LeftButton,
                           Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(s, &up);
            QObject::disconnect(link);
            EXPECT_NEAR(chosen, static_cast<double>(k) / (n - 1), 1e-9)
                << s->objectName().toStdString() << " position " << k;
        }
    }
    EXPECT_EQ(selectors, 6);
}

// Each four-way selector names every position by the captions nearest its mark: the words
// of the step it selects (the steps of the parameter, in its order from the lower left
// round to the lower right; the panel calls the oscillators ZTO).
TEST(PlayPageFaces, EachSelectorPositionIsCaptionedWithTheStepItSelects)
{
    editortest::app();
    ASSERT_TRUE(torvix::registerEditorResources());
    PlayPage page;
    const struct {
        const char* selector;
        std::vector<QString> captions;
    } rows[] = {{"paramMod1Source", {"ENV 1", "ENV 2", "ZTO 1", "ZTO 2"}}, // Env 1, Env 2, Osc 1, Osc 2
                {"paramMod2Source", {"LFO", "LFO x MW", "MW", "AT"}},     // LFO, MW x LFO, MW, AT
                {"paramModWheelDest", {"OFF", "VIB", "WAH", "TREM"}},     // Off, Vib, Wah, Trem
                {"paramArpMode", {"UP", "DOWN", "U&D", "RND"}}};          // Up, Down, Up and Down, Random
    for (const auto& r : rows) {
        SCOPED_TRACE(r.selector);
        auto* s = page.findChild<zqPixelSwitch*>(QString::fromLatin1(r.selector));
        ASSERT_NE(s, nullptr);
        const int n = int(r.captions.size());
        const QPointF axis = QPointF(s->renderData(1).pixmapOffset) + QPointF(34.5, 29.5);
        std::vector<QPointF> marks;
        for (int k = 0; k < n; ++k) {
            const double a = (-135.0 + 270.0 * k / (n - 1)) * M_PI / 180.0;
            marks.push_back(axis + QPointF(std::sin(a) * 18.0, -std::cos(a) * 18.0));
        }
        // The caption pieces with the centres of their texts, in the selector's pixels.
        struct Piece {
            QString text;
            QPointF centre;
        };
        std::vector<Piece> pieces;
        for (QLabel* l : s->findChildren<QLabel*>()) {
            const QRect ink = l->fontMetrics().boundingRect(l->text());
            pieces.push_back({l->text(), QPointF(l->x() + ink.width() / 2.0, l->y() + l->height() / 2.0)});
        }
        for (int slot = 2; slot <= 8; ++slot) {
            const RenderData& rd = s->renderData(slot);
            if (rd.text.isEmpty() || rd.drawIntensity <= 0)
                continue;
            const QRect ink = QFontMetrics(rd.textFont(s->font())).boundingRect(rd.text);
            pieces.push_back({rd.text, QPointF(rd.textOffset) + QPointF(ink.width() / 2.0, ink.height() / 2.0)});
        }
        // Each piece belongs to the nearest mark; a caption reads top to bottom, left to right.
        std::vector<std::vector<Piece>> byMark(marks.size());
        for (const Piece& p : pieces) {
            std::size_t nearest = 0;
            for (std::size_t k = 1; k < marks.size(); ++k)
                if (QLineF(p.centre, marks[k]).length() < QLineF(p.centre, marks[nearest]).length())
                    nearest = k;
            byMark[nearest].push_back(p);
        }
        for (int k = 0; k < n; ++k) {
            std::sort(byMark[k].begin(), byMark[k].end(), [](const Piece& a, const Piece& b) {
                return std::abs(a.centre.y() - b.centre.y()) > 3.0 ? a.centre.y() < b.centre.y()
                                                                    : a.centre.x() < b.centre.x();
            });
            QStringList words;
            for (const Piece& p : byMark[k])
                words << p.text;
            EXPECT_EQ(words.join(' ').toStdString(), r.captions[k].toStdString()) << "position " << k;
        }
    }
}
