#include "product/editor/FamilyWidgets.h"

#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqComboBox.h"

zqPushButton* newRandomizeButton(QWidget* parent)
{
    return new zqPushButton(parent);
}

zqComboBox* newGlideModeBox(QWidget* parent)
{
    return new zqComboBox(parent);
}
