#pragma once
// Whether a real window shows the editor drawn, not only that its window is there: a grab
// of the editor's area holds the many colours of its widgets. The checks grab again and
// again until it does or a generous deadline passes (a loaded machine may take seconds
// to paint), and report the last count.
#include <QImage>

#include "tools/X11Window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>

namespace testcommon {

// The distinct colours from which a grab of the editor's area shows the editor drawn: the
// command-line host's own bar (the product's editor drawn at scale 1 holds about 8,800).
using torvix::host::kDrawnEditorColours;
// How long a check waits for the editor to show drawn.
inline constexpr double kDrawnEditorSeconds = 20.0;

// The distinct colours of the image (alpha aside), counted up to limit.
inline int distinctColours(const QImage& image, int limit = kDrawnEditorColours)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::unordered_set<QRgb> seen;
    for (int y = 0; y < rgb.height() && static_cast<int>(seen.size()) < limit; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width() && static_cast<int>(seen.size()) < limit; ++x)
            seen.insert(line[x]);
    }
    return static_cast<int>(seen.size());
}

// Grabs (colours answers the distinct colours the editor's area shows now) until the
// editor shows drawn or the deadline passes; between grabs the host turns its loop (turn,
// which should take a few milliseconds; a short sleep without one). Answers the last count.
inline int coloursOnceDrawn(const std::function<int()>& colours, const std::function<void()>& turn = {})
{
    const auto start = std::chrono::steady_clock::now();
    int last = colours();
    while (last < kDrawnEditorColours &&
           std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kDrawnEditorSeconds)) {
        if (turn)
            turn();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        last = colours();
    }
    return last;
}

// The check of the last count: a failure names it and the PNG file in the temporary folder
// that save (given the file's path) wrote the last grab to, for a look at what was shown.
inline ::testing::AssertionResult drawnEditor(int colours, const std::function<bool(const std::string&)>& save)
{
    if (colours >= kDrawnEditorColours)
        return ::testing::AssertionSuccess();
    static int saved = 0;
    const std::string png = (std::filesystem::temp_directory_path() /
                             ("torvix-undrawn-editor-" + std::to_string(::getpid()) + "-" + std::to_string(++saved) + ".png"))
                                .string();
    ::testing::AssertionResult failure = ::testing::AssertionFailure()
                                         << "the editor was not drawn: its area shows " << colours
                                         << " colours (a drawn editor's: " << kDrawnEditorColours << " or more)";
    if (save && save(png))
        failure << ", the last grab is in " << png;
    return failure;
}

} // namespace testcommon
