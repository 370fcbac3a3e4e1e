#pragma once
#include "framework/IProgramChangeInterface.h"
