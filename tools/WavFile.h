#pragma once
// RIFF/WAVE files of the command-line host: 16-bit PCM or 32-bit float, interleaved.
#include <cstdint>
#include <string>
#include <vector>

namespace torvix {
namespace host {

enum class WavSampleFormat { Pcm16, Float32 };

struct WavData
{
    int sampleRate = 48000;
    int channels = 2;
    WavSampleFormat format = WavSampleFormat::Pcm16;
    std::vector<float> samples;   // interleaved, channels per frame

    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Writes the file; 16-bit samples are clipped to -1..1 and rounded. False with a
// reason in error when the data is inconsistent or the file cannot be written. The file
// goes in place whole or not at all: an earlier file at the path stays as it was when
// the write fails (a full disk, a file-size limit), and keeps its permissions when it is
// replaced. A link is followed; a device or pipe at the path is written straight, and
// so is standard output (see isStandardOutput).
bool writeWavFile(const std::string& path, const WavData& data, std::string& error);

// Whether path names the process's standard output: "-", or the file standard output
// is (/dev/stdout, /proc/self/fd/1, or that file by its name). The tools then write
// their status text to standard error, so that standard output holds the WAV alone.
bool isStandardOutput(const std::string& path);

// Reads a 16-bit PCM or 32-bit float file (also in the extensible format); other
// chunks are skipped. False with a reason for anything else or a damaged file.
bool readWavFile(const std::string& path, WavData& data, std::string& error);

} // namespace host
} // namespace torvix
