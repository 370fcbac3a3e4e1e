#pragma once
// Test content for the drum synthesizer, generated on first use under the system's
// temporary folder: the noise library "Noises/" (16-bit PCM through the content
// writer) and kit files under "Content/". Band file j of every set holds a sine of
// 200 (j + 1) Hz (at its 44.1 kHz file rate) so that the band a layer reads shows in
// the rendered pitch; the click noise and cymbals are plain noise.
#include <cstdint>
#include <string>
#include <vector>

namespace drumtest {

// The content root with its trailing separator (built once per process).
const std::string& contentRoot();
// A second root whose "NoiseBand100Hz.wav" is written with 24 bits (the others as in
// contentRoot) and a third whose "OP03.wav" is not audio at all.
const std::string& wideContentRoot();
const std::string& brokenContentRoot();

// Writes one interleaved 16-bit WAV file through the content writer (bits 16), or a
// float file written with 24 bits (bits 24).
bool writeWave(const std::string& path, const std::vector<float>& interleaved, int channels, int bits);
// Writes a text file (folders created).
bool writeText(const std::string& path, const std::string& text);

} // namespace drumtest
