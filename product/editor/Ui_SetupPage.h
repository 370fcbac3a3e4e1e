#pragma once
// The setup page's form: the panel with glide time and mode, pitch-bend range, envelope
// retrigger, the MIDI-assignment buttons and the close button.
class QLabel;
class QWidget;
class zqComboBox;
class zqFrame;
class zqPoti;
class zqPushButton;

class Ui_SetupPage {
public:
    zqFrame* background = nullptr;
    zqFrame* SetupBox = nullptr;
    zqPoti* paramGlideTime = nullptr;
    zqPoti* paramPitchBendRange = nullptr;
    zqPushButton* ParamEnvRetrigger = nullptr;
    zqComboBox* paramGlideMode = nullptr;
    zqPushButton* leaveSetupPage = nullptr;
    zqPushButton* resetButton = nullptr;
    zqPushButton* saveButton = nullptr;
    zqPushButton* loadButton = nullptr;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};
