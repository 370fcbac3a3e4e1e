#pragma once
// The product family's widget classes that the forms create: the randomize button and
// the glide-mode drop-down list.
class QWidget;
class zqComboBox;
class zqPushButton;

zqPushButton* newRandomizeButton(QWidget* parent);
zqComboBox* newGlideModeBox(QWidget* parent);
