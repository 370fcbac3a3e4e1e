#pragma once
// TorvixTubeSynth: the product's instrument, an engine module of kind 2 registered as
// "TorvixTubeSynth". A polyphonic (1 to 8 voices) or monophonic subtractive voice with
// two band-limited oscillators, ring modulation and drive, a high-pass and a low-pass
// section with resonance and saturation, two envelopes, one LFO, mod-wheel and
// aftertouch routing, glide, pitch drift, "dust" and a tube amplifier. 51 parameters.
//
//   TorvixTubeSynth::registerModule();                 // once per process, before patches
//   Zel::N4::provideEngineModules();                   // sizes the voice slots, before the engine
//   // the patch creates it: N4ModuleRegistry::create(record, "TorvixTubeSynth", patch, info)
//   synth->prepare(&info);                              // stream settings
//   synth->midiEvent(&noteOn);                          // engine events (audio thread)
//   synth->process(in, out, frames, &flags, offset);    // adds to out[0] and out[1]
//   synth->setParameter(TubeSynthValues::kLpfCutoff, 0.4f);
//   synth->setData('mtlg', nullptr, 0);                 // randomize
//   const void* glow = synth->getData('mto1', &size);   // meters, one float each
//
// Voices come from the owning patch's voice pool (the patch answers 'N4pp'); a synth
// without a patch renders nothing. Voices that play side by side render together in the
// lanes of vector registers (TubeSynthLanes), each exactly as it renders alone. Audio
// thread: process, midiEvent, transport; no allocation, no lock. A voice whose state
// turns non-finite is silenced at once and reported once (printed from the next UI-thread
// call).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"
#include "product/dsp/TubeSynthValues.h"

class TubeSynthLanes;
class TubeSynthVoice;
enum class TubeSynthCpuLevel : int;

class TorvixTubeSynth : public zqDSP, public Zel::N4::N4VoiceUser {
public:
    static constexpr const char* kTypeName = "TorvixTubeSynth";
    static constexpr std::int32_t kKind = 2; // instrument
    static constexpr std::int32_t kParameterCount = TubeSynthValues::kRowCount; // 51

    // Data codes.
    static constexpr std::int32_t kDataRandomize = 0x6D746C67; // 'mtlg'
    static constexpr std::int32_t kMeterCodes[TubeSynthValues::kMeterCount] = {
        0x6D746F31, // 'mto1' oscillator 1 glow
        0x6D746F32, // 'mto2' oscillator 2 glow
        0x6D746D78, // 'mtmx' mixer level
        0x6D746870, // 'mthp' high-pass glow
        0x6D746C70, // 'mtlp' low-pass glow
        0x6D74616D, // 'mtam' amplifier level
        0x6D746C66, // 'mtlf' LFO LED
    };

    // Binds the voice user to the patch that parent answers for 'N4pp' (if any).
    TorvixTubeSynth(zqDSP* parent, zqStreamInfo* streamInfo);
    ~TorvixTubeSynth() override;

    // The registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    // Registers "TorvixTubeSynth" (kind 2) with the engine's module registry.
    static void registerModule();
    // The engine voice size this module needs.
    static std::size_t voiceRecordSize();

    // --- zqDSP ---
    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void setParameter(std::int32_t row, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t row) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool midiEvent(const Zel::N4::N4Event* event) override;
    void idle() override;

    // --- N4VoiceUser: a voice the pool wants back fades out within milliseconds ---
    void releaseVoice(Zel::N4::N4Voice* voice, float* report) override;

    // How the voices render: by default consecutive voices that render whole blocks go
    // side by side through the lanes of vector registers (TubeSynthLanes) at this CPU's
    // best level; without lanes every voice renders alone, the reference that the lanes
    // are checked against. A level above this CPU's is lowered to it. Not while process
    // runs.
    void setVoiceRendering(bool lanes, TubeSynthCpuLevel level);

    // --- read access ---
    const TubeSynthValues& workingValues() const { return values_; }
    float meter(int which) const { return values_.meters[which]; }
    bool started() const { return started_; }
    int voicesSilencedForFaults() const { return faults_.load(std::memory_order_relaxed); }
    const Zel::N4::HeldNoteStack& heldNotes() const { return held_; }

private:
    void applyRow(std::int32_t row, float w);
    void renderVoices(float* left, float* right, std::int32_t frames);
    void noteOn(const Zel::N4::N4Event& event);
    void noteOff(const Zel::N4::N4Event& event);
    void controller(int number, int value);
    void cutAllVoices();
    TubeSynthVoice* startVoice(const Zel::N4::N4Event& event, bool firstKey);
    void randomize();
    void reportFaults();
    double songPosition() const;
    void reportParameter(std::int32_t row, float value);

    TubeSynthValues values_;
    Zel::N4::HeldNoteStack held_;
    bool started_ = false;
    bool voiceSizeOk_ = false;
    float meterAnswer_ = 0.0f; // the editor's thread only
    // The meters the voices move and the LFO phase, as the audio thread left them at the
    // end of its last block, for getData on the editor's thread.
    void publishMeters();
    std::atomic<float> shownMeters_[TubeSynthValues::kMeterCount] = {};
    std::atomic<float> shownLfoPhase_{0.0f};
    // The step of a range row's stored value (0: "Wide" or "Lo").
    int rangeStep(std::int32_t rangeRow);
    // Rows 5 and 9 as shown while their range is "Wide" / "Lo"; built once, never changed,
    // so the UI thread may ask while the audio thread sets the range.
    zqParameterInfo rowOsc1FineWide_;
    zqParameterInfo rowOsc2FineLo_;
    // Renders one voice alone, or the group of count voices that starts at *link, and
    // adds them to the outputs; answers the link after them.
    Zel::N4::N4Voice** renderVoice(Zel::N4::N4Voice** link, float* left, float* right, std::int32_t frames);
    Zel::N4::N4Voice** renderGroup(Zel::N4::N4Voice** link, int count, float* left, float* right,
                                   std::int32_t frames);
    // After a voice's samples and its end test: the fault check (sounds: whether its
    // samples go to the outputs) and its end; answers the link after it.
    Zel::N4::N4Voice** finishVoice(Zel::N4::N4Voice** link, bool alive, bool* sounds);

    std::vector<float> scratch_;   // one voice's block, sized by prepare
    std::unique_ptr<TubeSynthLanes> lanes_;
    std::vector<float> laneNoise_; // a group's noise and samples, a block of each lane
    std::vector<float> laneOut_;
    bool laneRendering_ = true;
    TubeSynthCpuLevel cpuLevel_{}; // this CPU's best unless set
    std::atomic<int> faults_{0};
    int faultsReported_ = 0;
};

// The registry factory under its module name.
zqDSP* createTorvixTubeSynth(zqDSP* parent, zqStreamInfo* streamInfo);
