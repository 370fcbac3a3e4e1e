#pragma once
// Shared pieces of the editor tests: the application object, a DSP whose data blocks the
// test sets, and a plug-in object with the real product DSP, controller and editor.
#include <QApplication>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "family/plugin/Router.h"
#include "framework/CPlugin.h"
#include "framework/IAutomationInterface.h"
#include "framework/zqDSP.h"
#include "zoDODI/zqQtGUI/zqApplication.h"

namespace editortest {

inline void app()
{
    if (!QCoreApplication::instance()) {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        zqApplication::create();
    }
}

// A DSP answering getData from a table of blocks; a code without a block answers null.
class BlockDSP : public zqDSP {
public:
    BlockDSP() : zqDSP(nullptr, nullptr) {}
    void process(float**, float**, std::int32_t, std::uint32_t*, std::int32_t) override {}
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        ++reads[code];
        auto it = blocks.find(code);
        if (it == blocks.end()) {
            *size = 0;
            return nullptr;
        }
        *size = static_cast<std::int32_t>(it->second.size());
        return it->second.data();
    }
    bool setData(std::int32_t code, const void*, std::int32_t size) override
    {
        requests.push_back({code, size});
        return accept;
    }
    void setFloat(std::int32_t code, float v)
    {
        std::vector<char> b(4);
        std::memcpy(b.data(), &v, 4);
        blocks[code] = b;
    }
    void setBytes(std::int32_t code, const std::string& bytes) { blocks[code] = std::vector<char>(bytes.begin(), bytes.end()); }

    std::map<std::int32_t, std::vector<char>> blocks;
    std::map<std::int32_t, int> reads;
    std::vector<std::pair<std::int32_t, std::int32_t>> requests;
    bool accept = true;
};

// The host adapter as the processor is one: a node parent of the product DSP (so "../Torvix"
// paths resolve), whose parameter reports set the value through the Router and are
// recorded, and whose automation face records the gestures.
class NodeHost : public zqDSP_Parent, public zelPlugin::CExternalInterfaceAdapter, public zelPlugin::IAutomationInterface {
public:
    struct Call {
        std::string what;
        std::int32_t index;
        float value;
    };
    void parameterChanged(zelPlugin::IDSPInterface*, std::int32_t index, float value) override
    {
        calls.push_back({"changed", index, value});
        if (router && index >= 0)
            router->setParameter(index, value);
    }
    void beginEdit(std::int32_t index) override { calls.push_back({"begin", index, 0.0f}); }
    void performEdit(std::int32_t index, float value) override { calls.push_back({"perform", index, value}); }
    void endEdit(std::int32_t index) override { calls.push_back({"end", index, 0.0f}); }
    bool supportsAutomationRequest() override { return false; }
    void programNameChanged(const char*) override {}
    void programListChanged() override {}
    std::vector<Call> callsOf(const std::string& what) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what)
                out.push_back(c);
        return out;
    }
    Router* router = nullptr;
    std::vector<Call> calls;
};

} // namespace editortest
