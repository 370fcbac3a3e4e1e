/*
 * Renders a plug-in offline, block by block, and gathers its first output bus together with level
 * and speed figures. renderPlugin checks the options and the parameter ids before it prepares the
 * instance, then loops: parameter points and due notes go into the block's queues, the processor
 * runs, RenderCollector takes the samples, and the host context's timers advance. Notes come from
 * one sorted timeline that is consumed from front to back. The collector's finish must follow the
 * last add, because it turns the running sums into the final figures.
 */
#include "tools/Renderer.h"

#include "platform/vst3/processlists.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace torvix {
namespace host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Sample storage of one bus: channels owns the samples, and pointers lists the channel addresses
// in the array form the processor takes.
struct BusBuffers
{
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

// Allocates zeroed channels of the given length and points each header into its bus. The headers
// own nothing, so buses must outlive them and must not be resized while they are in use.
void makeBuses(const std::vector<int32>& layout, int32 frames, std::vector<BusBuffers>& buses,
               std::vector<AudioBusBuffers>& headers)
{
    buses.assign(layout.size(), {});
    headers.assign(layout.size(), AudioBusBuffers{});
    for (std::size_t b = 0; b < layout.size(); ++b) {
        buses[b].channels.assign(static_cast<std::size_t>(layout[b]), std::vector<float>(static_cast<std::size_t>(frames)));
        for (auto& c : buses[b].channels)
            buses[b].pointers.push_back(c.data());
        headers[b].numChannels = layout[b];
        headers[b].silenceFlags = 0;
        // Taken only once the pointer list is complete, since push_back may move it. A bus without
        // channels gets null.
        headers[b].channelBuffers32 = buses[b].pointers.empty() ? nullptr : buses[b].pointers.data();
    }
}

} // namespace

// Converts an amplitude ratio: 1.0 gives 0.00 and 0.5 gives -6.02. Zero and negative values are
// caught before the logarithm.
std::string decibelText(double linear)
{
    if (linear <= 0.0)
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(linear));
    return text;
}

bool checkRenderOptions(const RenderOptions& options, std::string& error)
{
    if (options.sampleRate < 1000.0 || options.sampleRate > 768000.0) {
        error = "sample rate out of range (1000 to 768000 Hz)";
        return false;
    }
    if (options.blockSize < 1 || options.blockSize > 65536) {
        error = "block size out of range (1 to 65536 frames)";
        return false;
    }
    // The negated comparison also refuses NaN, for which every ordered comparison is false.
    if (!(options.seconds >= 0.0) || options.seconds > 3600.0) {
        error = "length out of range (0 to 3600 seconds)";
        return false;
    }
    return true;
}

// Sorting first lets one pass build the runs: ids 5, 1, 2, 2 become 1 to 2 and 5 to 5. No ids give
// no runs.
ParameterRuns parameterRuns(std::vector<ParamID> ids)
{
    std::sort(ids.begin(), ids.end());
    ParameterRuns runs;
    for (ParamID id : ids) {
        // A difference of 0 is a duplicate and 1 is the next id; both stay in the current run.
        // Subtracting, instead of adding 1 to the last id, cannot wrap at the largest id.
        if (!runs.empty() && id - runs.back().second <= 1)   // sorted: id is not below it
            runs.back().second = std::max(runs.back().second, id);
        else
            runs.emplace_back(id, id);
    }
    return runs;
}

// Reports only the first setting whose id lies in no run. With no runs, every setting is refused,
// while an empty list of settings passes.
bool checkParameterIds(const RenderOptions& options, const ParameterRuns& runs, std::string& error)
{
    for (const ParameterSetting& p : options.parameters) {
        if (std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return p.id >= r.first && p.id <= r.second; }))
            continue;
        // The runs ("0 to 55, 9999 to 12078"); a plug-in with scattered ids is named by
        // its count.
        std::string has;
        unsigned long long count = 0;
        for (const auto& r : runs) {
            // Widened before the 1 is added, so a run over the whole id range does not wrap to 0.
            // Runs 0 to 55 and 9999 to 12078 count 56 + 2080 = 2136.
            count += static_cast<unsigned long long>(r.second - r.first) + 1;
            has += (has.empty() ? "" : ", ") + std::to_string(r.first);
            if (r.second > r.first)
                has += " to " + std::to_string(r.second);
        }
        if (runs.empty())
            has = "no parameters";
        else if (runs.size() > 4)
            has = std::to_string(count) + " parameters";
        else
            has = (count == 1 ? "parameter " : "parameters ") + has;
        error = "parameter " + std::to_string(p.id) + " out of range (the plug-in has " + has + ")";
        return false;
    }
    return true;
}

// The entries point into options.notes, so the options must outlive the timeline and their notes
// must stay in place. A note with a negative end gets no end entry.
std::vector<TimedNote> noteTimeline(const RenderOptions& options)
{
    std::vector<TimedNote> timeline;
    for (const NoteSpec& n : options.notes) {
        // A negative start moves to sample 0, and an end before the start moves up to it, so a
        // note cannot end before it begins.
        const long long on = std::llround(std::max(0.0, n.startSeconds) * options.sampleRate);
        timeline.push_back({on, true, &n});
        if (n.endSeconds >= 0.0)
            timeline.push_back({std::max(on, std::llround(n.endSeconds * options.sampleRate)), false, &n});
    }
    // Stability keeps a note's start ahead of its end when both fall on the same sample; otherwise
    // a very short note could be left sounding.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const TimedNote& a, const TimedNote& b) { return a.sample < b.sample; });
    return timeline;
}

RenderCollector::RenderCollector(RenderResult& r, const RenderOptions& options, int channelCount, long long totalFrames)
: result(r), channels(channelCount), total(totalFrames), sampleRate(options.sampleRate)
{
    // Clears what an earlier render left in the caller's result, so this must run before anything
    // else is counted there.
    result = RenderResult{};
    result.audio.sampleRate = static_cast<int>(std::lround(options.sampleRate));
    result.audio.channels = channels;
    result.audio.format = options.format;
    result.audio.samples.reserve(static_cast<std::size_t>(total * std::max(channels, 1)));
}

// Expects one pointer per channel, each with at least the given number of frames, and appends them
// frame by frame: left, right, left, right for stereo.
void RenderCollector::add(const float* const* data, int frames)
{
    ++result.blocks;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            float s = data[c][f];
            // Replaced before the statistics, because a single NaN or infinity would spoil the sum
            // of squares for the whole render.
            if (!std::isfinite(s)) {
                ++result.nonFiniteSamples;
                s = 0.0f;
            }
            result.peak = std::max(result.peak, std::fabs(s));
            sumSquares += static_cast<double>(s) * s;
            result.audio.samples.push_back(s);
        }
    }
}

// With no samples the rms stays 0 instead of dividing by zero, and so does the factor when no time
// was measured. Two seconds of audio processed in half a second give a factor of 4.
void RenderCollector::finish(std::chrono::steady_clock::duration processTime)
{
    const std::size_t count = result.audio.samples.size();
    result.rms = count ? std::sqrt(sumSquares / static_cast<double>(count)) : 0.0;
    result.audioSeconds = static_cast<double>(total) / sampleRate;
    result.processSeconds = std::chrono::duration<double>(processTime).count();
    result.realtimeFactor = result.processSeconds > 0.0 ? result.audioSeconds / result.processSeconds : 0.0;
}

bool renderPlugin(PluginInstance& instance, const RenderOptions& options, RenderResult& result, std::string& error)
{
    if (!checkRenderOptions(options, error))
        return false;
    const bool wasPrepared = instance.prepared();
    // Without a controller nothing tells which ids there are: the processor is left to
    // take or ignore them.
    if (IEditController* controller = instance.controller()) {
        std::vector<ParamID> ids;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk)
                ids.push_back(info.id);
        }
        if (!checkParameterIds(options, parameterRuns(std::move(ids)), error))
            return false;
        // This sets only the controller's view of the values; the processor receives the same
        // settings as parameter points in the first block.
        for (const ParameterSetting& p : options.parameters)
            controller->setParamNormalized(p.id, p.value);
    }
    if (!instance.prepare(options.sampleRate, options.blockSize, error))
        return false;

    const int32 block = options.blockSize;
    const int64 total = static_cast<int64>(std::llround(options.seconds * options.sampleRate));
    std::vector<BusBuffers> inBuses, outBuses;
    std::vector<AudioBusBuffers> inHeaders, outHeaders;
    makeBuses(instance.inputChannels(), block, inBuses, inHeaders);
    makeBuses(instance.outputChannels(), block, outBuses, outHeaders);
    const int outChannels = outHeaders.empty() ? 0 : outHeaders[0].numChannels;

    const std::vector<TimedNote> timeline = noteTimeline(options);

    EventList inputEvents(1024);
    EventList outputEvents(1024);
    ParameterChanges inputChanges(256);
    ParameterChanges outputChanges(256);
    ProcessContext context{};

    RenderCollector collector(result, options, outChannels, total);
    std::size_t nextEvent = 0;
    std::chrono::steady_clock::duration processTime{};
    // The last block may be short: one second at 48000 Hz in blocks of 512 takes 94 blocks, the
    // last with 384 frames. A length of 0 runs no block and still succeeds.
    for (int64 pos = 0; pos < total; pos += block) {
        const int32 frames = static_cast<int32>(std::min<int64>(block, total - pos));
        inputEvents.clear();
        outputEvents.clear();
        inputChanges.clear();
        outputChanges.clear();

        // Queues a value at the start of the block. The index is only an output of both calls, and
        // a value that gets no queue is dropped.
        auto addPoint = [&](ParamID id, ParamValue value) {
            int32 index = 0;
            if (IParamValueQueue* q = inputChanges.addParameterData(id, index))
                q->addPoint(0, value, index);
        };
        if (pos == 0)
            for (const ParameterSetting& p : options.parameters)
                addPoint(p.id, p.value);
        for (const ComponentHandler::Edit& e : instance.componentHandler().takeEdits())
            addPoint(e.id, e.value);

        // Sends the events that fall inside this block, with offsets from its start: sample 1000
        // lands in the second block of 512 at offset 488. Events at or after the end of the render
        // are not sent, so such notes simply stay held.
        while (nextEvent < timeline.size() && timeline[nextEvent].sample < pos + frames) {
            const TimedNote& t = timeline[nextEvent++];
            Event e{};
            e.busIndex = 0;
            e.sampleOffset = static_cast<int32>(t.sample - pos);
            if (t.on) {
                e.type = Event::kNoteOnEvent;
                e.noteOn.channel = static_cast<int16>(t.note->channel);
                e.noteOn.pitch = static_cast<int16>(t.note->pitch);
                e.noteOn.velocity = t.note->velocity;
                e.noteOn.length = 0;
                e.noteOn.tuning = 0.0f;
                // An id of -1 means that the note has none, so its end is matched by channel and
                // pitch.
                e.noteOn.noteId = -1;
            } else {
                e.type = Event::kNoteOffEvent;
                e.noteOff.channel = static_cast<int16>(t.note->channel);
                e.noteOff.pitch = static_cast<int16>(t.note->pitch);
                e.noteOff.velocity = 0.0f;
                e.noteOff.noteId = -1;
                e.noteOff.tuning = 0.0f;
            }
            inputEvents.addEvent(e);
        }

        const double seconds = static_cast<double>(pos) / options.sampleRate;
        const double quarters = seconds * options.tempo / 60.0;
        // These flags tell the plug-in which fields below it may read, so a flag and its field
        // must be changed together.
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                        ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid |
                        ProcessContext::kContTimeValid | ProcessContext::kSystemTimeValid;
        context.sampleRate = options.sampleRate;
        context.projectTimeSamples = pos;
        context.continousTimeSamples = pos;
        context.projectTimeMusic = quarters;
        // Rounds down to a bar of four quarters: three seconds at 120 are 6 quarters, in the bar
        // that starts at 4.
        context.barPositionMusic = std::floor(quarters / 4.0) * 4.0;
        context.tempo = options.tempo;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.systemTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();

        // Clearing the outputs keeps a plug-in that leaves a channel unwritten from repeating the
        // previous block. The silence flags are reset too, as the plug-in may have set them.
        for (auto& bus : outBuses)
            for (auto& c : bus.channels)
                std::fill(c.begin(), c.end(), 0.0f);
        for (auto& h : outHeaders)
            h.silenceFlags = 0;

        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numInputs = static_cast<int32>(inHeaders.size());
        data.numOutputs = static_cast<int32>(outHeaders.size());
        data.inputs = inHeaders.empty() ? nullptr : inHeaders.data();
        data.outputs = outHeaders.empty() ? nullptr : outHeaders.data();
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.inputEvents = &inputEvents;
        data.outputEvents = &outputEvents;
        data.processContext = &context;

        // Only the process call is timed, so collecting samples and running timers do not count
        // against the plug-in's speed.
        const auto start = std::chrono::steady_clock::now();
        instance.processor()->process(data);
        processTime += std::chrono::steady_clock::now() - start;

        result.outputEvents += outputEvents.getEventCount();
        // The collector counts blocks itself, so they are counted here only when there is no
        // output to collect.
        if (outChannels > 0)
            collector.add(outBuses[0].pointers.data(), frames);
        else
            ++result.blocks;
        // Advances by the audio time of the block in milliseconds, about 10.67 for 512 frames at
        // 48000 Hz. Using frames keeps a short last block exact.
        if (HostContext* host = instance.hostContext())
            result.timerCalls += host->advanceTime(1000.0 * frames / options.sampleRate);
    }

    // An instance that the caller had already prepared stays prepared.
    if (!wasPrepared)
        instance.unprepare();
    collector.finish(processTime);
    return true;
}

} // namespace host
} // namespace torvix
