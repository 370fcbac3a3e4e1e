#pragma once
// The forms' plain text labels, drawn at the editor's own density (zqOwnDensity).
#include <QLabel>

#include "zoDODI/zqQtGUI/zqOwnDensity.h"

using zqLabel = zqOwnDensity<QLabel>;
