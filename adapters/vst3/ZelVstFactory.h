#pragma once
// The library's VST 3 class factory: one audio-processor class and one edit-controller
// class under the class IDs of the embedded configuration. The export GetPluginFactory
// (declared by the SDK's ipluginbase.h) builds it on its first call.
//
// The classes themselves register their creators by class name at load time, e.g. in
// the processor's source file:
//
//   static const bool registered = Steinberg::Vst::registerZelVstClass(
//       Steinberg::Vst::kZelVstProcessClassName, &ZelVstProcess::createInstance);
//
// A creator returns a new instance carrying one reference for the caller, or null. The
// factory looks the creator up when an instance is asked for, so the order of
// registration and factory build does not matter; a class without a creator answers
// every creation request with kOutOfMemory and a null object.
#include "pluginterfaces/base/ipluginbase.h"

namespace Steinberg {
namespace Vst {

extern const char* const kZelVstProcessClassName;      // "ZelVstProcess"
extern const char* const kZelVstControllerClassName;   // "ZelVstController"

// Factory information.
extern const char* const kZelVstVendor;   // "ZEL Zodov Technology"
extern const char* const kZelVstUrl;
extern const char* const kZelVstSupport;

using ZelVstCreateFunction = FUnknown* (*)(void* context);

// Stores (replaces) the creator of a class name; always true, for use in static
// initialisers.
bool registerZelVstClass(const char* className, ZelVstCreateFunction create);
// The creator registered under a class name, or null.
ZelVstCreateFunction findZelVstClass(const char* className);

} // namespace Vst
} // namespace Steinberg
