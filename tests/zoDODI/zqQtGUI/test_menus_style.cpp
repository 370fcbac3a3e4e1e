/*
 * Checks the context menus and the style they share, mostly by painting into transparent images
 * and reading single pixels back. A menu measures and paints its own items, and the shared zqStyle
 * instance passes item sizes on to it, while a plain QMenu gets the answers of QCommonStyle.
 * Drawing an item also records its rectangle in the menu, and the frame leaves recorded rectangles
 * out. The order of painting therefore matters: items come first, the frame after them.
 */
#include <gtest/gtest.h>

#include <QCommonStyle>
#include <QPainter>
#include <QStyleOption>

#include <memory>

#include "KitTestSupport.h"
#include "KitWidget.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"
#include "zoDODI/zqQtGUI/zqStyle.h"

using kittest::pixelAt;

namespace {

// A new QImage has undefined contents, so it is cleared here; a pixel that nothing painted then
// reads as 0.
QImage blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QStyleOptionMenuItem itemOption(QMenu& menu, QStyleOptionMenuItem::MenuItemType type, const QString& text,
                                QRect rect)
{
    QStyleOptionMenuItem opt;
    // initFrom also fills in the state and the rectangle from the menu, so it has to run before
    // the assignments below, which replace them.
    opt.initFrom(&menu);
    opt.menuItemType = type;
    opt.text = text;
    opt.rect = rect;
    opt.state = QStyle::State_Enabled;
    opt.checkType = QStyleOptionMenuItem::NotCheckable;
    opt.menuHasCheckableItems = false;
    return opt;
}

} // namespace

// Entry 2 of the five colours becomes the text colour of active items in the palette and entry 4
// that of disabled ones. The nine menus share one style object.
TEST(Menus, ColoursAndStyleNumbers)
{
    kittest::app();
    struct Case {
        int style;
        const char* className;
        QColor c[5];
    } cases[] = {
        {1, "CKestrineContextMenu", {{0, 0, 0}, {120, 120, 120}, {155, 223, 17}, {120, 120, 120}, {80, 80, 80}}},
        {2, "SorvelMenu", {{255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}}},
        {3, "TorvixMenu", {{0, 0, 0}, {69, 162, 56}, {69, 162, 56}, {69, 162, 56, 128}, {80, 80, 80}}},
        {4, "QuellorMenu", {{255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}}},
        {5, "TesselMenu", {{0, 0, 0}, {0, 0, 0}, {82, 184, 255}, {0, 0, 0}, {80, 80, 80}}},
        {6, "MorvaneMenu", {{255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}}},
        {7, "PelvaneMenu", {{210, 210, 210}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {120, 120, 120}}},
        {8, "ElvarMenu", {{0, 0, 0}, {0, 223, 201}, {0, 223, 201}, {0, 223, 201, 128}, {80, 80, 80}}},
        {9, "DroskMenu", {{0, 0, 0}, {0, 0, 0}, {2, 193, 235}, {0, 0, 0}, {80, 80, 80}}},
    };
    QWidget owner; // parented menus print nothing when destroyed
    for (const Case& c : cases) {
        std::unique_ptr<zqContextMenu> menu(createMenuOfStyle(c.style));
        ASSERT_TRUE(menu) << c.style;
        // QWidget::setParent with the parent alone would reset the window flags, so the menu's own
        // are handed back in. The unique_ptr still deletes the menu at the end of each pass,
        // before the owner goes.
        menu->setParent(&owner, menu->windowFlags());
        EXPECT_STREQ(menu->metaObject()->className(), c.className);
        EXPECT_EQ(menuStyleNumber(menu.get()), c.style);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(menu->colors[i], c.c[i]) << c.className << " colour " << i;
        EXPECT_EQ(menu->palette().color(QPalette::Active, QPalette::ButtonText), c.c[2]);
        EXPECT_EQ(menu->palette().color(QPalette::Disabled, QPalette::ButtonText), c.c[4]);
        EXPECT_EQ(menu->style(), zqStyle::instance());
    }
    // The base class has a half transparent white as colour 3 and the style number 0, for which
    // createMenuOfStyle makes no menu.
    zqContextMenu kit(&owner);
    EXPECT_EQ(kit.colors[3], QColor(255, 255, 255, 128));
    EXPECT_EQ(menuStyleNumber(&kit), 0);
    EXPECT_EQ(createMenuOfStyle(0), nullptr);
    // zqMenuInfo is a base of the menu and may sit at another address than the object, so the
    // pointer is cast to that base before it becomes a void pointer.
    EXPECT_EQ(kit.qt_metacast("zqMenuInfo"), static_cast<void*>(static_cast<zqMenuInfo*>(&kit)));
    EXPECT_EQ(kit.font().family(), QString("Arial"));
    EXPECT_EQ(kit.font().pointSize(), 8);
    // Opacity is held in steps of 1/255, about 0.004, so 0.9 is not met exactly.
    EXPECT_NEAR(kit.windowOpacity(), 0.9, 0.005); // kept in 8 bits
}

TEST(Menus, DestroyingAMenuWithoutParentSaysSo)
{
    kittest::app();
    // Capturing has to start before the deletion, as the text goes to standard output. A menu with
    // a parent must leave that output empty.
    testing::internal::CaptureStdout();
    delete new TorvixMenu;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "zqContextMenu has no parent\n");
    QWidget owner;
    testing::internal::CaptureStdout();
    delete new CKestrineContextMenu(&owner);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The contents are 50 wide. An item adds 10, a submenu 10 more and a menu with checkable items 15
// more, so a submenu in a checkable menu gets 50 + 10 + 10 + 15 = 85. The height is the font's
// line height, and the 7 passed in is ignored. Separators and scrollers are not answered.
TEST(Menus, ItemSizes)
{
    kittest::app();
    QWidget owner;
    CKestrineContextMenu menu(&owner);
    const int line = QFontMetrics(menu.font()).height();
    struct Case {
        QStyleOptionMenuItem::MenuItemType type;
        bool checkable;
        bool answered;
        int width;
    } cases[] = {
        {QStyleOptionMenuItem::Normal, false, true, 60},
        {QStyleOptionMenuItem::DefaultItem, false, true, 60},
        {QStyleOptionMenuItem::SubMenu, false, true, 70},
        {QStyleOptionMenuItem::Normal, true, true, 75},
        {QStyleOptionMenuItem::SubMenu, true, true, 85},
        {QStyleOptionMenuItem::Separator, false, false, 0},
        {QStyleOptionMenuItem::Scroller, false, false, 0},
    };
    for (const Case& c : cases) {
        QStyleOptionMenuItem opt = itemOption(menu, c.type, "x", QRect());
        opt.menuHasCheckableItems = c.checkable;
        QSize size(-1, -1);
        EXPECT_EQ(menu.itemSize(&opt, QSize(50, 7), size), c.answered) << c.type;
        if (c.answered) {
            EXPECT_EQ(size, QSize(c.width, line)) << c.type;
            // The style asks the menu.
            EXPECT_EQ(zqStyle::instance()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(50, 7), &menu),
                      QSize(c.width, line));
        }
    }
    QSize unused;
    EXPECT_FALSE(menu.itemSize(nullptr, QSize(1, 1), unused));
}

TEST(Menus, SeparatorFrameAndItems)
{
    kittest::app();
    QWidget owner;
    CKestrineContextMenu menu(&owner);
    QImage img = blank(60, 40);
    QPainter p(&img);
    // A separator: colour 0 background, a colour 3 line 5 in from the left, 9 from the right.
    QStyleOptionMenuItem sep = itemOption(menu, QStyleOptionMenuItem::Separator, "", QRect(0, 0, 60, 9));
    EXPECT_TRUE(menu.drawItem(&sep, &p));
    // The painter is ended before the image is read, so that its drawing is complete.
    p.end();
    // The rectangle is 9 high, so the line lies in its middle row, 4. It runs from x = 5 to 60 - 9
    // - 1 = 50.
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(pixelAt(img, x, 4), (x >= 5 && x <= 50) ? 0xff787878u : 0xff000000u) << x;
    EXPECT_EQ(pixelAt(img, 20, 3), 0xff000000u);

    // A default item is neither painted nor handed to the common style.
    QImage untouched = blank(60, 20);
    QPainter q(&untouched);
    QStyleOptionMenuItem def = itemOption(menu, QStyleOptionMenuItem::DefaultItem, "Default", QRect(0, 20, 60, 12));
    EXPECT_FALSE(menu.drawItem(&def, &q));
    zqStyle::instance()->drawControl(QStyle::CE_MenuItem, &def, &q, &menu);
    q.end();
    EXPECT_EQ(untouched, blank(60, 20));
    // The rectangle is recorded although drawItem returned false, and the frame test below relies
    // on that.
    EXPECT_TRUE(menu.paintedItems().contains(QRect(0, 20, 60, 12)));

    // The frame: colour 1 border, colour 0 inside, painted items left alone.
    QImage frame = blank(30, 40);
    QPainter f(&frame);
    QStyleOption fo;
    fo.rect = QRect(0, 0, 30, 40);
    // Rows 0 to 8 belong to the separator and rows 20 to 31 to the default item, both wider than
    // this frame. The border is missing there too, so the border checks use rows 15 and 39.
    EXPECT_TRUE(menu.drawFrame(&fo, &f));
    f.end();
    EXPECT_EQ(pixelAt(frame, 0, 39), 0xff787878u);
    EXPECT_EQ(pixelAt(frame, 29, 39), 0xff787878u);
    EXPECT_EQ(pixelAt(frame, 29, 15), 0xff787878u);
    EXPECT_EQ(pixelAt(frame, 15, 15), 0xff000000u);
    EXPECT_EQ(pixelAt(frame, 0, 0), 0u);   // the separator painted there earlier
    EXPECT_EQ(pixelAt(frame, 15, 25), 0u); // inside the default item's rectangle
}

// Normal items show colour 2 on colour 0, and selection swaps the two. A disabled item keeps the
// background and takes colour 4 for its text. Pixel (79, 13) is the far corner of the item, clear
// of the short texts.
TEST(Menus, SelectedDisabledCheckableAndSubmenuItems)
{
    kittest::app();
    QWidget owner;
    CKestrineContextMenu menu(&owner);
    auto draw = [&](QStyleOptionMenuItem opt) {
        QImage img = blank(80, 14);
        QPainter p(&img);
        menu.drawItem(&opt, &p);
        return img;
    };
    // Looks for one exact match anywhere, since the place of the glyphs depends on the font.
    auto hasColour = [](const QImage& img, QRgb c) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (pixelAt(img, x, y) == c)
                    return true;
        return false;
    };
    QStyleOptionMenuItem selected = itemOption(menu, QStyleOptionMenuItem::Normal, "Sel", QRect(0, 0, 80, 14));
    selected.state |= QStyle::State_Selected;
    const QImage s = draw(selected);
    EXPECT_EQ(pixelAt(s, 79, 13), qRgb(155, 223, 17)); // background colour 2
    EXPECT_TRUE(hasColour(s, qRgb(0, 0, 0)));           // text colour 0

    QStyleOptionMenuItem disabled = itemOption(menu, QStyleOptionMenuItem::Normal, "Off", QRect(0, 0, 80, 14));
    disabled.state = QStyle::State_None;
    const QImage d = draw(disabled);
    EXPECT_EQ(pixelAt(d, 79, 13), qRgb(0, 0, 0));
    EXPECT_TRUE(hasColour(d, qRgb(80, 80, 80)));

    // A checked box: corner pixels at half alpha, edges and a cross in the pen colour.
    QStyleOptionMenuItem check = itemOption(menu, QStyleOptionMenuItem::Normal, "", QRect(0, 0, 80, 14));
    // The check type alone brings up the box, as menuHasCheckableItems stays false. The empty text
    // keeps letters out of the checked pixels.
    check.checkType = QStyleOptionMenuItem::NonExclusive;
    check.checked = false;
    const QImage c = draw(check);
    EXPECT_EQ(pixelAt(c, 6, 1), qRgb(155, 223, 17));   // top edge
    EXPECT_EQ(pixelAt(c, 5, 5), qRgb(155, 223, 17));   // left edge
    EXPECT_EQ(pixelAt(c, 9, 5), qRgb(0, 0, 0));        // inside, unchecked
    EXPECT_NE(pixelAt(c, 5, 1), qRgb(155, 223, 17));   // the corner is fainter
    check.checked = true;
    EXPECT_NE(pixelAt(draw(check), 9, 5), qRgb(0, 0, 0));

    // A submenu arrow: five rows at the right end.
    const QImage sub = draw(itemOption(menu, QStyleOptionMenuItem::SubMenu, "", QRect(0, 0, 80, 14)));
    // For a height of 14 the arrow starts at row 7 - 3 = 4. Its middle row, 6, reaches x = 74,
    // while the first row does not reach 73, so the arrow points to the right.
    const int top = 14 / 2 - 3;
    EXPECT_EQ(pixelAt(sub, 71, top + 2), qRgb(155, 223, 17));
    EXPECT_EQ(pixelAt(sub, 74, top + 2), qRgb(155, 223, 17));
    EXPECT_EQ(pixelAt(sub, 75, top + 2), qRgb(0, 0, 0));
    EXPECT_EQ(pixelAt(sub, 73, top), qRgb(0, 0, 0));
}

TEST(Style, HintsFocusAndCommonBehaviour)
{
    kittest::app();
    zqStyle* style = zqStyle::instance();
    EXPECT_EQ(style, zqStyle::instance());
    EXPECT_EQ(style->qt_metacast("zqStyle"), static_cast<void*>(style));
    // These four hints are the style's own answers, while the scrollable hint below must match the
    // common style.
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SubMenuPopupDelay), 256);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_MouseTracking), 1);
    EXPECT_EQ(style->styleHint(QStyle::SH_ComboBox_ListMouseTracking), 1);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SloppySubMenus), 1);
    QCommonStyle common;
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_Scrollable), common.styleHint(QStyle::SH_Menu_Scrollable));

    auto focus = [&](QStyle* s, QColor background) {
        QImage img = blank(20, 20);
        QPainter p(&img);
        QStyleOptionFocusRect opt;
        opt.rect = QRect(2, 2, 16, 16);
        opt.backgroundColor = background;
        s->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, nullptr);
        return img;
    };
    // A fully transparent background suppresses the focus rectangle. An invalid QColor is a
    // different case: its alpha is 255, so the rectangle is drawn as the common style draws it.
    EXPECT_EQ(focus(style, QColor(0, 0, 0, 0)), blank(20, 20));
    EXPECT_EQ(focus(style, QColor(255, 255, 255)), focus(&common, QColor(255, 255, 255)));
    EXPECT_EQ(focus(style, QColor()), focus(&common, QColor()));

    // A plain menu with the kit style gets the common style's item sizes.
    QWidget owner;
    QMenu plain(&owner);
    // QWidget::setStyle does not take ownership, so the shared style outlives this menu.
    plain.setStyle(style);
    QStyleOptionMenuItem opt = itemOption(plain, QStyleOptionMenuItem::Normal, "Plain", QRect());
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(40, 10), &plain),
              common.sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(40, 10), &plain));
}
