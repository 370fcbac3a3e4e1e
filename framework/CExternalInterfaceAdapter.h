#pragma once
#include "framework/CPlugin.h"
