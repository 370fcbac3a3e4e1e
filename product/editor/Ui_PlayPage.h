#pragma once
// The play page's form: the background with every sound control, the tube meters, the
// LEDs, the wheels, the keyboard, the randomize button, the logo and the labels.
#include <QString>

class QLabel;
class QWidget;
class zqFrame;
class zqKeyboardDisplay;
class zqPoti;
class zqPushButton;

class Ui_PlayPage {
public:
    // Object names of the 50 parameter controls, the six tubes and the two LEDs, in form order.
    static const char* const kParameterControls[50];
    static const char* const kTubes[6];
    static const char* const kSectionLabels[10];

    zqFrame* background = nullptr;
    zqPoti* PitchWheel = nullptr;
    zqPoti* ModWheel = nullptr;
    zqKeyboardDisplay* keyboard = nullptr;
    zqFrame* instrumentNameLogo = nullptr;
    zqPushButton* RandomizeButton = nullptr;
    zqFrame* ArpLED = nullptr;
    zqFrame* LFOLED = nullptr;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};
