#pragma once
// Applies a settings file for the page controller (a page that offers sounds of its own
// asks for one by name): the file is the controller's settings folder (empty in this
// product) followed by the name. Its plug-in chunk ('Qhem' in either byte order) goes
// to the plug-in object as 'chnk', its values to the Router for the indices that both
// have, then the name without ".qmx" (any case) goes to the Router's DSP under 3188 and
// 'plfi' follows. No report to the host. False when the file could not be read.
#include <QString>

class CKestrineController;

bool applySettingsFile(CKestrineController& controller, const QString& name, const QString& settingsFolder = QString());
