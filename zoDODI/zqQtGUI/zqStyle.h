#pragma once
// The kit's one widget style. Kit widgets paint themselves, so it draws little: menu
// frames, menu items and their sizes go to the menu's own painting hooks (zqMenuInfo),
// focus rectangles on transparent backgrounds are not drawn, and menus and combo-box
// lists get a 256 ms submenu delay, mouse tracking and sloppy submenus. Everything else
// is Qt's common style.
#include <QColor>
#include <QCommonStyle>
#include <QObject>

class QPainter;
class QSize;
class QStyleOption;
class QStyleOptionMenuItem;

// The painting hooks of a menu that the style asks for (the kit's context menus answer
// them), with the menu's five colours.
class zqMenuInfo {
public:
    zqMenuInfo();
    virtual ~zqMenuInfo();

    virtual bool paintsFrame();
    virtual bool paintsItems();
    virtual bool sizesItems();
    virtual bool drawFrame(const QStyleOption* option, QPainter* painter);
    virtual bool drawItem(const QStyleOptionMenuItem* option, QPainter* painter);
    virtual bool itemSize(const QStyleOptionMenuItem* option, const QSize& contents, QSize& size);

    QColor colors[5];
};

Q_DECLARE_INTERFACE(zqMenuInfo, "zqMenuInfo")

class zqCommonStyle : public QCommonStyle {
    Q_OBJECT
};

class zqStyle : public QCommonStyle {
    Q_OBJECT

public:
    // The process's style, built on first use and installed as an event filter on the
    // application object.
    static zqStyle* instance();
    // Deletes the process's style now, if there is one (on the GUI thread, which made it).
    static void release();
    ~zqStyle() override;
    // The palette the editor's widgets use, whatever application they live in: the light
    // palette of Qt's own Fusion style.
    static QPalette editorPalette();

    bool eventFilter(QObject* object, QEvent* event) override;
    using QCommonStyle::polish;
    void polish(QWidget* widget) override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& pos,
                                     const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    zqStyle();

    zqCommonStyle common;
};
