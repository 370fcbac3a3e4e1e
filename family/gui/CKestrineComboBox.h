#pragma once
// The family's parameter-bound combo box: the kit's combo box whose pop-up list paints its
// rows as plain text in the combo box's own font, never shortened with an ellipsis. White
// text on a base that is not black would be unreadable in the list, so the list shows it
// black instead.
#include <QFont>
#include <QItemDelegate>
#include <QPalette>

#include "zoDODI/zqQtGUI/zqComboBox.h"

class CKestrineComboBox : public zqComboBox {
    Q_OBJECT
public:
    // Paints a list row: its display text only (no check box, decoration or focus frame).
    class CKestrineComboBoxListDelegate : public QItemDelegate {
    public:
        CKestrineComboBoxListDelegate(const QPalette& palette, const QFont& font, QObject* parent = nullptr)
            : QItemDelegate(parent), palette_(palette), font_(font)
        {
        }
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

        const QPalette& palette() const { return palette_; }
        const QFont& font() const { return font_; }

    private:
        QPalette palette_;
        QFont font_;
    };

    explicit CKestrineComboBox(QWidget* parent = nullptr);

    // The first time: gives the list the adjusted palette and the row painter.
    void showPopup() override;

    bool isFirstPopup() const { return firstPopup_; }
    // The palette the list gets: white text on a base that is not black turns black.
    static QPalette listPalette(const QPalette& palette);

private:
    bool firstPopup_ = true;
};
