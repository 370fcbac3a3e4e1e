/*
 * Gives the process one QStyle that hands menu painting and sizing to the menu itself and leaves
 * nearly all else to QCommonStyle. A menu call casts the widget to zqMenuInfo and asks the hooks
 * whether they want the job; a widget without hooks gets the base style. The object lives in one
 * static holder: instance() fills it and registers its removal with zqAppFootprint under the
 * holder's address, and release() names the same address to take it back.
 */
#include "zoDODI/zqQtGUI/zqStyle.h"

#include "zoDODI/zqQtGUI/zqAppFootprint.h"

#include <QStyleFactory>

#include <QCoreApplication>
#include <QStyleOption>

#include <memory>

// --- zqMenuInfo ---

zqMenuInfo::zqMenuInfo() = default;
zqMenuInfo::~zqMenuInfo() = default;

// The defaults decline, so a subclass overrides a question together with its hook: paintsFrame()
// with drawFrame(), paintsItems() with drawItem(), sizesItems() with itemSize(). The style calls
// no hook whose question answers false.
bool zqMenuInfo::paintsFrame()
{
    return false;
}
bool zqMenuInfo::paintsItems()
{
    return false;
}
bool zqMenuInfo::sizesItems()
{
    return false;
}
bool zqMenuInfo::drawFrame(const QStyleOption*, QPainter*)
{
    return false;
}
bool zqMenuInfo::drawItem(const QStyleOptionMenuItem*, QPainter*)
{
    return false;
}
bool zqMenuInfo::itemSize(const QStyleOptionMenuItem*, const QSize&, QSize&)
{
    return false;
}

// --- zqStyle ---

namespace {

// A cross-cast, as zqMenuInfo is no QWidget: it succeeds only for a widget whose class also
// derives from zqMenuInfo, and gives null for other widgets and for a null one.
zqMenuInfo* menuInfoOf(const QWidget* widget)
{
    return dynamic_cast<zqMenuInfo*>(const_cast<QWidget*>(widget));
}

// The holder's address stays the same for the life of the process, so instance() and release() can
// use it as the key in zqAppFootprint.
std::unique_ptr<zqStyle>& styleHolder()
{
    static std::unique_ptr<zqStyle> holder;
    return holder;
}

} // namespace

zqStyle::zqStyle() = default;

zqStyle* zqStyle::instance()
{
    std::unique_ptr<zqStyle>& holder = styleHolder();
    if (!holder) {
        holder.reset(new zqStyle());
        // Only the call that builds the style installs the filter, so the application object has
        // to exist by then.
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(holder.get());
        // Away with the last editor of the process, filter and all (a Qt host's application
        // outlives us).
        zqAppFootprint::add(&holder, [] { styleHolder().reset(); });
    }
    return holder.get();
}

void zqStyle::release()
{
    zqAppFootprint::takeBack(&styleHolder());
}

QPalette zqStyle::editorPalette()
{
    // The caller owns what the factory creates, and gets null if there is no such style. The
    // palette is returned by value and outlives it.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QCommonStyle().standardPalette();
}

zqStyle::~zqStyle()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool zqStyle::eventFilter(QObject*, QEvent*)
{
    return false;
}

void zqStyle::polish(QWidget* widget)
{
    QCommonStyle::polish(widget);
}

void zqStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    if (element == PE_FrameFocusRect) {
        const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        if (focus && focus->version >= 1 && focus->backgroundColor.alpha() == 0)
            return;
    } else if (element == PE_FrameMenu) {
        zqMenuInfo* info = menuInfoOf(widget);
        if (info && info->paintsFrame() && info->drawFrame(option, painter))
            return;
    }
    QCommonStyle::drawPrimitive(element, option, painter, widget);
}

void zqStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    if (element == CE_MenuItem) {
        zqMenuInfo* info = menuInfoOf(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (info && item && item->version >= 1) {
            if (info->paintsItems())
                info->drawItem(item, painter);
            return;
        }
    }
    QCommonStyle::drawControl(element, option, painter, widget);
}

QRect zqStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    // Asked of the separate plain style object, so metrics and hints looked up on the way come
    // from that object and not from the overrides in zqStyle.
    return common.subElementRect(element, option, widget);
}

void zqStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                 const QWidget* widget) const
{
    QCommonStyle::drawComplexControl(control, option, painter, widget);
}

QStyle::SubControl zqStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                  const QPoint& pos, const QWidget* widget) const
{
    return QCommonStyle::hitTestComplexControl(control, option, pos, widget);
}

QRect zqStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                              const QWidget* widget) const
{
    return common.subControlRect(control, option, sub, widget);
}

int zqStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    return QCommonStyle::pixelMetric(metric, option, widget);
}

QSize zqStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                const QWidget* widget) const
{
    if (type == CT_MenuItem) {
        zqMenuInfo* info = menuInfoOf(widget);
        if (info && info->sizesItems()) {
            QSize size(-1, -1);
            // The cast gives null for an option that is no menu item, so itemSize() must cope with
            // null. The size counts only when it answers true.
            if (info->itemSize(qstyleoption_cast<const QStyleOptionMenuItem*>(option), contents, size))
                return size;
        }
    }
    return QCommonStyle::sizeFromContents(type, option, contents, widget);
}

int zqStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_Menu_SubMenuPopupDelay:
        return 256;
    case SH_ComboBox_ListMouseTracking:
    case SH_Menu_MouseTracking:
    case SH_Menu_SloppySubMenus:
        return 1;
    default:
        return QCommonStyle::styleHint(hint, option, widget, returnData);
    }
}
