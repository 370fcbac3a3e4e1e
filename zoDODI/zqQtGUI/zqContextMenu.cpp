/*
 * Draws and measures pop-up menus in one flat look whose five colours vary by menu class. Each
 * constructor copies a colour set with setColors() and then calls applyStyle(), in that order, as
 * applyStyle() builds the palette from the stored colours. drawItem(), drawFrame() and itemSize()
 * return true when they did the work and false when they left it undone. drawItem() collects its
 * rows in paintedItemsRegion, and drawFrame() keeps out of them. Two functions at the end
 * translate between menu objects and style numbers 1 to 9.
 */
#include "zoDODI/zqQtGUI/zqContextMenu.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleOption>
#include <QTextOption>

#include <cstdio>
#include <cstring>


namespace {

using Colors = QColor[5];

// By index: 0 fills the background, 1 draws the frame, 2 is for enabled text and the highlight, 3
// draws separators and 4 is for disabled text. A fourth number in a colour is its alpha.
const Colors kKitColors = {{0, 0, 0}, {120, 120, 120}, {155, 223, 17}, {255, 255, 255, 128}, {80, 80, 80}};
const Colors kFamilyColors = {{0, 0, 0}, {120, 120, 120}, {155, 223, 17}, {120, 120, 120}, {80, 80, 80}};
const Colors kLightColors = {{255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}};
const Colors kTorvixColors = {{0, 0, 0}, {69, 162, 56}, {69, 162, 56}, {69, 162, 56, 128}, {80, 80, 80}};
const Colors kTesselColors = {{0, 0, 0}, {0, 0, 0}, {82, 184, 255}, {0, 0, 0}, {80, 80, 80}};
const Colors kPelvaneColors = {{210, 210, 210}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {120, 120, 120}};
const Colors kElvarColors = {{0, 0, 0}, {0, 223, 201}, {0, 223, 201}, {0, 223, 201, 128}, {80, 80, 80}};
const Colors kDroskColors = {{0, 0, 0}, {0, 0, 0}, {2, 193, 235}, {0, 0, 0}, {80, 80, 80}};

// The position sets the style number: entry 0 is style 1. The order must match the cases of
// createMenuOfStyle().
const char* const kStyledClasses[] = {"CKestrineContextMenu", "SorvelMenu", "TorvixMenu",
                                      "QuellorMenu",          "TesselMenu", "MorvaneMenu",
                                      "PelvaneMenu",          "ElvarMenu",  "DroskMenu"};

} // namespace

// --- zqContextMenu ---

zqContextMenu::zqContextMenu(QWidget* parent) : zqOwnDensity<QMenu>(parent), paintedItemsRegion(new QRegion)
{
    setColors(kKitColors);
    applyStyle();
}

zqContextMenu::~zqContextMenu()
{
    // Hidden before the region goes, since drawFrame() and drawItem() use it.
    hide();
    if (!parentWidget())
        std::fputs("zqContextMenu has no parent\n", stdout);
    delete paintedItemsRegion;
    paintedItemsRegion = nullptr;
}

void zqContextMenu::setColors(const QColor (&c)[5])
{
    for (int i = 0; i < 5; ++i)
        colors[i] = c[i];
}

void zqContextMenu::applyStyle()
{
    setStyle(zqStyle::instance());
    // A null pixmap gives a brush that paints nothing, so roles set to it add no fill of their
    // own.
    const QBrush empty{QPixmap()};
    QPalette pal;
    auto set = [&](QPalette::ColorRole role, const QBrush& active, const QBrush& other) {
        pal.setBrush(QPalette::Active, role, active);
        pal.setBrush(QPalette::Disabled, role, other);
        pal.setBrush(QPalette::Inactive, role, other);
    };
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        set(role, QBrush(colors[2]), QBrush(colors[4]));
    set(QPalette::Button, QBrush(colors[0]), QBrush(colors[0]));
    set(QPalette::Highlight, QBrush(colors[2]), QBrush(colors[2]));
    pal.setBrush(QPalette::Active, QPalette::HighlightedText, QBrush(colors[0]));
    set(QPalette::Light, empty, QBrush(colors[4]));
    for (QPalette::ColorRole role : {QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow,
                                     QPalette::Base, QPalette::AlternateBase})
        set(role, empty, empty);
    setPalette(pal);
    setFont(QFont(QStringLiteral("Arial"), 8));
    setWindowOpacity(0.9);
}

bool zqContextMenu::paintsFrame()
{
    return true;
}
bool zqContextMenu::paintsItems()
{
    return true;
}
bool zqContextMenu::sizesItems()
{
    return true;
}

bool zqContextMenu::drawFrame(const QStyleOption* option, QPainter* painter)
{
    if (!option || !painter)
        return false;
    const QRect r = option->rect;
    painter->save();
    // Rows drawn earlier are cut out of the clip, or the fill below would paint over them.
    painter->setClipRegion(QRegion(r).subtracted(*paintedItemsRegion));
    painter->fillRect(r, colors[0]);
    painter->setPen(colors[1]);
    const int l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    // Corners are points and the edges stop one pixel short of them, so no border pixel is drawn
    // twice: in a rectangle 100 wide from 0, the top line runs from 1 to 98.
    painter->drawPoint(l, t);
    painter->drawPoint(rt, t);
    painter->drawPoint(rt, b);
    painter->drawPoint(l, b);
    painter->drawLine(l + 1, t, rt - 1, t);
    painter->drawLine(l + 1, b, rt - 1, b);
    painter->drawLine(l, t + 1, l, b - 1);
    painter->drawLine(rt, t + 1, rt, b - 1);
    painter->restore();
    return true;
}

bool zqContextMenu::drawItem(const QStyleOptionMenuItem* option, QPainter* painter)
{
    if (!option || !painter)
        return false;
    // Added before the kind is checked, so drawFrame() also stays out of rows for which this
    // returns false.
    const QRect r = option->rect;
    *paintedItemsRegion += r;
    if (option->menuItemType == QStyleOptionMenuItem::Separator) {
        painter->fillRect(r, colors[0]);
        painter->save();
        painter->setPen(colors[3]);
        const int y = r.top() + r.height() / 2;
        painter->drawLine(r.left() + 5, y, r.right() - 9, y);
        painter->restore();
        return true;
    }
    if (option->menuItemType != QStyleOptionMenuItem::Normal && option->menuItemType != QStyleOptionMenuItem::SubMenu)
        return false;

    painter->save();
    const QPalette& pal = palette();
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool selected = option->state & QStyle::State_Selected;
    QColor pen;
    if (enabled && selected) {
        painter->fillRect(r, pal.brush(QPalette::Highlight));
        pen = pal.color(QPalette::HighlightedText);
    } else if (enabled) {
        painter->fillRect(r, pal.brush(QPalette::Button));
        pen = pal.color(QPalette::ButtonText);
    } else {
        painter->fillRect(r, pal.brush(QPalette::Button));
        // The Disabled group is named because the menu itself is normally enabled, and its current
        // group would give the usual text colour.
        pen = pal.color(QPalette::Disabled, QPalette::ButtonText);
    }
    QRect textRect = r.adjusted(5, 0, -5, 0);
    if (option->checkType == QStyleOptionMenuItem::Exclusive ||
        option->checkType == QStyleOptionMenuItem::NonExclusive) {
        // The box covers 10 by 10 pixels, starting one pixel below the row's top, so it needs a
        // row at least 11 pixels high. Its corners get half alpha, which makes them look rounded.
        const int x0 = textRect.left(), y0 = r.top() + 1;
        QColor faint = pen;
        faint.setAlpha(128);
        painter->setPen(faint);
        painter->drawPoint(x0, y0);
        painter->drawPoint(x0 + 9, y0);
        painter->drawPoint(x0 + 9, y0 + 9);
        painter->drawPoint(x0, y0 + 9);
        painter->setPen(pen);
        painter->drawLine(x0 + 1, y0, x0 + 8, y0);
        painter->drawLine(x0, y0 + 1, x0, y0 + 8);
        painter->drawLine(x0 + 9, y0 + 1, x0 + 9, y0 + 8);
        painter->drawLine(x0 + 1, y0 + 9, x0 + 8, y0 + 9);
        if (option->checked) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->drawLine(x0 + 1, y0 + 1, x0 + 9, y0 + 9);
            painter->drawLine(x0 + 9, y0 + 1, x0 + 1, y0 + 9);
        }
        painter->setRenderHint(QPainter::Antialiasing, false);
    }
    // Asks about the whole menu, not this item, so texts line up whether or not a row has a box:
    // 10 pixels of box and 5 of gap.
    if (option->menuHasCheckableItems)
        textRect.setLeft(textRect.left() + 15);
    painter->setPen(pen);
    painter->drawText(QRectF(QStyle::visualRect(option->direction, r, textRect)), option->text, QTextOption());
    if (option->menuItemType == QStyleOptionMenuItem::SubMenu) {
        QColor arrow = pen;
        arrow.setAlpha(255);
        painter->setPen(arrow);
        // Five lines form a triangle pointing right. In a row 14 high at top 0, c is 7 - 3 = 4 and
        // the lines lie at 4 to 8; their lengths are 2, 3, 4, 3 and 2 pixels.
        const int c = r.top() + r.height() / 2 - 3;
        const int ends[5] = {7, 6, 5, 6, 7};
        for (int i = 0; i < 5; ++i)
            painter->drawLine(r.right() - 8, c + i, r.right() - ends[i], c + i);
    }
    painter->restore();
    return true;
}

bool zqContextMenu::itemSize(const QStyleOptionMenuItem* option, const QSize& contents, QSize& size)
{
    if (!option)
        return false;
    const auto kind = option->menuItemType;
    if (kind != QStyleOptionMenuItem::Normal && kind != QStyleOptionMenuItem::DefaultItem &&
        kind != QStyleOptionMenuItem::SubMenu)
        return false;
    // The additions mirror drawItem(): 5 pixels of margin on each side, 10 for the arrow and 15
    // for the check box column. Contents 60 wide for a submenu in a checkable menu give 60 + 10 +
    // 10 + 15 = 95.
    int width = contents.width() + 10;
    if (kind == QStyleOptionMenuItem::SubMenu)
        width += 10;
    if (option->menuHasCheckableItems)
        width += 15;
    size = QSize(width, fontMetrics().height());
    return true;
}

// --- the styled menu classes ---

CKestrineContextMenu::CKestrineContextMenu(QWidget* parent) : zqContextMenu(parent)
{
    // The base constructor has already applied the kit colours, so applyStyle() runs again to
    // replace them.
    setColors(kFamilyColors);
    applyStyle();
}

#define ZQ_STYLED_MENU(Name, Palette)                                                                               \
    Name::Name() : zqContextMenu(nullptr)                                                                           \
    {                                                                                                               \
        setColors(Palette);                                                                                         \
        applyStyle();                                                                                               \
    }

ZQ_STYLED_MENU(SorvelMenu, kLightColors)
ZQ_STYLED_MENU(TorvixMenu, kTorvixColors)
ZQ_STYLED_MENU(QuellorMenu, kLightColors)
ZQ_STYLED_MENU(TesselMenu, kTesselColors)
ZQ_STYLED_MENU(MorvaneMenu, kLightColors)
ZQ_STYLED_MENU(PelvaneMenu, kPelvaneColors)
ZQ_STYLED_MENU(ElvarMenu, kElvarColors)
ZQ_STYLED_MENU(DroskMenu, kDroskColors)

int menuStyleNumber(const QObject* menu)
{
    if (!menu)
        return 0;
    // The whole name from the meta-object is compared: "TorvixMenu" is entry 2 and gives 3, a name
    // not listed gives 0.
    const char* name = menu->metaObject()->className();
    for (int i = 0; i < 9; ++i)
        if (std::strcmp(name, kStyledClasses[i]) == 0)
            return i + 1;
    return 0;
}

// The inverse of menuStyleNumber(). A number outside 1 to 9, including its 0, gives null, so
// callers must check. The menu has no parent and belongs to the caller.
zqContextMenu* createMenuOfStyle(int styleNumber)
{
    switch (styleNumber) {
    case 1: return new CKestrineContextMenu(nullptr);
    case 2: return new SorvelMenu;
    case 3: return new TorvixMenu;
    case 4: return new QuellorMenu;
    case 5: return new TesselMenu;
    case 6: return new MorvaneMenu;
    case 7: return new PelvaneMenu;
    case 8: return new ElvarMenu;
    case 9: return new DroskMenu;
    default: return nullptr;
    }
}
