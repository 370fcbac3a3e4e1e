#pragma once
// Shared pieces of the kit's tests: the one application object of the test process
// (offscreen platform) and small DSPs with a continuous and a stepped parameter.
#include <QApplication>

#include <cstdlib>

#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace kittest {

inline QApplication* app()
{
    static int argc = 1;
    static char name[] = "kit-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A first base or member that makes sure the application exists before any widget.
struct WithApplication {
    WithApplication() { app(); }
};

inline const zqParameterTypePercent& percentType()
{
    static const zqParameterTypePercent t;
    return t;
}

inline const zqParameterTypeInt& modeType()
{
    static const zqParameterTypeInt t("%d", "", 0, 4); // five steps 0..4
    return t;
}

// Rows: 0 "Level" (percent, default 0.25), 1 "Mode" (five steps), 2 "Raw" (no type).
inline const zqParameterInfo* rows()
{
    static const zqParameterInfo r[] = {
        {0, "Level", 0, 0.25f, "Output Level", &percentType(), nullptr, 0, nullptr},
        {1, "Mode", 0, 0.0f, "Mode", &modeType(), nullptr, 0, nullptr},
        {2, "Raw", 0, 0.5f, "Raw", nullptr, nullptr, 0, nullptr},
    };
    return r;
}

struct TestDSP : zqDSP {
    explicit TestDSP(zqDSP_Parent* owner = nullptr, const char* nodeName = nullptr) : zqDSP(owner, nullptr)
    {
        setParameterTable(rows(), 3, 3);
        if (nodeName)
            setName(nodeName);
    }
    std::map<std::int32_t, float> offsets;
    float getParameterModulation(std::int32_t index, std::int32_t* present) override
    {
        auto it = offsets.find(index);
        *present = it != offsets.end();
        return *present ? it->second : 0.0f;
    }
};

} // namespace kittest
