/*
 * Drives one effect block by block from a note timeline and hands its output to a collector. The
 * options, parameter ids and output count are checked first, then the parameters are set and the
 * effect is prepared. Buffers and event slots are sized before the loop, whose turns share the
 * same pointer arrays. In each turn the events go in first, then processReplacing runs, then the
 * collector takes the block.
 */
#include "tools/Vst2Renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace torvix {
namespace host {

namespace {

// Scales 0..1 to 1..127 after clamping: 0.5 gives 63.5, which rounds to 64, while 0.003 gives
// 0.381, which rounds to 0 and is raised to 1.
unsigned char midiVelocity(float velocity)
{
    const long v = std::lround(std::min(std::max(velocity, 0.0f), 1.0f) * 127.0f);
    return static_cast<unsigned char>(std::max(1L, v)); // velocity 0 would be a note off
}

} // namespace

bool renderVst2Plugin(Vst2Plugin& plugin, const RenderOptions& options, RenderResult& result, std::string& error)
{
    if (!checkRenderOptions(options, error))
        return false;
    AEffect* effect = plugin.effect();
    ParameterRuns indices;
    if (effect->numParams > 0)
        indices.emplace_back(0, static_cast<Steinberg::Vst::ParamID>(effect->numParams - 1));
    if (!checkParameterIds(options, indices, error))
        return false;
    if (effect->numOutputs <= 0) {
        error = "the effect has no audio output";
        return false;
    }
    for (const ParameterSetting& p : options.parameters)
        effect->setParameter(effect, static_cast<VstInt32>(p.id), static_cast<float>(p.value));

    // Read before prepare changes the state, so that the end of the render knows whether to undo
    // it.
    const bool wasPrepared = plugin.prepared();
    if (!plugin.prepare(options.sampleRate, options.blockSize, error))
        return false;

    const VstInt32 block = options.blockSize;
    const long long total = std::llround(options.seconds * options.sampleRate);
    std::vector<std::vector<float>> ins(static_cast<std::size_t>(std::max(effect->numInputs, 0)),
                                        std::vector<float>(static_cast<std::size_t>(block), 0.0f));
    std::vector<std::vector<float>> outs(static_cast<std::size_t>(effect->numOutputs),
                                         std::vector<float>(static_cast<std::size_t>(block), 0.0f));
    std::vector<float*> inPtrs;
    std::vector<float*> outPtrs;
    for (auto& c : ins)
        inPtrs.push_back(c.data());
    for (auto& c : outs)
        outPtrs.push_back(c.data());
    const int outChannels = std::min(effect->numOutputs, 2);

    const std::vector<TimedNote> timeline = noteTimeline(options);
    // Sized to the whole timeline and not resized later, because the slots hold pointers to these
    // records. Even a block that holds every note has room.
    std::vector<VstMidiEvent> midi(timeline.size());
    std::vector<char> eventBlock(sizeof(VstEvents) + timeline.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(eventBlock.data());
    VstEvent** eventSlots = vstEventSlots(events);

    RenderCollector collector(result, options, outChannels, total);
    Vst2Host& host = plugin.host();
    const std::size_t midiOutBefore = host.midiOut.size();
    std::size_t next = 0;
    std::chrono::steady_clock::duration processTime{};
    for (long long pos = 0; pos < total; pos += block) {
        // The last block may be shorter: 22050 frames in blocks of 512 make 43 full ones and a
        // last one of 34.
        const auto frames = static_cast<VstInt32>(std::min<long long>(block, total - pos));
        events->numEvents = 0;
        events->reserved = 0;
        // Relies on the timeline being in sample order. For the block at 512 with 512 frames, a
        // note at 1000 goes out with offset 488, and one at 1024 waits for the next block.
        while (next < timeline.size() && timeline[next].sample < pos + frames) {
            const TimedNote& t = timeline[next];
            VstMidiEvent& m = midi[next++];
            std::memset(&m, 0, sizeof(m));
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.deltaFrames = static_cast<VstInt32>(t.sample - pos);
            m.midiData[0] = static_cast<char>((t.on ? 0x90 : 0x80) | (t.note->channel & 0x0F));
            m.midiData[1] = static_cast<char>(t.note->pitch & 0x7F);
            m.midiData[2] = static_cast<char>(t.on ? midiVelocity(t.note->velocity) : 0);
            eventSlots[events->numEvents++] = reinterpret_cast<VstEvent*>(&m);
        }
        host.setTransport(static_cast<double>(pos), options.tempo, true);
        // Cleared each time, so a channel the effect leaves unwritten is silent instead of
        // repeating the previous block.
        for (auto& c : outs)
            std::fill(c.begin(), c.end(), 0.0f);

        const auto start = std::chrono::steady_clock::now();
        if (events->numEvents > 0)
            plugin.dispatch(effProcessEvents, 0, 0, events);
        effect->processReplacing(effect, inPtrs.empty() ? nullptr : inPtrs.data(), outPtrs.data(), frames);
        processTime += std::chrono::steady_clock::now() - start;

        collector.add(outPtrs.data(), frames);
    }
    // The host's list may already hold events from before this render, so only the growth counts.
    result.outputEvents = static_cast<int>(host.midiOut.size() - midiOutBefore);

    if (!wasPrepared)
        plugin.unprepare();
    collector.finish(processTime);
    return true;
}

} // namespace host
} // namespace torvix
