// torvix-juce-check [bundle]: the Torvix bundle under JUCE's plug-in hosting, as a JUCE
// based host sees it. For each door JUCE can open (VST 3, and VST 2 when built with it):
// scan, print the description and the parameters, play a held chord for a few seconds
// with the arpeggiator on, check that the output is finite, within full scale and not
// silent, and restore the saved state into a second instance. Exit status 0 when every
// check passed.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>

namespace {

// A playing transport at 120 bpm in 4/4, moved on by the blocks rendered.
class PlayHead : public juce::AudioPlayHead
{
public:
    explicit PlayHead(double rate) : sampleRate(rate) {}
    void advance(int frames) { samples += frames; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double seconds = static_cast<double>(samples) / sampleRate;
        const double beats = seconds * 2.0;
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(samples);
        info.setTimeInSeconds(seconds);
        info.setPpqPosition(beats);
        info.setPpqPositionOfLastBarStart(std::floor(beats / 4.0) * 4.0);
        info.setIsPlaying(true);
        return info;
    }

private:
    double sampleRate;
    juce::int64 samples = 0;
};

int failures = 0;

void check(bool ok, const juce::String& what)
{
    std::printf("  [%s] %s\n", ok ? "ok" : "FAILED", what.toRawUTF8());
    if (!ok)
        ++failures;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(100) == name)
            return param;
    return nullptr;
}

struct Rendered
{
    float peak = 0.f;
    double rms = 0.0;
    int nonFinite = 0;
    int onsets = 0;   // rises of the block level from quiet: arpeggiated steps
};

// The chord C3 C4 E4 G4 held for 2.5 s of seconds, in blocks of blockSize frames.
Rendered playChord(juce::AudioPluginInstance& p, double rate, int blockSize, double seconds)
{
    PlayHead head(rate);
    p.setPlayHead(&head);
    p.setRateAndBufferSizeDetails(rate, blockSize);
    p.prepareToPlay(rate, blockSize);
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(std::max(channels, 2), blockSize);
    juce::MidiBuffer midi;
    Rendered r;
    double sum = 0.0;
    long long count = 0;
    const auto total = static_cast<long long>(seconds * rate);
    const auto release = static_cast<long long>(2.5 * rate);
    float previousLevel = 0.f;
    for (long long done = 0; done < total; done += blockSize) {
        buffer.clear();
        midi.clear();
        if (done == 0)
            for (int note : {48, 60, 64, 67})
                midi.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)), 0);
        if (done <= release && release < done + blockSize)
            for (int note : {48, 60, 64, 67})
                midi.addEvent(juce::MidiMessage::noteOff(1, note), static_cast<int>(release - done));
        p.processBlock(buffer, midi);
        head.advance(blockSize);
        float blockPeak = 0.f;
        for (int c = 0; c < p.getTotalNumOutputChannels(); ++c) {
            const float* s = buffer.getReadPointer(c);
            for (int i = 0; i < blockSize; ++i) {
                if (!std::isfinite(s[i])) {
                    ++r.nonFinite;
                    continue;
                }
                blockPeak = std::max(blockPeak, std::fabs(s[i]));
                sum += static_cast<double>(s[i]) * s[i];
                ++count;
            }
        }
        if (blockPeak > 0.05f && previousLevel < 0.5f * blockPeak)
            ++r.onsets;
        previousLevel = blockPeak;
        r.peak = std::max(r.peak, blockPeak);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    p.releaseResources();
    p.setPlayHead(nullptr);
    r.rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    return r;
}

void describe(const juce::PluginDescription& d)
{
    std::printf("  name: %s\n  manufacturer: %s\n  format: %s\n  category: %s\n  version: %s\n  uid: %08x\n"
                "  instrument: %s\n  inputs: %d, outputs: %d\n  file: %s\n",
                d.name.toRawUTF8(), d.manufacturerName.toRawUTF8(), d.pluginFormatName.toRawUTF8(),
                d.category.toRawUTF8(), d.version.toRawUTF8(), static_cast<unsigned>(d.uniqueId),
                d.isInstrument ? "yes" : "no", d.numInputChannels, d.numOutputChannels,
                d.fileOrIdentifier.toRawUTF8());
}

void checkDoor(juce::AudioPluginFormat& format, const juce::String& file)
{
    std::printf("\n== %s: %s\n", format.getName().toRawUTF8(), file.toRawUTF8());
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, file);
    check(found.size() == 1, "scan finds one plug-in (" + juce::String(found.size()) + ")");
    if (found.isEmpty())
        return;
    const juce::PluginDescription& desc = *found[0];
    describe(desc);
    check(desc.name == "Torvix", "name is Torvix");
    check(desc.isInstrument, "announced as an instrument");

    const double rate = 48000.0;
    const int blockSize = 512;
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> p = format.createInstanceFromDescription(desc, rate, blockSize, error);
    check(p != nullptr, "instance created" + (error.isEmpty() ? juce::String() : ": " + error));
    if (!p)
        return;
    std::printf("  buses: %d in, %d out; channels: %d in, %d out; latency %d; tail %.3f s\n", p->getBusCount(true),
                p->getBusCount(false), p->getTotalNumInputChannels(), p->getTotalNumOutputChannels(),
                p->getLatencySamples(), p->getTailLengthSeconds());
    const auto& params = p->getParameters();
    std::printf("  parameters: %d\n", params.size());
    int shown = 0;
    for (auto* param : params) {
        if (shown++ >= 60) {
            std::printf("    ... %d more\n", params.size() - 60);
            break;
        }
        std::printf("    %3d %-20s %-14s (default %.3f)\n", param->getParameterIndex(), param->getName(40).toRawUTF8(),
                    param->getCurrentValueAsText().toRawUTF8(), param->getDefaultValue());
    }
    check(params.size() >= 56, "the synth's 56 parameters are published");

    juce::AudioProcessorParameter* arp = findParameter(*p, "Arp");
    check(arp != nullptr, "the arpeggiator parameter \"Arp\" is there");
    if (arp) {
        arp->setValueNotifyingHost(1.0f);
        check(arp->getCurrentValueAsText() != "Off", "Arp reads " + arp->getCurrentValueAsText());
    }

    const Rendered r = playChord(*p, rate, blockSize, 4.0);
    std::printf("  chord with the arpeggiator: peak %.4f, rms %.4f, level onsets %d\n", r.peak, r.rms, r.onsets);
    check(r.nonFinite == 0, "output finite (" + juce::String(r.nonFinite) + " bad samples)");
    check(r.peak <= 1.0f, "output within full scale");
    check(r.rms > 1e-3, "output not silent");
    check(r.onsets >= 4, "arpeggiated steps heard as separate onsets");

    // State: saved from this instance, restored into a second one.
    if (auto* volume = findParameter(*p, "LPF Cutoff"))
        volume->setValueNotifyingHost(0.4f);
    juce::MemoryBlock state;
    p->getStateInformation(state);
    check(state.getSize() > 0, "state saved (" + juce::String(static_cast<int>(state.getSize())) + " bytes)");
    std::unique_ptr<juce::AudioPluginInstance> q = format.createInstanceFromDescription(desc, rate, blockSize, error);
    check(q != nullptr, "second instance created");
    if (!q)
        return;
    q->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    int differing = 0;
    const auto& qParams = q->getParameters();
    for (int i = 0; i < std::min(params.size(), qParams.size()); ++i)
        if (std::fabs(params[i]->getValue() - qParams[i]->getValue()) > 1e-6f) {
            if (differing++ < 5)
                std::printf("    differs: %s %.6f vs %.6f\n", params[i]->getName(40).toRawUTF8(), params[i]->getValue(),
                            qParams[i]->getValue());
        }
    check(differing == 0, "restored instance has the same parameter values (" + juce::String(differing) + " differ)");
    juce::MemoryBlock again;
    q->getStateInformation(again);
    check(again.getSize() > 0, "restored instance saves its state again");
    const Rendered r2 = playChord(*q, rate, blockSize, 3.0);
    check(r2.nonFinite == 0 && r2.rms > 1e-3 && r2.peak <= 1.0f, "restored instance plays");
    q.reset();
    p.reset();
}

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String bundle = argc > 1 ? juce::String(argv[1]) : juce::String(TORVIX_DEFAULT_BUNDLE);
    const juce::File bundleFile = juce::File::getCurrentWorkingDirectory().getChildFile(bundle);

    juce::VST3PluginFormat vst3;
    checkDoor(vst3, bundleFile.getFullPathName());

#if TORVIX_JUCE_VST2
    // The VST 2 door is the same library, loaded as a Linux VST 2 plug-in.
    const juce::File library = bundleFile.getChildFile("Contents/x86_64-linux/Torvix.so");
    juce::VSTPluginFormat vst2;
    checkDoor(vst2, library.getFullPathName());
#else
    std::printf("\n== VST: not built (no VST 2 interface headers for JUCE's VST 2 hosting)\n");
#endif

    std::printf("\n%s: %d check(s) failed\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
