#include "drum_content.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "engine/content/Sample.h"

namespace drumtest {

namespace {

namespace fs = std::filesystem;

std::vector<float> sineFile(double hz, int frames, int channels)
{
    std::vector<float> v(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[static_cast<std::size_t>(i) * channels + c] =
                static_cast<float>(0.5 * std::sin(6.283185307179586 * hz * i / 44100.0 + 0.3 * c));
    return v;
}

std::vector<float> noiseFile(int frames, int channels, std::uint32_t seed)
{
    std::vector<float> v(static_cast<std::size_t>(frames) * channels);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        x *= 0.5f;
    }
    return v;
}

void writeLibrary(const std::string& root, int clickBits, bool brokenOp)
{
    const std::string n = root + "Noises/";
    fs::create_directories(n);
    writeWave(n + "NoiseBand100Hz.wav", noiseFile(44100, 1, 7), 1, clickBits);
    const char* sets[3] = {"NoiseBand", "OP", "RD"};
    const int frames[3] = {88200, 45061, 56623};
    char name[64];
    for (int s = 0; s < 3; ++s) {
        for (int j = 0; j < 12; ++j) {
            std::snprintf(name, sizeof name, "%s%02d.wav", sets[s], j);
            if (brokenOp && s == 1 && j == 3) {
                writeText(n + name, "not a wave file");
                continue;
            }
            writeWave(n + name, sineFile(200.0 * (j + 1), frames[s], 2), 2, 16);
        }
    }
    for (int c = 0; c < 7; ++c) {
        std::snprintf(name, sizeof name, "CY%02d.wav", c);
        writeWave(n + name, noiseFile(22050, 2, 100 + c), 2, 16);
    }
}

// Removes the generated folders when the test process ends.
struct Cleanup {
    std::vector<std::string> roots;
    ~Cleanup()
    {
        std::error_code ignored;
        for (const std::string& r : roots)
            fs::remove_all(r, ignored);
    }
};
Cleanup s_cleanup;

std::string makeRoot(const char* tag, int clickBits, bool brokenOp)
{
    const std::string root = (fs::temp_directory_path() / ("torvix_drum_" + std::to_string(::getpid()) + "_" + tag))
                                 .string() + "/";
    fs::remove_all(root);
    s_cleanup.roots.push_back(root);
    writeLibrary(root, clickBits, brokenOp);
    return root;
}

} // namespace

bool writeWave(const std::string& path, const std::vector<float>& interleaved, int channels, int bits)
{
    const std::size_t count = interleaved.size();
    void* data = nullptr;
    std::int32_t size = 0;
    if (bits == 16) {
        size = static_cast<std::int32_t>(count * 2);
        auto* p = static_cast<std::int16_t*>(std::malloc(count * 2));
        for (std::size_t i = 0; i < count; ++i)
            p[i] = static_cast<std::int16_t>(std::lround(interleaved[i] * 32767.0f));
        data = p;
    } else {
        size = static_cast<std::int32_t>(count * 4);
        auto* p = static_cast<float*>(std::malloc(count * 4));
        std::memcpy(p, interleaved.data(), count * 4);
        data = p;
    }
    Zel::N4::Sample s(nullptr, data, size);
    s.channels = channels;
    s.frames = static_cast<std::int32_t>(count / static_cast<std::size_t>(channels));
    s.rate = 44100.0f;
    s.dataFormat = bits == 16 ? Zel::N4::Sample::kFormat16 : Zel::N4::Sample::kFormatFloat;
    return s.writeWav(path.c_str(), bits == 24);
}

bool writeText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

const std::string& contentRoot()
{
    static const std::string root = makeRoot("main", 16, false);
    return root;
}

const std::string& wideContentRoot()
{
    static const std::string root = makeRoot("wide", 24, false);
    return root;
}

const std::string& brokenContentRoot()
{
    static const std::string root = makeRoot("broken", 16, true);
    return root;
}

} // namespace drumtest
