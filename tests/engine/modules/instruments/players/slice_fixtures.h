#pragma once
// Shared by the slice player and preview tests: REX loops described for the text
// backend (rendered on their beat grid by the players), patches that hold them, and
// rendering through the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/content/SampleREX.h"
#include "engine/core/N4Patch.h"
#include "engine/modules/instruments/players/SlicePlayer.h"
#include "platform/RexBackend.h"
#include "platform/RexTextBackend.h"
#include "tests/common/temp_folder.h"
#include "tools/n4render/N4Render.h"

namespace slicefix {

// 44.1 kHz at 120 bpm: 22050 frames a beat.
constexpr int kLoopRate = 44100;
constexpr int kFramesPerBeat = 22050;

struct SliceSpec {
    double beat;
    int frames;
};

// The text backend stands in for the REX decoder while a test runs.
struct RexBackendScope {
    RexBackendScope() { plat::setRexBackendProvider(&plat::RexTextBackend::create); }
    ~RexBackendScope()
    {
        while (Zel::N4::rexLibraryUses() > 0)
            Zel::N4::unloadRexLibrary();
        Zel::N4::unloadRexLibrary();
        plat::setRexBackendProvider(nullptr);
    }
};

struct Folder : testcommon::TempFolder {
    Folder() : TempFolder("torvix_slices") {}
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A loop description whose slices render ramps (left rising to 1, right falling).
    std::string loop(const std::string& name, const std::vector<SliceSpec>& slices, int channels = 1) const
    {
        std::string t = "channels " + std::to_string(channels) + "\nrate 44100\ntempo 120000\noriginal 120000\n";
        for (const SliceSpec& s : slices)
            t += "slice " + std::to_string(static_cast<int>(s.beat * 15360)) + " " + std::to_string(s.frames) + "\n";
        return write(name, t);
    }
};

inline std::string slicePatch(const std::string& path, const std::string& rows = "")
{
    return "<N4Patch><N4Part Type=\"SlicePlayer\"><Content>" + path + "</Content>" + rows + "</N4Part></N4Patch>";
}

inline Zel::N4::SlicePlayer* slicePlayerOf(n4render::PatchRenderer& r)
{
    return r.patch() ? dynamic_cast<Zel::N4::SlicePlayer*>(r.patch()->getPartRecord(0)->object) : nullptr;
}

inline std::vector<float> leftOf(const n4render::RenderResult& out)
{
    std::vector<float> left;
    for (std::size_t i = 0; i < out.frames(); ++i)
        left.push_back(out.samples[i * out.channels]);
    return left;
}

// Frames from the start to just after the last frame louder than the threshold.
inline int soundingLength(const std::vector<float>& x, float threshold = 1e-3f)
{
    for (int i = static_cast<int>(x.size()) - 1; i >= 0; --i)
        if (std::fabs(x[static_cast<std::size_t>(i)]) > threshold)
            return i + 1;
    return 0;
}

inline int firstSounding(const std::vector<float>& x, float threshold = 1e-3f)
{
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return static_cast<int>(i);
    return -1;
}

} // namespace slicefix
