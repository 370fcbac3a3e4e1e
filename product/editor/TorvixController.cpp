/*
 * Extends the family's preset controller with a "Randomize" action. Triggering it sends the DSP a
 * 'ptwm' message without payload, between the start and end signals; both signals and the true
 * result come even without a controller or DSP.
 */
#include "product/editor/TorvixController.h"

#include "framework/zqDSP.h"

bool RandomizeAction::trigger()
{
    emit triggerStart();
    if (controller_) {
        if (zqDSP* dsp = controller_->getDSP())
            static_cast<zelPlugin::IDSPParentInterface*>(dsp->asDSPInterface())->setData(kDataRandomize, nullptr, 0);
    }
    emit triggerEnd();
    return true;
}

TorvixController::TorvixController(zqDSP* dsp, CKestrinePlugin* plugin, const QString& productName)
    : PresetBrowserController(dsp, plugin, productName)
{
    registerAction(QStringLiteral("Randomize"), new RandomizeAction(this));
}

TorvixController::~TorvixController() = default;

void TorvixController::setEditor(QWidget* editor)
{
    editor_ = editor;
    setMenuParent(editor);
}
