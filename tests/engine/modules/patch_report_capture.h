#pragma once
// The patch state report (the engine's debug lines of the patch-state group) gathered
// while it lives, for tests of what a patch document's reading reports.
#include <string>

#include "engine/core/N4DebugPrint.h"
#include "platform/debug_output.h"

namespace modtest {

struct PatchReportCapture {
    PatchReportCapture()
    {
        plat::setDebugOutputHook(
            [](const char* text, void* self) { static_cast<PatchReportCapture*>(self)->lines += text; }, this);
        Zel::N4::setN4DebugLevel(Zel::N4::kN4DebugPatchState);
    }
    ~PatchReportCapture()
    {
        Zel::N4::setN4DebugLevel(0);
        plat::setDebugOutputHook(nullptr, nullptr);
    }
    PatchReportCapture(const PatchReportCapture&) = delete;
    PatchReportCapture& operator=(const PatchReportCapture&) = delete;
    std::string lines;
};

} // namespace modtest
