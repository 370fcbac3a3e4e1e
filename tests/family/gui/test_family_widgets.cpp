// The randomize button (double clicks only) and the family combo box's pop-up list.
#include "EditorRig.h"
#include "common/press_ends.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include "family/gui/CKestrineComboBox.h"
#include "family/gui/CKestrineController.h"
#include "family/gui/CTorvixRandomizeButton.h"

namespace {

class CountingAction : public Action {
public:
    int triggers = 0;
    bool trigger() override
    {
        ++triggers;
        return true;
    }
};

// The randomize button in a shown editor, its target an action that counts its triggers.
struct RandomizeRig : guitest::EditorRig {
    RandomizeRig()
    {
        gui = std::make_unique<CKestrineGUI>(&plugin);
        action = new CountingAction;
        gui->controller()->registerAction("Probe", action);
        button = new CTorvixRandomizeButton(gui->pluginFrame());
        button->setGeometry(0, 0, 30, 20);
        button->setProperty("target", QByteArray("./KE_Controller/Probe"));
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        gui->show();
    }
    ~RandomizeRig() { gui.reset(); }

    // Sends one mouse event of the type (an ignored one goes on to the parents).
    void send(QEvent::Type type)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(10, 10), button->mapToGlobal(QPoint(10, 10)), Qt::LeftButton, held,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(button, &e);
    }

    std::unique_ptr<CKestrineGUI> gui;
    CountingAction* action = nullptr;
    CTorvixRandomizeButton* button = nullptr;
    int clicks = 0;
};

struct ButtonFixture : RandomizeRig, ::testing::Test {};

TEST_F(ButtonFixture, ASingleClickChangesNothing)
{
    send(QEvent::MouseButtonPress);
    EXPECT_EQ(button->lookState(), 0);
    EXPECT_FALSE(button->isDown());
    send(QEvent::MouseButtonRelease); // a release after an ignored press
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(action->triggers, 0);
}

TEST_F(ButtonFixture, ADoubleClickTriggersOnceWithThePressedLookUntilTheRelease)
{
    // What the window system delivers for a double click.
    const struct Step {
        QEvent::Type type;
        int look;
        int clicks;
    } steps[] = {
        {QEvent::MouseButtonPress, 0, 0},
        {QEvent::MouseButtonRelease, 0, 0},
        {QEvent::MouseButtonDblClick, CTorvixRandomizeButton::kPressedLook, 0},
        {QEvent::MouseButtonRelease, 0, 1},
    };
    for (int round = 1; round <= 2; ++round) {
        for (const Step& s : steps) {
            send(s.type);
            EXPECT_EQ(button->lookState(), s.look) << s.type;
            EXPECT_EQ(clicks, s.clicks + round - 1) << s.type;
        }
        EXPECT_EQ(action->triggers, round);
        EXPECT_FALSE(button->isPressedByDoubleClick());
    }
}

// The second press of a double click that ended otherwise (Escape, the editor hidden and
// shown, a modal dialog, another window taking the mouse, the presses in the editor ended as
// when the host hides or closes it): the pressed look goes at once and the release triggers
// nothing; the next double click triggers again. The input goes through Qt's window-system
// entry, so Qt makes the double click as it makes a user's.
TEST(RandomizeButton, ADoubleClickEndedOtherwiseTriggersNothingAtItsRelease)
{
    for (pressends::End end : pressends::kEnds) {
        SCOPED_TRACE(pressends::nameOf(end));
        RandomizeRig r;
        CTorvixRandomizeButton* b = r.button;
        const QPoint at(10, 10);
        auto doubleClickHeld = [&] {
            pressends::mouse(b, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
            pressends::mouse(b, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 50);
            pressends::mouse(b, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 50);
        };
        auto release = [&] { pressends::mouse(b, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton); };

        doubleClickHeld();
        ASSERT_TRUE(b->isPressedByDoubleClick()) << "the second press came as no double click";
        pressends::endPress(b, at, end);
        const bool released = end == pressends::End::Release;
        EXPECT_EQ(b->lookState(), released ? CTorvixRandomizeButton::kPressedLook : 0);
        EXPECT_EQ(b->isDown(), released);
        release();
        const int triggers = released ? 1 : 0;
        EXPECT_EQ(r.action->triggers, triggers);
        EXPECT_EQ(b->lookState(), 0);
        EXPECT_FALSE(b->isDown());

        doubleClickHeld();
        release();
        EXPECT_EQ(r.action->triggers, triggers + 1) << "a double click after it did not trigger";
    }
}

TEST(FamilyComboBox, ListPaletteTurnsUnreadableWhiteTextBlack)
{
    guitest::app();
    struct Case {
        QColor text, base, expectedText;
    } cases[] = {
        {Qt::white, QColor(230, 230, 230), Qt::black},
        {Qt::white, Qt::white, Qt::black},
        {Qt::white, Qt::black, Qt::white},
        {Qt::black, Qt::white, Qt::black},
        {QColor(250, 250, 250), QColor(200, 200, 200), QColor(250, 250, 250)},
    };
    for (const Case& c : cases) {
        QPalette p;
        p.setColor(QPalette::Text, c.text);
        p.setColor(QPalette::Base, c.base);
        const QPalette list = CKestrineComboBox::listPalette(p);
        EXPECT_EQ(list.color(QPalette::Active, QPalette::Text), c.expectedText) << c.text.name().toStdString();
        EXPECT_EQ(list.color(QPalette::Active, QPalette::Base), c.base);
    }
}

// Records what the row painter hands to the text drawing, and whether anything else is drawn.
class RecordingDelegate : public CKestrineComboBox::CKestrineComboBoxListDelegate {
public:
    using CKestrineComboBoxListDelegate::CKestrineComboBoxListDelegate;
    mutable QStyleOptionViewItem seen;
    mutable QString text;
    mutable QRect rect;
    mutable int others = 0;

protected:
    void drawDisplay(QPainter*, const QStyleOptionViewItem& o, const QRect& r, const QString& t) const override
    {
        seen = o;
        rect = r;
        text = t;
    }
    void drawDecoration(QPainter*, const QStyleOptionViewItem&, const QRect&, const QPixmap&) const override
    {
        ++others;
    }
    void drawFocus(QPainter*, const QStyleOptionViewItem&, const QRect&) const override { ++others; }
    void drawCheck(QPainter*, const QStyleOptionViewItem&, const QRect&, Qt::CheckState) const override
    {
        ++others;
    }
};

TEST(FamilyComboBox, RowsArePlainUnshortenedTextInTheBoxFont)
{
    guitest::app();
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("A rather long glide mode name that does not fit"));
    item->setCheckable(true);
    item->setCheckState(Qt::Checked);
    model.appendRow(item);
    QPalette palette;
    palette.setColor(QPalette::Text, Qt::darkBlue);
    QFont font(QStringLiteral("DejaVu Sans"), 7);
    RecordingDelegate delegate(palette, font);

    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 40, 12);
    option.textElideMode = Qt::ElideRight;
    option.state |= QStyle::State_HasFocus;
    QImage canvas(40, 12, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    delegate.paint(&painter, option, model.index(0, 0));
    EXPECT_EQ(delegate.text, item->text());
    EXPECT_EQ(delegate.rect, option.rect);
    EXPECT_EQ(delegate.seen.textElideMode, Qt::ElideNone);
    EXPECT_EQ(delegate.seen.font, font);
    EXPECT_EQ(delegate.seen.palette.color(QPalette::Text), QColor(Qt::darkBlue));
    EXPECT_EQ(delegate.others, 0);
}

TEST(FamilyComboBox, FirstPopupInstallsTheRowPainterOnce)
{
    guitest::app();
    CKestrineComboBox box;
    box.addItems({"Off", "Legato", "Always"});
    QPalette p = box.palette();
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Base, QColor(240, 240, 240));
    box.setPalette(p);
    box.show();
    EXPECT_TRUE(box.isFirstPopup());
    box.showPopup();
    auto* delegate =
        dynamic_cast<CKestrineComboBox::CKestrineComboBoxListDelegate*>(box.view()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_FALSE(box.isFirstPopup());
    EXPECT_EQ(delegate->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(box.view()->viewport()->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(delegate->font(), box.font());
    box.hidePopup();
    box.showPopup();
    EXPECT_EQ(box.view()->itemDelegate(), delegate);
    box.hidePopup();
}

} // namespace
