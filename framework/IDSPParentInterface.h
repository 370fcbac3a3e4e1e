#pragma once
#include "framework/IDSPInterface.h"
