/*
 * Keeps a drop-down list in step with one parameter. A change of the dynamic "target" property
 * reaches event(), and targetChanged() then connects the proxy, fills the rows from the type's
 * steps and passes the current value to setValue(). That method turns values into rows, while
 * newItemActivated() turns a picked row back into a value for valueChanged(). The face comes in
 * two passes: render() draws the slots, then paint() puts the text over them, both asking
 * topSlot() which slot counts.
 */
#include "zoDODI/zqQtGUI/zqComboBox.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "framework/zqDSP.h"
#include "framework/zqParameterInfo.h"
#include "framework/zqParameterType.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqApplication.h"

namespace {

// The tag word that marks a changed type: the framework's types carry none, every type
// counts as tag 0.
int typeTag(const zqParameterType*)
{
    return 0;
}

} // namespace

zqComboBox::zqComboBox(QWidget* parent) : zqPainted<QComboBox>(parent)
{
    RenderData& first = renderData(1);
    first.pixmapAlignment = RenderData::CenterRight;
    first.textAlignment = RenderData::CenterLeft;
    first.text = QStringLiteral("%s");
    ChildPainter::update();
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setFocusPolicy(static_cast<Qt::FocusPolicy>(4)); // the wheel bit alone: no tab or click focus
    // activated() fires for a user's choice only, not for setCurrentIndex(), so showing a value in
    // setValue() does not come back as valueChanged().
    connect(this, SIGNAL(activated(int)), this, SLOT(newItemActivated(int)));
    // Creating a dynamic property sends a DynamicPropertyChange event at once, so targetChanged()
    // already runs during construction.
    setProperty("target", QString());
}

zqComboBox::~zqComboBox()
{
    delete pendingListBoxFont;
    proxy.detach();
    proxy.setDSP(nullptr);
}

QStringList zqComboBox::stepTexts(const zqParameterType* type)
{
    QStringList texts;
    const int steps = type->getSteps();
    const int first = type->toStep(0.0f);
    // Runs to steps inclusive, so a type with getSteps() of 3 gives up to four texts. If
    // toStep(0.0f) is 2, they are read from steps 2 to 5.
    for (int i = 0; i <= steps; ++i) {
        char buffer[kParameterTextSize] = {};
        type->toString(buffer, type->fromStep(first + i));
        buffer[sizeof buffer - 1] = '\0';
        if (buffer[0] != '\0')
            texts << QString::fromUtf8(buffer);
    }
    return texts;
}

void zqComboBox::rebuildItems(const zqParameterType* type)
{
    clear();
    insertItems(0, stepTexts(type));
}

void zqComboBox::targetChanged()
{
    Dispatcher* dispatcher = findDispatcher(this);
    if (!dispatcher)
        return;
    dispatcher->disconnectObject(this);
    if (!dispatcher->connectTarget(this, property("target").toString().toUtf8(), &proxy, &parameterIndex))
        return;
    const zqParameterInfo* row = proxy.getParameterInfo(parameterIndex);
    // Remembered here so that the setValue() call below finds the type unchanged and does not fill
    // the list a second time.
    itemsType = row ? row->type : nullptr;
    itemsTypeTag = typeTag(itemsType);
    if (itemsType && itemsType->getSteps() > 0)
        rebuildItems(itemsType);
    if (zqDSP* dsp = proxy.getDSP())
        setValue(static_cast<double>(dsp->getParameter(parameterIndex)));
}

void zqComboBox::setValue(double v)
{
    value = v;
    const zqParameterInfo* row = proxy.getParameterInfo(parameterIndex);
    if (!row)
        return;
    if (row->type != itemsType || typeTag(row->type) != itemsTypeTag) {
        itemsType = row->type;
        itemsTypeTag = typeTag(row->type);
        if (itemsType && itemsType->getSteps() >= 1)
            rebuildItems(itemsType);
    }
    // Rows count from 0 but steps start at toStep(0.0f): with a first step of 2, a value on step 5
    // selects row 3.
    if (row->type)
        setCurrentIndex(row->type->toStep(static_cast<float>(v)) - row->type->toStep(0.0f));
}

// Undoes the row arithmetic of setValue(): with a first step of 2, row 3 becomes fromStep(5). Only
// the signal carries the result; the stored value stays until setValue() is called.
void zqComboBox::newItemActivated(int item)
{
    if (!proxy.getDSP())
        return;
    const zqParameterInfo* row = proxy.getParameterInfo(parameterIndex);
    if (row && row->type)
        emit valueChanged(static_cast<double>(row->type->fromStep(item + row->type->toStep(0.0f))));
}

void zqComboBox::setFocusLayer(int layer)
{
    focusLayer = layer;
    ChildPainter::update();
}

void zqComboBox::setAutomationLayer(int layer)
{
    automationLayer = layer;
    ChildPainter::update();
}

void zqComboBox::setAutomation(int state)
{
    automation = state;
    ChildPainter::update();
}

// view() makes Qt build the pop-up container if there is none. A font still waiting in
// pendingListBoxFont is not reported.
QFont zqComboBox::getListBoxFont() const
{
    return view()->font();
}

void zqComboBox::setListBoxFont(const QFont& font)
{
    delete pendingListBoxFont;
    pendingListBoxFont = new QFont(font);
}

// --- the pop-up list ---

void zqComboBox::showPopup()
{
    if (count() == 0)
        return;
    QAbstractItemView* list = view();
    list->setTextElideMode(Qt::ElideNone);
    QPalette palette = list->palette();
    if (palette.color(QPalette::Text) == QColor(Qt::white) && palette.color(QPalette::Base) != QColor(Qt::black))
        palette.setBrush(QPalette::Active, QPalette::Text, QBrush(Qt::black));
    list->setPalette(palette);
    list->doItemsLayout();
    if (pendingListBoxFont) {
        list->setFont(*pendingListBoxFont);
        delete pendingListBoxFont;
        pendingListBoxFont = nullptr;
    }

    // Measured only after a waiting font has been applied, or the width would fit the old one.
    const QFontMetrics metrics(list->font());
    const int iconExtra = iconSize().width() + 4;
    int w = 0;
    const SizeAdjustPolicy policy = sizeAdjustPolicy();
    if (policy == AdjustToContents || policy == AdjustToContentsOnFirstShow) {
        for (int i = 0; i < count(); ++i)
            w = std::max(w, metrics.horizontalAdvance(itemText(i)) + (itemIcon(i).isNull() ? 0 : iconExtra));
    } else if (static_cast<int>(policy) == 2) { // adjust to the minimum contents length
        w = minimumContentsLength() * metrics.horizontalAdvance(QChar('X'));
        for (int i = 0; i < count(); ++i)
            if (!itemIcon(i).isNull()) {
                w += iconExtra;
                break;
            }
    }
    if (count() > maxVisibleItems())
        w += 24;
    list->setMinimumWidth(std::max(w, width()));
    if (QWidget* container = list->parentWidget())
        if (container->windowOpacity() >= 1.0)
            container->setWindowOpacity(0.9);

    emit clicked();
    QComboBox::showPopup();
    list->scrollTo(list->currentIndex());
}

void zqComboBox::hidePopup()
{
    // Read before the base class hides the list, as afterwards it would be false and the focus
    // would never move.
    const bool wasVisible = view()->isVisible();
    QComboBox::hidePopup();
    zqApplication* app = zqApplication::instance();
    if (wasVisible && app && app->getMouseEventDepth() > 0) {
        QWidget* top = this;
        while (top->parentWidget())
            top = top->parentWidget();
        top->setFocus(Qt::OtherFocusReason);
    }
}

// --- painting ---

RenderData& zqComboBox::topSlot()
{
    if (focusLayer >= 1 && focusLayer <= kSlots && hasFocus())
        return renderData(focusLayer);
    return renderData(1);
}

void zqComboBox::render(QPainter& painter)
{
    // The last argument has one bit per slot, slot 1 in bit 0: focus layer 3 gives 1u << 2 = 4.
    // The range check also keeps the shift count valid.
    drawLayers(painter, 0, 2, focusLayer >= 1 && focusLayer <= kSlots ? 1u << (focusLayer - 1) : 0u);
    RenderData& top = topSlot();
    top.draw(painter, top.frame(0), top.pixmapOffset);
    displayedTextDirty = false;
    displayedText = currentText();
}

// Also true until the first render(), and again whenever the current item's text differs from the
// one noted there.
bool zqComboBox::textStyleChanged()
{
    return ChildPainter::textStyleChanged() || displayedTextDirty || currentText() != displayedText;
}

void zqComboBox::drawText(QPainter& painter, const RenderData& rd, const QString& text, int extraFlags)
{
    painter.setPen(rd.textColor);
    painter.setFont(font());
    // The rectangle keeps the widget's full size and is only shifted: an offset of 4 in a widget
    // 100 wide spans 4 to 103, so centred text moves by 4 too.
    painter.drawText(QRect(rd.textOffset, size()), alignmentFlags(rd.textAlignment) | extraFlags, text);
}

bool zqComboBox::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    QPainter painter(this);
    const RenderData& top = topSlot();
    // A slot text "Mode: %s" with the item "Saw" shows "Mode: Saw"; an empty slot text shows the
    // item alone.
    QString text = top.text;
    if (text.isEmpty())
        text = currentText();
    else
        text.replace(QLatin1String("%s"), currentText());
    drawText(painter, top, text, 0);
    // Slot 8 comes last and so lies over the item text. Without a prerendered image its own text
    // is drawn as it is, with no "%s" replaced.
    const RenderData& last = renderData(8);
    if (last.prerender && !last.prerendered().isNull())
        painter.drawImage(QPoint(0, 0), last.prerendered());
    else
        drawText(painter, last, last.text, Qt::TextSingleLine);
    return false;
}

// --- events ---

bool zqComboBox::event(QEvent* e)
{
    if (e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target")
        targetChanged();
    return QComboBox::event(e);
}

void zqComboBox::mousePressEvent(QMouseEvent* e)
{
    // Swallowed so that a right press does not open the list; the menu request arrives separately
    // in contextMenuEvent().
    if (e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QComboBox::mousePressEvent(e);
}

void zqComboBox::contextMenuEvent(QContextMenuEvent* e)
{
    emit contextMenuRequested(mapToGlobal(e->pos()));
}

// topSlot() depends on the focus, so a change of it needs a repaint when a focus layer is set.
void zqComboBox::focusInEvent(QFocusEvent* e)
{
    QComboBox::focusInEvent(e);
    if (focusLayer > 0)
        ChildPainter::update();
}

void zqComboBox::focusOutEvent(QFocusEvent* e)
{
    QComboBox::focusOutEvent(e);
    if (focusLayer > 0)
        ChildPainter::update();
}

void zqComboBox::changeEvent(QEvent* e)
{
    // Palette and font changes must not make Qt build the pop-up container early.
    bool hasContainer = false;
    for (QObject* child : children())
        if (child->objectName() == QLatin1String("QComboBoxPrivateContainer") ||
            child->inherits("QComboBoxPrivateContainer"))
            hasContainer = true;
    // With a line edit, a font change still goes to QComboBox, which has to refit that editor.
    const bool hasLineEdit = findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
    if ((e->type() == QEvent::PaletteChange && !hasContainer) ||
        (e->type() == QEvent::FontChange && !hasContainer && !hasLineEdit)) {
        QWidget::changeEvent(e);
        return;
    }
    QComboBox::changeEvent(e);
}
