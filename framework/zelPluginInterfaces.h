#pragma once
// All interfaces of the zelPlugin namespace.
#include "framework/IAutomationInterface.h"
#include "framework/IDSPInterface.h"
#include "framework/IMIDIInterface.h"
#include "framework/IPostInitInterface.h"
#include "framework/IProgramChangeInterface.h"
#include "framework/IRTASGUIInterface.h"
#include "framework/IRTASPluginInfoInterface.h"
#include "framework/IStreamInfoInterface.h"
