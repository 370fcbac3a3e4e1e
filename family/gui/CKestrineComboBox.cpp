#include "family/gui/CKestrineComboBox.h"

#include <QAbstractItemView>

CKestrineComboBox::CKestrineComboBox(QWidget* parent) : zqComboBox(parent) {}

QPalette CKestrineComboBox::listPalette(const QPalette& palette)
{
    QPalette p(palette);
    if (p.color(QPalette::Text) == QColor(Qt::white) && p.color(QPalette::Base) != QColor(Qt::black))
        p.setBrush(QPalette::Active, QPalette::Text, QBrush(Qt::black, Qt::SolidPattern));
    return p;
}

void CKestrineComboBox::showPopup()
{
    if (firstPopup_) {
        const QPalette p = listPalette(palette());
        QAbstractItemView* list = view();
        list->viewport()->setPalette(p);
        list->setItemDelegate(new CKestrineComboBoxListDelegate(p, font(), list));
        firstPopup_ = false;
    }
    zqComboBox::showPopup();
}

void CKestrineComboBox::CKestrineComboBoxListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                            const QModelIndex& index) const
{
    QStyleOptionViewItem o(option);
    o.palette = palette_;
    o.font = font_;
    o.textElideMode = Qt::ElideNone;
    const QString text = index.data(Qt::DisplayRole).toString();
    drawDisplay(painter, o, o.rect, text);
}
