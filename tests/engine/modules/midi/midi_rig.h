#pragma once
// A patch built from patch XML with recording instruments in it, for the MIDI parts'
// tests: the recorder keeps every event it receives with the sample at which it arrived.
#include "engine/content/N4Content.h"
#include "engine/content/N4PathHandler.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/modules/N4Modules.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace midirig {

using namespace Zel::N4;

// An instrument that records every event with the sample at which it arrived: the
// number of samples the patch had it process before. It plays a constant 0.25 on its
// first two outputs while it holds a note, so tests can tell which buffers it reached.
class NoteRecorder : public zqDSP {
public:
    struct Entry {
        N4Event event;
        long long sample;    // by the samples processed so far
        double beatPosition; // the stream position the event was sent at
    };

    NoteRecorder(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    void process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        processed += frames;
        pieces.push_back(frames);
        if (held > 0 && outputs && outputs[0] && outputs[1])
            for (int i = 0; i < frames; ++i) {
                outputs[0][offset + i] += 0.25f;
                outputs[1][offset + i] += 0.25f;
            }
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
    bool midiEvent(const N4Event* e) override
    {
        entries.push_back({*e, processed, streamInfo ? streamInfo->position : 0.0});
        if (e->isNoteOn())
            ++held;
        else if (e->isNoteOff() && held > 0)
            --held;
        return true;
    }
    // Keys (data1 + transpose for notes with gain) of the note-ons received.
    std::vector<int> noteOns() const
    {
        std::vector<int> keys;
        for (const auto& en : entries)
            if (en.event.isNoteOn())
                keys.push_back(en.event.data1 + (en.event.kind() == kN4NoteOnGain ? en.event.transpose : 0));
        return keys;
    }
    std::vector<int> noteOffs() const
    {
        std::vector<int> keys;
        for (const auto& en : entries)
            if (en.event.isNoteOff())
                keys.push_back(en.event.data1);
        return keys;
    }

    long long processed = 0;
    int held = 0;
    std::vector<int> pieces;
    std::vector<Entry> entries;
};

inline zqDSP* makeRecorder(zqDSP* parent, zqStreamInfo* info)
{
    return new NoteRecorder(parent, info);
}

// A parent for the patch that records the data codes sent to it and answers 'carp'.
class PatchOwner : public zqDSP_Parent {
public:
    bool setData(std::int32_t code, const void*, std::int32_t) override
    {
        codes.push_back(code);
        return true;
    }
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        if (code == 'carp' && playing >= 0) {
            *size = 4;
            return &playing;
        }
        *size = 0;
        return nullptr;
    }
    std::vector<std::int32_t> codes;
    std::int32_t playing = -1;
};

// A patch from XML in which "MidiTestRecorder" parts record what reaches them.
struct MidiRig {
    explicit MidiRig(const std::string& parts, int blockSize = 256, double bpm = 120.0, float rate = 44100.0f)
        : frames(blockSize)
    {
        // The recorder keeps extended notes (0x60) as they come; the plain recorder is an
        // instrument that does not read them, so it gets the plain notes they carry.
        N4ModuleRegistry::registerModule("MidiTestRecorder", &makeRecorder, Instrument, 0, kTraitReadsNoteExtension);
        N4ModuleRegistry::registerModule("MidiTestPlainRecorder", &makeRecorder, Instrument);
        provideEngineModules();
        info.setSampleRate(rate);
        info.setTempo(bpm);
        info.setMaxBlockSize(blockSize);
        streams.prepare(blockSize, 2, 2);
        patch = new N4Patch(&owner, &info, &cache, nullptr, &streams);
        const std::string xml = "<N4Patch>" + parts + "</N4Patch>";
        EXPECT_TRUE(patch->setData('chnk', xml.c_str(), static_cast<int>(xml.size())));
        patch->prepare(&info);
        for (int c = 0; c < 2; ++c) {
            host[c].assign(static_cast<std::size_t>(blockSize), 0.0f);
            hostPtrs[c] = host[c].data();
        }
        block(); // the patch hands each part its list element before the first block
        for (NoteRecorder* r : recorders()) {
            r->entries.clear();
            r->processed = 0;
            r->pieces.clear();
        }
        out[0].clear();
        out[1].clear();
    }
    ~MidiRig() { delete patch; }

    zqDSP* part(int i) { return patch->getPartObject(i); }
    template <class T> T* as(int i) { return dynamic_cast<T*>(part(i)); }
    NoteRecorder* recorder(int i) { return as<NoteRecorder>(i); }
    std::vector<NoteRecorder*> recorders()
    {
        std::vector<NoteRecorder*> all;
        for (int i = 0; part(i); ++i)
            if (NoteRecorder* r = recorder(i))
                all.push_back(r);
        return all;
    }

    // One block of n frames (the rig's block size by default); the transport moves on.
    void block(int n = -1)
    {
        n = n < 0 ? frames : n;
        streams.beginBlock(hostPtrs, hostPtrs, n, 0);
        std::uint32_t flags = 0;
        patch->process(streams.patchBus.channels, streams.patchBus.channels, n, &flags, 0);
        for (int c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), streams.patchBus.channels[c], streams.patchBus.channels[c] + n);
        streams.endBlock(n, 0);
        info.advance(n);
    }
    void run(long long samples)
    {
        while (samples > 0) {
            const int n = samples < frames ? static_cast<int>(samples) : frames;
            block(n);
            samples -= n;
        }
    }
    // Sets a parameter of part i to a step of its type.
    void setStep(int i, int param, int step)
    {
        part(i)->setParameter(param, part(i)->getParameterInfo(param)->type->fromStep(step));
    }
    void send(int i, const N4Event& e) { part(i)->midiEvent(&e); }
    void press(int i, int key, int velocity = 100, float gain = 0.8f, int transpose = 0)
    {
        send(i, N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), gain, transpose));
    }
    void release(int i, int key) { send(i, N4Event::message(0x80, static_cast<std::uint8_t>(key), 0)); }
    void cc(int i, int controller, int value)
    {
        send(i, N4Event::message(0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value)));
    }
    template <class T> T data(int i, std::int32_t code)
    {
        std::int32_t size = 0;
        const void* p = part(i)->getData(code, &size);
        EXPECT_EQ(size, static_cast<std::int32_t>(sizeof(T)));
        T v{};
        if (p && size == static_cast<std::int32_t>(sizeof(T)))
            std::memcpy(&v, p, sizeof(T));
        return v;
    }
    std::string text(int i, std::int32_t code)
    {
        std::int32_t size = 0;
        const char* p = static_cast<const char*>(part(i)->getData(code, &size));
        return p && size > 0 ? std::string(p, static_cast<std::size_t>(size - 1)) : std::string();
    }

    PatchOwner owner;
    content cache{new DefaultN4PathHandler(), nullptr, 1, 1};
    zqStreamInfo info;
    N4StreamManager streams;
    N4Patch* patch = nullptr;
    int frames;
    std::vector<float> host[2];
    float* hostPtrs[2] = {};
    std::vector<float> out[2];
};

inline std::string rec() { return "<N4Part Type=\"MidiTestRecorder\"/>"; }
inline std::string plainRec() { return "<N4Part Type=\"MidiTestPlainRecorder\"/>"; }
// A part of type with n children.
inline std::string parent(const std::string& type, int children, const std::string& extra = "")
{
    return "<N4Part Type=\"" + type + "\" Children=\"" + std::to_string(children) + "\"" + extra + "/>";
}

} // namespace midirig
