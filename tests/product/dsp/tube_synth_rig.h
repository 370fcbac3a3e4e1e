#pragma once
// A tube synth in a minimal engine setting: a voice pool of the synth's voice size, a
// patch holding the voice bookkeeping, and a parent node that answers 'N4pp' and records
// the parameter reports of the synth.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/N4Event.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"
#include "framework/zqStreamInfo.h"
#include "product/dsp/TorvixTubeSynth.h"
#include "product/dsp/TubeSynthValues.h"

namespace tubetest {

using Zel::N4::N4Event;
using V = TubeSynthValues;

class ReportingParent : public zqDSP {
public:
    explicit ReportingParent(Zel::N4::N4Patch* patch) : zqDSP(nullptr, nullptr), patch_(patch) {}
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        if (code == 0x4E347070) { // 'N4pp'
            *size = 8;
            return patch_;
        }
        return zqDSP::getData(code, size);
    }
    void parameterChanged(zelPlugin::IDSPInterface*, std::int32_t index, float value) override
    {
        reports.emplace_back(index, value);
    }
    std::vector<std::pair<int, float>> reports;

private:
    Zel::N4::N4Patch* patch_;
};

struct SynthRig {
    explicit SynthRig(float sampleRate = 48000.0f, int block = 256) : block(block)
    {
        Zel::N4::N4VoiceManager::setVoiceSize(TorvixTubeSynth::voiceRecordSize());
        info.setSampleRate(sampleRate);
        info.setMaxBlockSize(block);
        pool = std::make_unique<Zel::N4::N4VoiceManager>();
        patch = std::make_unique<Zel::N4::N4Patch>(nullptr, &info, nullptr, pool.get(), nullptr);
        patch->maxPolyphony = 0;
        parent = std::make_unique<ReportingParent>(patch.get());
        synth = std::make_unique<TorvixTubeSynth>(parent.get(), &info);
        synth->prepare(&info);
    }
    ~SynthRig() { synth.reset(); }

    // A steady test tone: oscillator 2 and drift off, amplifier envelope held.
    void plainTone()
    {
        set(V::kMixOsc2, 0.0f);
        set(V::kDrift, 0.0f);
    }
    void set(int row, float w) { synth->setParameter(row, w); }
    void note(int key, int velocity = 100, float gain = 1.0f, int transpose = 0)
    {
        const N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), gain,
                                          transpose);
        synth->midiEvent(&e);
    }
    void off(int key, int velocity = 0)
    {
        const N4Event e = N4Event::message(0x80, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity));
        synth->midiEvent(&e);
    }
    void cc(int controller, int value)
    {
        const N4Event e = N4Event::message(0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value));
        synth->midiEvent(&e);
    }
    // Renders frames samples in blocks; answers the left channel (the right must match).
    std::vector<float> render(int frames)
    {
        std::vector<float> l(static_cast<std::size_t>(frames), 0.0f), r(l);
        for (int done = 0; done < frames; done += block) {
            const int n = std::min(block, frames - done);
            float* ch[2] = {l.data() + done, r.data() + done};
            std::uint32_t flags = zelPlugin::kProcessClearOutputs;
            synth->process(nullptr, ch, n, &flags, 0);
        }
        mismatch = mismatch || l != r;
        return l;
    }
    int soundingVoices() const
    {
        int n = 0;
        for (Zel::N4::N4Voice* v = synth->ownVoices(); v; v = v->nextOfOwner)
            n += v->state > 0 ? 1 : 0;
        return n;
    }
    float seconds(int samples) { return static_cast<float>(samples) / info.getSampleRate(); }

    int block;
    bool mismatch = false;
    zqStreamInfo info;
    std::unique_ptr<Zel::N4::N4VoiceManager> pool;
    std::unique_ptr<Zel::N4::N4Patch> patch;
    std::unique_ptr<ReportingParent> parent;
    std::unique_ptr<TorvixTubeSynth> synth;
};

// Frequency from the upward zero crossings in [from, to), interpolated between samples.
inline double measureFrequency(const std::vector<float>& x, int from, int to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int i = std::max(from, 1); i < to && i < static_cast<int>(x.size()); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = (i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * sampleRate / (last - first) : 0.0;
}

// RMS of consecutive windows of n samples.
inline std::vector<double> windowRms(const std::vector<float>& x, int n)
{
    std::vector<double> out;
    for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= x.size(); i += static_cast<std::size_t>(n)) {
        double s = 0.0;
        for (int k = 0; k < n; ++k)
            s += static_cast<double>(x[i + k]) * x[i + k];
        out.push_back(std::sqrt(s / n));
    }
    return out;
}

// Peak-to-peak of consecutive windows of n samples (a level measure that does not depend
// on where the window cuts the waveform once it spans a period).
inline std::vector<double> windowSpan(const std::vector<float>& x, int n)
{
    std::vector<double> out;
    for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= x.size(); i += static_cast<std::size_t>(n)) {
        float lo = x[i], hi = x[i];
        for (int k = 1; k < n; ++k) {
            lo = std::min(lo, x[i + k]);
            hi = std::max(hi, x[i + k]);
        }
        out.push_back(static_cast<double>(hi) - lo);
    }
    return out;
}

} // namespace tubetest
