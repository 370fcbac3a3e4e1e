/*
 * Creates the family's concrete widgets behind base-class pointers, so callers need not include
 * their headers.
 */
#include "product/editor/FamilyWidgets.h"

#include "family/gui/CKestrineComboBox.h"
#include "family/gui/CTorvixRandomizeButton.h"

zqPushButton* newRandomizeButton(QWidget* parent)
{
    return new CTorvixRandomizeButton(parent);
}

zqComboBox* newGlideModeBox(QWidget* parent)
{
    return new CKestrineComboBox(parent);
}
