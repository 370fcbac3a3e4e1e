#pragma once
// Shared pieces of the editor tests: the application object, a DSP whose data blocks the
// test sets, and a plug-in object with the real product DSP, controller and editor.
#include <QApplication>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

} // namespace editortest
