#include "tools/Vst2Renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace torvix {
namespace host {

namespace {

struct TimedNote
{
    long long sample;
    bool on;
    const NoteSpec* note;
};

unsigned char midiVelocity(float velocity)
{
    const long v = std::lround(std::min(std::max(velocity, 0.0f), 1.0f) * 127.0f);
    return static_cast<unsigned char>(std::max(1L, v)); // velocity 0 would be a note off
}

} // namespace

bool renderVst2Plugin(Vst2Plugin& plugin, const RenderOptions& options, RenderResult& result, std::string& error)
{
    if (options.sampleRate < 1000.0 || options.sampleRate > 768000.0) {
        error = "sample rate out of range (1000 to 768000 Hz)";
        return false;
    }
    if (options.blockSize < 1 || options.blockSize > 65536) {
        error = "block size out of range (1 to 65536 frames)";
        return false;
    }
    if (!(options.seconds >= 0.0) || options.seconds > 3600.0) {
        error = "length out of range (0 to 3600 seconds)";
        return false;
    }
    AEffect* effect = plugin.effect();
    for (const ParameterSetting& p : options.parameters) {
        if (static_cast<long long>(p.id) >= effect->numParams) {
            error = "parameter index " + std::to_string(p.id) + " out of range (the effect has " +
                    std::to_string(effect->numParams) + ")";
            return false;
        }
    }
    if (effect->numOutputs <= 0) {
        error = "the effect has no audio output";
        return false;
    }
    for (const ParameterSetting& p : options.parameters)
        effect->setParameter(effect, static_cast<VstInt32>(p.id), static_cast<float>(p.value));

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

    std::vector<TimedNote> timeline;
    for (const NoteSpec& n : options.notes) {
        const long long on = std::llround(std::max(0.0, n.startSeconds) * options.sampleRate);
        timeline.push_back({on, true, &n});
        if (n.endSeconds >= 0.0)
            timeline.push_back({std::max(on, std::llround(n.endSeconds * options.sampleRate)), false, &n});
    }
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const TimedNote& a, const TimedNote& b) { return a.sample < b.sample; });
    std::vector<VstMidiEvent> midi(timeline.size());
    std::vector<char> eventBlock(sizeof(VstEvents) + timeline.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(eventBlock.data());

    result = RenderResult{};
    result.audio.sampleRate = static_cast<int>(std::lround(options.sampleRate));
    result.audio.channels = outChannels;
    result.audio.format = options.format;
    result.audio.samples.reserve(static_cast<std::size_t>(total * outChannels));

    Vst2Host& host = plugin.host();
    const std::size_t midiOutBefore = host.midiOut.size();
    std::size_t next = 0;
    double sumSquares = 0.0;
    std::chrono::steady_clock::duration processTime{};
    for (long long pos = 0; pos < total; pos += block) {
        const auto frames = static_cast<VstInt32>(std::min<long long>(block, total - pos));
        events->numEvents = 0;
        events->reserved = 0;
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
            events->events[events->numEvents++] = reinterpret_cast<VstEvent*>(&m);
        }
        host.setTransport(static_cast<double>(pos), options.tempo, true);
        for (auto& c : outs)
            std::fill(c.begin(), c.end(), 0.0f);

        const auto start = std::chrono::steady_clock::now();
        if (events->numEvents > 0)
            plugin.dispatch(effProcessEvents, 0, 0, events);
        effect->processReplacing(effect, inPtrs.empty() ? nullptr : inPtrs.data(), outPtrs.data(), frames);
        processTime += std::chrono::steady_clock::now() - start;

        ++result.blocks;
        for (VstInt32 f = 0; f < frames; ++f) {
            for (int c = 0; c < outChannels; ++c) {
                float s = outs[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)];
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
    result.outputEvents = static_cast<int>(host.midiOut.size() - midiOutBefore);

    if (!wasPrepared)
        plugin.unprepare();
    const std::size_t count = result.audio.samples.size();
    result.rms = count ? std::sqrt(sumSquares / static_cast<double>(count)) : 0.0;
    result.audioSeconds = static_cast<double>(total) / options.sampleRate;
    result.processSeconds = std::chrono::duration<double>(processTime).count();
    result.realtimeFactor = result.processSeconds > 0.0 ? result.audioSeconds / result.processSeconds : 0.0;
    return true;
}

} // namespace host
} // namespace torvix
