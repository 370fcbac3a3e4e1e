#pragma once
// Offline rendering straight through the N4 engine (no plug-in host in between): an
// engine instance (or the product DSP) with one patch built from patch XML, fed timed
// MIDI and optional input audio, rendered block by block into interleaved samples.
// Module tests and benchmarks use it; the n4-render command is built on it.
//
//   n4render::PatchRenderer r;                       // 48 kHz, 512-frame blocks, stereo
//   std::string error;
//   if (!r.loadPatchXml(n4render::productPatchXml(), error)) ...;
//   n4render::RenderResult out;
//   r.render(2.0, n4render::chordEvents({60, 64, 67}, 100, 1.5), nullptr, out);
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/content/N4Content.h"
#include "engine/core/N4DocumentListener.h"
#include "tools/n4render/MidiFileNotes.h"

class zqStreamInfo;

namespace Zel {
namespace N4 {
class N4Instance;
class N4Patch;
} // namespace N4
} // namespace Zel

class TorvixDSP;

namespace n4render {

struct RenderSettings {
    double sampleRate = 48000.0;
    int blockSize = 512;
    int outputChannels = 2; // 2..8
    int inputChannels = 2;  // 0..8
    double tempo = 120.0;
    bool playing = true;    // the transport runs from position 0
    // Audio between two calls of the engine's idle work, as a host's timer calls it (a
    // 40 ms timer: 0.04); 0: after every block.
    double idleSeconds = 0.0;
};

struct RenderResult {
    std::vector<float> samples; // interleaved, outputChannels per frame
    int channels = 2;
    double sampleRate = 48000.0;
    float peak = 0.0f;
    double rms = 0.0;
    int nonFiniteSamples = 0;   // NaN or infinite samples that reached the output
    double audioSeconds = 0.0;
    double processSeconds = 0.0;
    double realtimeFactor = 0.0;

    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Interleaved input audio fed to the engine's inputs (repeated silence after its end).
struct InputAudio {
    std::vector<float> samples;
    int channels = 0;
};

// The product's configured patch (the "ConfigureN4Instance" content of the embedded
// configuration document).
std::string productPatchXml();
// Makes the product patch's modules available without the plug-in's init object:
// registers "TorvixTubeSynth", sizes the engine voices for it, registers the renderer's
// input part "RenderInput" (tools/n4render/RenderInput.h: put it first in a patch of
// effects to feed them the input audio) and supplies the engine's built-in modules. Call before the first engine
// instance is built; later calls change nothing. PatchRenderer calls it.
void registerModules();

// Note-ons for every note at time 0 and note-offs at holdSeconds (none when negative).
std::vector<TimedMidi> chordEvents(const std::vector<int>& notes, int velocity, double holdSeconds, int channel = 0);

class PatchRenderer {
public:
    explicit PatchRenderer(const RenderSettings& settings = RenderSettings());
    ~PatchRenderer();
    PatchRenderer(const PatchRenderer&) = delete;
    PatchRenderer& operator=(const PatchRenderer&) = delete;

    // A plain engine instance running a patch built from the XML (replacing an earlier
    // one). False with a reason when the engine refuses the XML.
    bool loadPatchXml(const std::string& xml, std::string& error);
    bool loadPatchFile(const std::string& path, std::string& error);
    // The product DSP (configured patch, its 56 parameters at their defaults) instead of
    // a plain instance. False when the configuration's patch could not be built.
    bool loadProductDsp(std::string& error);

    // The engine in use (null before a load), its patch and the product DSP when loaded.
    Zel::N4::N4Instance* engine() const { return engine_.get(); }
    Zel::N4::N4Patch* patch() const { return patch_; }
    TorvixDSP* productDsp() const { return product_; }
    zqStreamInfo& streamInfo() { return *streamInfo_; }
    const RenderSettings& settings() const { return settings_; }

    // Renders seconds of audio from the current position. Events (sorted by time, in
    // seconds from the start of this call) split the blocks at their sample; the rest
    // of each block runs after the last event in it. Input, when given, feeds the
    // engine's inputs. False (result empty) before a load.
    bool render(double seconds, const std::vector<TimedMidi>& events, const InputAudio* input, RenderResult& result);
    // One block of frames (at most the block size) into the given channel pointers,
    // for benchmarks; outputs holds outputChannels pointers.
    void renderBlock(float** inputs, float** outputs, int frames);
    // Sends one MIDI message to the engine now.
    bool sendMidi(const std::uint8_t* bytes);
    // Runs the engine's idle work (UI-thread side).
    void idle();
    // Installs the listener on the content cache of every engine loaded after this call,
    // before its patch is built (the product DSP's patch is built with its engine, so its
    // cache is told only from then on). The listener stays the caller's; null removes it.
    void setContentListener(Zel::N4::ContentListener* listener) { contentListener_ = listener; }
    // Installs the listener on the patches of every engine loaded after this call (not on
    // the product DSP's own patch, built with its engine): it hears what their documents
    // name and the engine cannot take. The listener stays the caller's; null removes it.
    void setDocumentListener(Zel::N4::N4DocumentListener* listener) { documentListener_ = listener; }
    // Starts the transport, so that the patch takes up its parts, and runs the idle work
    // once: what the modules leave to the idle side after a load (a drum's kit file) is
    // done before the first block.
    void settle();

private:
    bool install(std::unique_ptr<Zel::N4::N4Instance> engine, Zel::N4::N4Patch* patch);
    void prepareStream();
    void start();
    // The idle work after a rendered block of frames, at the pace idleSeconds sets.
    void idleAfter(int frames);

    RenderSettings settings_;
    std::unique_ptr<zqStreamInfo> streamInfo_;
    std::unique_ptr<Zel::N4::N4Instance> engine_;
    Zel::N4::N4Patch* patch_ = nullptr;
    TorvixDSP* product_ = nullptr;
    bool started_ = false;
    Zel::N4::ContentListener* contentListener_ = nullptr;
    Zel::N4::N4DocumentListener* documentListener_ = nullptr;
    double sinceIdle_ = 0.0; // frames rendered since the last idle (idleSeconds > 0)
    std::vector<std::vector<float>> inBuffers_;
    std::vector<std::vector<float>> outBuffers_;
};

// Sets the content folders (engine/content/ContentFolder.h) for its lifetime and puts
// the ones before them back.
class ContentFolderScope {
public:
    explicit ContentFolderScope(const std::string& folder);
    explicit ContentFolderScope(const std::vector<std::string>& folders);
    ~ContentFolderScope();
    ContentFolderScope(const ContentFolderScope&) = delete;
    ContentFolderScope& operator=(const ContentFolderScope&) = delete;

private:
    std::vector<std::string> previous_;
};

// The content a render asked for and did not get, by the paths the content cache was
// asked for (a relative path is looked for in the working folder, then in the content
// folders): each path once, in the order of the first failure, with the file that named
// it (a sample map naming a sample) when there is one.
class MissingContent : public Zel::N4::ContentListener {
public:
    void notify(int event, const char* path) override;
    void notifyNamedBy(int event, const char* path, const char* namedBy) override;
    void notReadBecause(const char* path, const char* reason) override;
    // Says on out what is missing and every place each path was looked for: the path
    // itself when absolute, else the working folder and each of the folders.
    void report(const std::vector<std::string>& folders, std::ostream& out) const;
    bool empty() const { return notFound_.empty() && notRead_.empty(); }
    // Whether text (a content row's path) is content this report names: a path not found
    // or not read, or a file that named one.
    bool names(const std::string& text) const;

private:
    struct Entry {
        std::string path;
        std::string namedBy; // empty: asked for directly
        std::string reason;  // why a file found was not read, when told
    };
    std::vector<Entry> notFound_; // not opened: missing, or no regular file
    std::vector<Entry> notRead_;  // opened but not taken: not understood, or too large
    std::unordered_set<std::string> seen_;
    std::unordered_set<std::string> named_; // the paths of both lists and the files that named them
    std::string reasonPath_; // the reason told for the failure that follows
    std::string reason_;
};

// What a patch document named and the engine could not take (a part type it cannot
// build, a row its part does not have, a text that fits no value of its row, an unknown
// attribute, an assignment it could not make), in the order the patch read them. A
// content row whose path the content report names (content not found or not read) is
// left to that report, so that what is missing is said once.
class DocumentProblems : public Zel::N4::N4DocumentListener {
public:
    explicit DocumentProblems(const MissingContent* content = nullptr) : content_(content) {}
    void notTaken(Kind kind, const char* part, const char* name, const char* text) override;
    bool empty() const { return lines_.empty(); }
    // One line each on out, "n4-render: error: ..." (the first 64, then how many more).
    void report(std::ostream& out) const;

private:
    const MissingContent* content_;
    std::vector<std::string> lines_;
};

// --- the n4-render command ---

struct CommandOptions {
    std::string patch;          // --patch <file.xml>; the product patch when empty
    bool product = false;       // --product: render through the product DSP
    std::string midi;           // --midi <file.mid>
    std::string input;          // --input <file.wav>
    std::string out;            // --out <file.wav>
    std::string content;        // --content <folder>; the installed content when empty
    std::vector<int> notes;     // --notes 60,64,67
    int velocity = 100;         // --velocity 1..127
    double seconds = -1.0;      // --seconds; -1: 4 s, or the MIDI/input length plus 1 s (capped)
    double hold = -1.0;         // --hold; -1: the notes are held to the end
    double rate = 48000.0;      // --rate
    int block = 512;            // --block
    double tempo = 120.0;       // --tempo
    bool floatOutput = false;   // --float
    bool help = false;          // --help
};

// 0: the file holds the render of the whole patch; 1: failed (a file could not be read
// or written, the patch was refused); 2: the command line was wrong; 3: the file is
// written, but the render does not do all the patch asks: a part type, row or value it
// names was not taken, or content it asks for was not found (each named on standard
// error).
enum CommandExit { kCommandOk = 0, kCommandFailed = 1, kCommandUsage = 2, kCommandIncomplete = 3 };

// Longest render whose length is taken from a MIDI or input file (its length plus the
// tail); a longer file is cut there, with a note. --seconds may ask for up to an hour.
constexpr double kMaxSecondsFromFile = 600.0;

bool parseCommandLine(const std::vector<std::string>& args, CommandOptions& options, std::string& error);
std::string commandUsage();
// Loads, renders and writes the WAV file; a report goes to out, failures to err, and so
// do the parts, rows and values of the patch that the engine could not take and the
// content that was asked for and not found: the file is still written, and the status is
// then kCommandIncomplete.
int runCommand(const CommandOptions& options, std::ostream& out, std::ostream& err);

} // namespace n4render
