#pragma once
// The VST 2 door of a plug-in library as a host uses it: Vst2Host is the host side
// (the callback that answers the version, transport, texts and capabilities and records
// what the effect reports), Vst2Plugin one effect (loaded with dlopen and VSTPluginMain,
// or made by an entry function in this process) with its set-up, chunks and texts.
#include "platform/vst2/aeffectx.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace torvix {
namespace host {

class Vst2Host
{
public:
    // The callback handed to the effect; calls reach the host the effect was loaded
    // with (its resvd1), or the host loading it while the entry point runs.
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    // Called first with every callback of every effect, on the thread it comes on, even one
    // that reaches no host (tests watch the threads of the calls); none by default.
    using Watch = void (*)(VstInt32 opcode);
    static std::atomic<Watch> watch;

    struct Automation
    {
        VstInt32 index;
        float value;
    };

    // What the host answers.
    VstInt32 version = kVstVersion;
    std::string product = "torvix-host";
    std::string vendor = "Torvix";
    double sampleRate = 48000.0;
    VstInt32 blockSize = 512;
    VstInt32 processLevel = kVstProcessLevelRealtime;
    bool acceptWindowSize = true;
    VstTimeInfo time{};       // the transport; answered when giveTime is set
    bool giveTime = true;

    // What the effect reported.
    std::vector<Automation> automation;
    std::vector<VstInt32> beginEdits;
    std::vector<VstInt32> endEdits;
    std::vector<VstMidiEvent> midiOut;
    std::vector<std::pair<VstInt32, VstIntPtr>> windowSizes;
    std::vector<VstInt32> vendorCalls;   // index of every vendor-specific call
    int ioChanges = 0;
    int displayUpdates = 0;
    int versionQueries = 0;

    // Sets the transport to a sample position: playing, tempo, 4/4 bars.
    void setTransport(double samplePosition, double tempo, bool playing);

private:
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
};

// MIDI messages for one effProcessEvents call. The room is fixed at construction, so
// filling and clearing the block allocates nothing (an audio thread may do it).
class Vst2MidiBlock
{
public:
    explicit Vst2MidiBlock(int capacity);
    void clear();
    // A three-byte message at a frame offset of the next block; false when full.
    bool add(unsigned char status, unsigned char data1, unsigned char data2, VstInt32 offset);
    VstEvents* events();

private:
    std::vector<VstMidiEvent> midi_;
    std::vector<char> storage_;   // the VstEvents record with room for every slot
};

// An effect's input and output channels for blocks of up to a number of frames, with
// the pointer arrays processReplacing takes. Sized once, so a block allocates nothing.
class Vst2Buffers
{
public:
    Vst2Buffers(const AEffect* effect, VstInt32 frames);
    // Null when the effect has no inputs.
    float** inputs() { return inPtrs_.empty() ? nullptr : inPtrs_.data(); }
    float** outputs() { return outPtrs_.data(); }
    const std::vector<float>& output(int channel) const { return outs_[static_cast<std::size_t>(channel)]; }
    int outputCount() const { return static_cast<int>(outs_.size()); }

private:
    std::vector<std::vector<float>> ins_, outs_;
    std::vector<float*> inPtrs_, outPtrs_;
};

class Vst2Plugin
{
public:
    using EntryPoint = AEffect* (*)(audioMasterCallback);

    // The library of a bundle (or a library path) opened and asked for its effect. Null
    // with a reason when the library does not load, has no VSTPluginMain or gives no
    // effect (e.g. because the host's version answer was refused).
    static std::unique_ptr<Vst2Plugin> load(const std::string& bundleOrLibrary, Vst2Host& host, std::string& error);
    // An effect from an entry function of this process.
    static std::unique_ptr<Vst2Plugin> create(EntryPoint entry, Vst2Host& host, std::string& error);
    ~Vst2Plugin();   // suspends and closes the effect, closes the library

    Vst2Plugin(const Vst2Plugin&) = delete;
    Vst2Plugin& operator=(const Vst2Plugin&) = delete;

    AEffect* effect() const { return effect_; }
    Vst2Host& host() const { return *host_; }
    const std::string& libraryPath() const { return libraryPath_; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.f);
    // A text the effect writes (effGetEffectName, effGetParamName, ...); empty when it gives none.
    std::string text(VstInt32 opcode, VstInt32 index = 0);
    VstInt32 canDo(const char* what);

    // Sample rate, block size, 32-bit precision, resume and start; false with a reason.
    bool prepare(double sampleRate, VstInt32 blockSize, std::string& error);
    // Stop and suspend; nothing when not prepared.
    void unprepare();
    bool prepared() const { return prepared_; }

    bool getChunk(std::vector<char>& chunk, bool preset);
    bool setChunk(const std::vector<char>& chunk, bool preset);

private:
    Vst2Plugin() = default;
    static std::unique_ptr<Vst2Plugin> open(EntryPoint entry, Vst2Host& host, std::string& error);

    void* handle_ = nullptr;
    AEffect* effect_ = nullptr;
    Vst2Host* host_ = nullptr;
    bool prepared_ = false;
    std::string libraryPath_;
};

} // namespace host
} // namespace torvix
