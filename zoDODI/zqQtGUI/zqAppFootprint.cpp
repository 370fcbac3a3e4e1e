#include "zoDODI/zqQtGUI/zqAppFootprint.h"

#include <utility>
#include <vector>

namespace {

struct Piece {
    const void* key;
    std::function<void()> takeBack;
};

std::vector<Piece>& pieces()
{
    static std::vector<Piece> list;
    return list;
}

} // namespace

void zqAppFootprint::add(const void* key, std::function<void()> takeBack)
{
    if (!holds(key))
        pieces().push_back({key, std::move(takeBack)});
}

bool zqAppFootprint::holds(const void* key)
{
    for (const Piece& p : pieces())
        if (p.key == key)
            return true;
    return false;
}

void zqAppFootprint::takeBack(const void* key)
{
    std::vector<Piece>& list = pieces();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->key == key) {
            std::function<void()> undo = std::move(it->takeBack);
            list.erase(it);
            if (undo)
                undo();
            return;
        }
}

void zqAppFootprint::takeBackAll()
{
    std::vector<Piece>& list = pieces();
    while (!list.empty()) {
        std::function<void()> undo = std::move(list.back().takeBack);
        list.pop_back();
        if (undo)
            undo();
    }
}
