#pragma once
// The product's editor window (interface 1005): the family editor root with the product's
// window form set up in its plug-in frame, the pages "PlayPage" (the default) and
// "SetupPage" (a toggle over a blurred background), the notification factory of the
// "/user:" and "/idle:" targets, and the product's adjustments of the info display and
// the footer buttons. 860 x 631, fixed.
#include "family/gui/CKestrineGUI.h"
#include "product/editor/Ui_Torvix.h"

class NotificationFactory;
class TorvixController;

class TorvixGUI : public CKestrineGUI {
    Q_OBJECT
public:
    static constexpr const char* kPlayPage = "PlayPage";
    static constexpr const char* kSetupPage = "SetupPage";
    static constexpr const char* kTextFormat = "%n: %v %u";
    static constexpr int kInfoHideMs = 2000;
    static constexpr int kBaseFontPoints = 9; // texts without a size of their own

    explicit TorvixGUI(zelPlugin::CPlugin* plugin);
    ~TorvixGUI() override;

    // The factory the Dispatcher owns.
    NotificationFactory* notificationFactory() const { return factory_; }
    const Ui_Torvix& form() const { return ui; }

    // Binds the preset-path notifications (codes 3001 and 3002; only 3001 exists) of the
    // product DSP to the controller's notification target and hands the controller the
    // factory and the editor.
    void bindController(TorvixController* controller, zelPlugin::IDSPInterface* dsp);

public slots:
    void uncheckSetupPageButton();
    // Lights the footer's SETUP button when the setup page is the one shown, else not.
    void showPageOnSetupButton();

private:
    Ui_Torvix ui;
    NotificationFactory* factory_ = nullptr;
};

// Whether the plug-in object builds its editor when no display can show it (the Qt
// off-screen platform or no GUI application). Off by default: without a display the
// plug-in runs without an editor, as a plug-in for audio only. Tests turn it on.
void setTorvixEditorWithoutDisplay(bool on);
bool torvixEditorWithoutDisplay();
// Whether a display can show the editor.
bool torvixDisplayAvailable();
