#pragma once
// Small parts registered under test names, so that patch tests do not depend on the
// engine's real modules, and helpers to build patches from XML.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/N4Event.h"
#include "engine/core/N4MidiPart.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4PatchSettings.h"
#include "engine/core/N4StreamManager.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace patchtest {

using namespace Zel::N4;

// What every test part records.
struct Log {
    std::vector<N4Event> events;
    int processCalls = 0;
    int prepares = 0;
    int settingsReceived = 0;
    N4PatchSettings lastSettings{};
    std::vector<std::string> zz;
};

inline const zqParameterTypePercent& percentType()
{
    static const zqParameterTypePercent t;
    return t;
}
inline const zqParameterTypeString& modeType()
{
    static const zqParameterTypeString t("Soft|Medium|Hard");
    return t;
}
inline const zqParameterTypeInt& countType()
{
    static const zqParameterTypeInt t("%d", nullptr, 0, 10);
    return t;
}

// Parameters: 0 "Gain" (percent, 0.5), 1 "Mode" (list, 0), 2 "Count" (int, 0),
// 3 "Label" (text row), 4 "Blob" (data row), 5 "Hidden" (percent, unpublished).
inline const zqParameterInfo* testTable()
{
    static const zqParameterInfo rows[] = {
        {0, "Gain", 0, 0.5f, "Gain", &percentType(), nullptr, 0, nullptr},
        {1, "Mode", 0, 0.0f, "Mode", &modeType(), nullptr, 0, nullptr},
        {2, "Count", 0, 0.0f, "Count", &countType(), nullptr, 0, nullptr},
        {3, "Label", 0x74657874, 0.0f, nullptr, nullptr, nullptr, 1, nullptr},
        {4, "Blob", 0, 0.0f, nullptr, nullptr, nullptr, 1, nullptr},
        {5, "Hidden", 0, 0.25f, "Hidden", &percentType(), nullptr, 0, nullptr},
    };
    return rows;
}

template <class Base> class Recording : public Base {
public:
    Recording(zqDSP_Parent* parent, zqStreamInfo* info) : Base(parent, info)
    {
        this->setParameterTable(testTable(), 5, 6);
    }
    bool prepare(zqStreamInfo* info) override
    {
        ++log.prepares;
        return Base::prepare(info);
    }
    bool setData(std::int32_t code, const void* data, std::int32_t size) override
    {
        if (code == 'N4ps' && size == 116) {
            ++log.settingsReceived;
            std::memcpy(&log.lastSettings, data, 116);
            return true;
        }
        if (code == 'N4zz') {
            log.zz.push_back("zz");
            return true;
        }
        if (code == 3) {
            label.assign(static_cast<const char*>(data ? data : ""), data ? std::strlen(static_cast<const char*>(data)) : 0);
            hasLabel = true;
            return true;
        }
        if (code == 4) {
            blob.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + (data ? size : 0));
            return true;
        }
        return Base::setData(code, data, size);
    }
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        if (code == 3 && hasLabel) {
            *size = static_cast<std::int32_t>(label.size()) + 1;
            return label.c_str();
        }
        if (code == 4 && !blob.empty()) {
            *size = static_cast<std::int32_t>(blob.size());
            return blob.data();
        }
        return Base::getData(code, size);
    }
    bool midiEvent(const N4Event* e) override
    {
        log.events.push_back(*e);
        return Base::midiEvent(e);
    }
    Log log;
    std::string label;
    bool hasLabel = false;
    std::vector<std::uint8_t> blob;
};

// An effect that scales channels 0 and 1 by "Gain" x 2 (0.5 leaves the sound alone).
class TestEffect : public Recording<zqDSP> {
public:
    using Recording<zqDSP>::Recording;
    void process(float** in, float** out, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        ++log.processCalls;
        if (*flags & 1)
            return;
        const float g = 2.0f * values[0];
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < frames; ++s)
                out[c][offset + s] *= g;
        *flags &= ~2u;
    }
};

// An instrument that adds a constant 1.0 to channels 0 and 1 while a note is held.
class TestSynth : public Recording<zqDSP> {
public:
    using Recording<zqDSP>::Recording;
    bool midiEvent(const N4Event* e) override
    {
        if (e->kind() == 0x10 || (e->kind() == 0x90 && e->data2 > 0))
            ++held;
        else if (e->isNoteOff() && held > 0)
            --held;
        return Recording<zqDSP>::midiEvent(e);
    }
    void process(float** in, float** out, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        ++log.processCalls;
        if (held <= 0 && !alwaysOn)
            return;
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < frames; ++s)
                out[c][offset + s] += 1.0f;
        *flags &= ~2u;
    }
    int held = 0;
    bool alwaysOn = false;
};

class TestMidiPart : public Recording<N4MidiPart> {
public:
    using Recording<N4MidiPart>::Recording;
    void process(float** in, float** out, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        ++log.processCalls;
        N4MidiPart::process(in, out, frames, flags, offset);
    }
    bool setData(std::int32_t code, const void* data, std::int32_t size) override
    {
        if (code == 'N4pc')
            return N4MidiPart::setData(code, data, size);
        return Recording<N4MidiPart>::setData(code, data, size);
    }
};

template <class T> zqDSP* make(zqDSP* parent, zqStreamInfo* info)
{
    return new T(parent, info);
}

inline void registerTestParts()
{
    N4ModuleRegistry::registerModule("TestEffect", &make<TestEffect>, AudioEffect);
    N4ModuleRegistry::registerModule("TestSynth", &make<TestSynth>, Instrument);
    N4ModuleRegistry::registerModule("TestGroup", &make<TestMidiPart>, MidiGroup);
    N4ModuleRegistry::registerModule("TestProcessor", &make<TestMidiPart>, MidiProcessor);
    N4ModuleRegistry::registerModule("TestDrivenFx", &make<TestEffect>, MidiDrivenEffect);
}

// Log of whatever test part sits at index.
inline Log& logOf(N4Patch& p, int index)
{
    zqDSP* part = p.getPartObject(index);
    if (auto* e = dynamic_cast<TestEffect*>(part))
        return e->log;
    if (auto* s = dynamic_cast<TestSynth*>(part))
        return s->log;
    return dynamic_cast<TestMidiPart*>(part)->log;
}

inline std::string partXml(const char* type, const char* extra = "", const char* body = "")
{
    return std::string("<N4Part Type=\"") + type + "\"" + extra + ">" + body + "</N4Part>";
}

// A patch on an engine stream manager with a stereo host output, no parent.
struct PatchRig {
    explicit PatchRig(int blockSize = 64, float rate = 44100.0f) : frames(blockSize)
    {
        registerTestParts();
        info.setSampleRate(rate);
        info.setMaxBlockSize(blockSize);
        streams.prepare(blockSize, 2, 2);
        patch = new N4Patch(nullptr, &info, nullptr, nullptr, &streams);
        for (int c = 0; c < 2; ++c) {
            host[c].assign(static_cast<std::size_t>(blockSize), 0.0f);
            hostPtrs[c] = host[c].data();
            input[c].assign(static_cast<std::size_t>(blockSize), 0.0f);
            inputPtrs[c] = input[c].data();
        }
    }
    ~PatchRig() { delete patch; }
    bool load(const std::string& xml)
    {
        const bool ok = patch->setData('chnk', xml.c_str(), static_cast<int>(xml.size()));
        patch->prepare(&info);
        return ok;
    }
    // One block; the host output holds the patch's output afterwards.
    void block(int n = -1)
    {
        n = n < 0 ? frames : n;
        streams.beginBlock(inputPtrs, hostPtrs, n, 0);
        std::uint32_t flags = 0;
        patch->process(streams.patchBus.channels, streams.patchBus.channels, n, &flags, 0);
        streams.endBlock(n, 0);
    }
    float out(int channel, int sample) const { return host[channel][static_cast<std::size_t>(sample)]; }
    std::string save()
    {
        int length = 0;
        const char* text = patch->getState(&length);
        return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
    }
    bool midi(std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        const std::uint8_t m[3] = {a, b, c};
        return patch->midiIn(m, 0, true);
    }

    zqStreamInfo info;
    N4StreamManager streams;
    N4Patch* patch = nullptr;
    int frames;
    std::vector<float> host[2];
    std::vector<float> input[2];
    float* hostPtrs[2] = {};
    float* inputPtrs[2] = {};
};

} // namespace patchtest
