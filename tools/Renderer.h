#pragma once
// Offline rendering through a plug-in instance: held notes and parameter settings in,
// the first output bus out, with level statistics and the speed of processing.
#include "tools/PluginInstance.h"
#include "tools/WavFile.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace torvix {
namespace host {

struct NoteSpec
{
    int pitch = 60;           // MIDI note number
    float velocity = 0.8f;    // 0..1
    double startSeconds = 0.0;
    double endSeconds = -1.0; // negative: held to the end
    int channel = 0;
};

struct ParameterSetting
{
    Steinberg::Vst::ParamID id = 0;
    double value = 0.0;       // normalised 0..1
};

struct RenderOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double seconds = 4.0;
    double tempo = 120.0;     // transport: playing from bar 1 in 4/4
    std::vector<NoteSpec> notes;
    // Sent at offset 0 of the first block and set on the controller beforehand.
    std::vector<ParameterSetting> parameters;
    WavSampleFormat format = WavSampleFormat::Pcm16;
};

struct RenderResult
{
    WavData audio;                 // the first output bus, interleaved
    float peak = 0.0f;             // largest absolute sample
    double rms = 0.0;              // over every sample of every channel
    double audioSeconds = 0.0;
    double processSeconds = 0.0;   // wall time spent in process calls
    double realtimeFactor = 0.0;   // audioSeconds / processSeconds
    int blocks = 0;
    int outputEvents = 0;          // events the plug-in sent to the host
    int timerCalls = 0;            // run-loop timer calls made between blocks
    int nonFiniteSamples = 0;      // NaN or infinite samples (written as 0)
};

// Prepares the instance (when it is not prepared), renders, and unprepares it again
// when it was not prepared before. Between blocks the host context's run loop advances
// by the block's duration and the controller's edits are passed to the next block.
bool renderPlugin(PluginInstance& instance, const RenderOptions& options, RenderResult& result, std::string& error);

// Level of a linear value in dBFS ("-inf" for 0), for reports.
std::string decibelText(double linear);

// --- pieces the renderers of both doors share ---

// False with a reason for a sample rate, block size or length out of range.
bool checkRenderOptions(const RenderOptions& options, std::string& error);

// A plug-in's parameter ids as runs of consecutive ids (first and last of each), in
// order: the VST 3 controller's ids, or the VST 2 indices 0 to count - 1.
using ParameterRuns = std::vector<std::pair<Steinberg::Vst::ParamID, Steinberg::Vst::ParamID>>;
ParameterRuns parameterRuns(std::vector<Steinberg::Vst::ParamID> ids);

// False with a reason when a parameter setting names no parameter of the plug-in; the
// same reason through both doors.
bool checkParameterIds(const RenderOptions& options, const ParameterRuns& runs, std::string& error);

// A note's start or end at a sample of the render.
struct TimedNote
{
    long long sample;
    bool on;
    const NoteSpec* note;
};
// The notes' starts and ends in sample order (notes keep their order at equal samples).
std::vector<TimedNote> noteTimeline(const RenderOptions& options);

// Collects the rendered channels into a result: interleaved, non-finite samples counted
// and written as 0, peak and rms; finish() adds the lengths and the speed.
class RenderCollector
{
public:
    // Starts result afresh for channels channels of totalFrames frames.
    RenderCollector(RenderResult& result, const RenderOptions& options, int channels, long long totalFrames);
    void add(const float* const* channels, int frames);
    void finish(std::chrono::steady_clock::duration processTime);

private:
    RenderResult& result;
    int channels;
    long long total;
    double sampleRate;
    double sumSquares = 0.0;
};

} // namespace host
} // namespace torvix
