#pragma once
// The tube stage lives with the engine's shared DSP pieces.
#include "engine/core/TubeStage.h"
