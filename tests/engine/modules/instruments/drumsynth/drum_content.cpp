#include "drum_content.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "tools/contentgen/AudioFiles.h"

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
    return contentgen::writeWave(path, interleaved, channels, bits);
}

bool writeText(const std::string& path, const std::string& text)
{
    return contentgen::writeFile(path, text);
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
