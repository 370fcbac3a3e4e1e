#pragma once
// The editor window's form: the page area and the footer with the setup button, the
// preset buttons, the info display, the preset-name button and the version area.
class MultiPurposeDisplay;
class QWidget;
class zqFrame;
class zqPushButton;

class Ui_Torvix {
public:
    static constexpr int kWidth = 860;
    static constexpr int kHeight = 631;

    zqFrame* PageFrame = nullptr;
    zqFrame* Footer = nullptr;
    zqPushButton* SetupPage = nullptr;
    MultiPurposeDisplay* MultiDisplay = nullptr;
    zqPushButton* PresetSave = nullptr;
    zqPushButton* PresetLeft = nullptr;
    zqPushButton* PresetRight = nullptr;
    zqFrame* zqFrame_2 = nullptr;
    zqPushButton* PatchName = nullptr;

    // The info display finds the dispatcher through its ancestors: call this on a frame
    // that already sits in the editor's widget tree.
    void setupUi(QWidget* frame);
    void retranslateUi(QWidget* frame);
};
