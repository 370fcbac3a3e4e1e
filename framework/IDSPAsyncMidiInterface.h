#pragma once
#include "framework/IMIDIInterface.h"
