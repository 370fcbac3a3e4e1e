#pragma once
// The kit's pop-up menus paint themselves flat in five colours instead of the
// platform's look: 0 background and selected text, 1 border, 2 item text and selected
// background, 3 separators, 4 disabled text. zqMenuInfo carries the colours and the
// painting hooks that zqStyle asks for; zqContextMenu uses them, and the product-family
// and per-product menu classes differ only in their colours. Their style numbers (1 to
// 9) let the preset browser build submenus of the same class.
#include "zoDODI/zqQtGUI/zqOwnDensity.h"
#include <QColor>
#include <QMenu>
#include <QObject>
#include <QRegion>

#include "zoDODI/zqQtGUI/zqStyle.h"

class zqContextMenu : public zqOwnDensity<QMenu>, public zqMenuInfo {
    Q_OBJECT
    Q_INTERFACES(zqMenuInfo)

public:
    explicit zqContextMenu(QWidget* parent = nullptr);
    ~zqContextMenu() override;

    // Applies the colours: kit style, palette, 8-point Arial, opacity 0.9. Run again after
    // changing the colours.
    void applyStyle();

    bool paintsFrame() override;
    bool paintsItems() override;
    bool sizesItems() override;
    bool drawFrame(const QStyleOption* option, QPainter* painter) override;
    bool drawItem(const QStyleOptionMenuItem* option, QPainter* painter) override;
    bool itemSize(const QStyleOptionMenuItem* option, const QSize& contents, QSize& size) override;

    // Every item rectangle painted so far (kept out of the frame's background fill).
    const QRegion& paintedItems() const { return *paintedItemsRegion; }

protected:
    void setColors(const QColor (&c)[5]);

private:
    QRegion* paintedItemsRegion;
};

class CKestrineContextMenu : public zqContextMenu {
    Q_OBJECT
public:
    explicit CKestrineContextMenu(QWidget* parent = nullptr);
};


class SorvelMenu : public zqContextMenu {
    Q_OBJECT
public:
    SorvelMenu();
};
class TorvixMenu : public zqContextMenu {
    Q_OBJECT
public:
    TorvixMenu();
};
class QuellorMenu : public zqContextMenu {
    Q_OBJECT
public:
    QuellorMenu();
};
class TesselMenu : public zqContextMenu {
    Q_OBJECT
public:
    TesselMenu();
};
class MorvaneMenu : public zqContextMenu {
    Q_OBJECT
public:
    MorvaneMenu();
};
class PelvaneMenu : public zqContextMenu {
    Q_OBJECT
public:
    PelvaneMenu();
};
class ElvarMenu : public zqContextMenu {
    Q_OBJECT
public:
    ElvarMenu();
};
class DroskMenu : public zqContextMenu {
    Q_OBJECT
public:
    DroskMenu();
};

// The style number of a menu's class (1 CKestrineContextMenu .. 9 DroskMenu), 0 for any
// other menu.
int menuStyleNumber(const QObject* menu);
// A new menu without parent of the class with that style number; null for other numbers.
zqContextMenu* createMenuOfStyle(int styleNumber);
