// Offline rendering through the N4 engine, and the n4-render command.
#include "tools/n4render/N4Render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "engine/content/ContentFolder.h"
#include "engine/core/N4Instance.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "engine/core/XmlNode.h"
#include "family/plugin/CKestrineDSP.h"
#include "framework/zqStreamInfo.h"
#include "engine/modules/N4Modules.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixTubeSynth.h"
#include "tools/WavFile.h"
#include "tools/n4render/RenderInput.h"

#include <mutex>

namespace n4render {

using Zel::N4::N4Instance;
using Zel::N4::N4Patch;

namespace {

// The length when neither --seconds nor a file gives one. An input file alone can raise it but not
// lower it, because runCommand takes the larger of the two.
constexpr double kDefaultSeconds = 4.0;
constexpr double kTailSeconds = 1.0;
constexpr double kMaxSeconds = 3600.0;
// Bounds both the pointer arrays on render's stack and the input buffers. The constructor clamps
// the channel settings to it, so a channel index below outputChannels stays inside those arrays.
constexpr int kMaxChannels = 8;

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

std::string productPatchXml()
{
    return CKestrineDSP::configuredPatchXml();
}

void registerModules()
{
    static std::once_flag once;
    // Each PatchRenderer constructor comes through here, so the registrations are held to one run
    // per process, even when renderers are made on several threads.
    std::call_once(once, [] {
        TorvixTubeSynth::registerModule();
        Zel::N4::N4ModuleRegistry::registerModule(RenderInput::kTypeName, &RenderInput::create, 4);
        Zel::N4::provideEngineModules();
    });
}

// Note-ons for the whole chord at time 0, then the note-offs at holdSeconds. With notes 60 and 64
// and a hold of 2 that is four events: two at 0 s and two at 2 s. A negative hold adds no
// note-offs, so the chord is held to the end. With a hold of 0 the note-offs still follow the
// note-ons in the list.
std::vector<TimedMidi> chordEvents(const std::vector<int>& notes, int velocity, double holdSeconds, int channel)
{
    std::vector<TimedMidi> events;
    const auto ch = static_cast<std::uint8_t>(channel & 15);
    // The lower bound is 1 and not 0, since a note-on with velocity 0 means note-off in MIDI and
    // the chord would stay silent.
    const auto vel = static_cast<std::uint8_t>(std::min(127, std::max(1, velocity)));
    for (int n : notes)
        events.push_back({0.0, {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(n & 127), vel}});
    if (holdSeconds >= 0.0)
        for (int n : notes)
            events.push_back({holdSeconds, {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(n & 127), 64}});
    return events;
}

// ---------------------------------------------------------------------------------------

PatchRenderer::PatchRenderer(const RenderSettings& settings) : settings_(settings)
{
    // The settings are brought into range before anything uses them: the stream and the buffers
    // below are sized from these values, and render indexes by them.
    settings_.blockSize = std::max(1, settings_.blockSize);
    settings_.outputChannels = std::min(kMaxChannels, std::max(2, settings_.outputChannels));
    settings_.inputChannels = std::min(kMaxChannels, std::max(0, settings_.inputChannels));
    // Written as a negated range test so that NaN, which fails both comparisons, also falls back
    // to the default. The tempo test below works the same way.
    if (!(settings_.sampleRate >= 1000.0 && settings_.sampleRate <= 768000.0))
        settings_.sampleRate = 48000.0;
    if (!(settings_.tempo > 0.0 && settings_.tempo <= 999.0))
        settings_.tempo = 120.0;
    // The module types have to be registered before a load builds a patch that names them.
    registerModules();
    streamInfo_.reset(new zqStreamInfo());
    prepareStream();
    // Inputs get all kMaxChannels buffers whatever inputChannels is, because render hands the
    // engine a full array of input pointers. Outputs get just the channels that are read back.
    inBuffers_.assign(static_cast<std::size_t>(kMaxChannels), std::vector<float>(settings_.blockSize, 0.0f));
    outBuffers_.assign(static_cast<std::size_t>(settings_.outputChannels), std::vector<float>(settings_.blockSize, 0.0f));
}

PatchRenderer::~PatchRenderer()
{
    // The engine was given a pointer to streamInfo_, so it is destroyed here while that object
    // still exists, whatever order the members are declared in.
    engine_.reset();
}

// Writes the settings into the stream description and rewinds it to position 0. It runs again at
// each install, because rendering moves the position while the transport plays.
void PatchRenderer::prepareStream()
{
    zqStreamInfo& si = *streamInfo_;
    si.setSampleRate(static_cast<float>(settings_.sampleRate));
    si.setTempo(settings_.tempo);
    si.setMaxBlockSize(settings_.blockSize);
    si.setNumOutputs(settings_.outputChannels);
    si.setNumInputs(settings_.inputChannels);
    si.setPosition(0.0);
    si.setPlaying(settings_.playing);
    si.setOffline(true);
}

// The last step of both loaders. They reach it only once the new engine has its patch, so a load
// that fails leaves the earlier engine in place and playable.
bool PatchRenderer::install(std::unique_ptr<N4Instance> engine, N4Patch* patch)
{
    engine_.reset();
    // These point into the engine just destroyed and must not outlive it. A caller that wants
    // product_ set has to do so after install returns.
    product_ = nullptr;
    patch_ = nullptr;
    prepareStream();
    engine_ = std::move(engine);
    patch_ = patch;
    // Comes after prepareStream, so the engine is prepared with the rewound position and the
    // current rate, block size and channel counts.
    engine_->prepare(streamInfo_.get());
    // Makes start() send the transport state again, this time to the new engine, and lets the idle
    // timer count from zero.
    started_ = false;
    sinceIdle_ = 0.0;
    return true;
}

// Parses the text twice: first into a tree that serves just to check that the document is whole
// and has the right root, then inside the engine, which builds the patch from the same text.
bool PatchRenderer::loadPatchXml(const std::string& xml, std::string& error)
{
    // The engine reads what it can of a document; a patch given here is taken whole or
    // not at all, so that nothing of it is left out without a word.
    if (xml.size() > static_cast<std::size_t>(N4Instance::kMaxPatchFileSize)) {
        error = "the patch XML is larger than " + std::to_string(N4Instance::kMaxPatchFileSize / (1024 * 1024)) + " MiB";
        return false;
    }
    Zel::N4::XmlParseReport read;
    std::unique_ptr<Zel::N4::XmlNode> parsed(
        Zel::N4::XmlNode::parse(xml.data(), static_cast<int>(xml.size()), &read));
    // A tree can come back even if parsing stopped early, so the report's whole flag is tested as
    // well as the pointer.
    if (!read.whole || !parsed) {
        error = "the patch XML is not read whole: line " + std::to_string(read.line) + ", column " +
                std::to_string(read.column) + " (byte " + std::to_string(read.offset) + "): " + read.problem;
        return false;
    }
    if (!parsed->nameIs("N4Patch")) {
        error = std::string("the root element is <") + (parsed->name ? parsed->name : "") + ">, not <N4Patch>";
        return false;
    }
    // The checking tree is done with. It is freed before the engine reads the text again, so that
    // a large patch does not hold both at once.
    parsed.reset();
    std::unique_ptr<N4Instance> engine(new N4Instance(nullptr, streamInfo_.get()));
    // The listeners go in before createPatch, so that what is missing or not understood while the
    // patch is being built reaches them.
    if (contentListener_ && engine->getContentCache())
        engine->getContentCache()->setListener(contentListener_);
    engine->setDocumentListener(documentListener_);
    N4Patch* patch = engine->createPatch(xml.data(), static_cast<std::int32_t>(xml.size()));
    if (!patch) {
        error = "the engine refused the patch XML";
        return false;
    }
    // The patch is put in place before install prepares the engine. On the refusals above, the
    // unique_ptr discards the half-made engine.
    engine->replacePatch(patch);
    return install(std::move(engine), patch);
}

bool PatchRenderer::loadPatchFile(const std::string& path, std::string& error)
{
    // Any file that can be read from its start: a regular file, a pipe ("<(...)",
    // /dev/stdin), a terminal; never more than the engine takes.
    std::error_code statusError;
    // An error here is not reported: a path that does not exist is no folder, so it passes on to
    // the open below, which gives the system's reason.
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    if (std::filesystem::is_directory(status)) {
        error = path + " is a folder, not a patch file";
        return false;
    }
    // Cleared so that the message below cannot quote an error left by some earlier call. If the
    // open fails without setting errno, the reason is left off.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    constexpr std::size_t kLimit = N4Instance::kMaxPatchFileSize;
    const auto tooLarge = [&] {
        error = "patch file too large (over " + std::to_string(kLimit / (1024 * 1024)) + " MiB): " + path;
        return false;
    };
    // Only a regular file has a size worth asking for. This refuses a huge one without reading it;
    // pipes and terminals are held to the limit by the loop below.
    if (std::filesystem::is_regular_file(status)) {
        std::error_code sizeError;
        const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
        if (!sizeError && size > kLimit)
            return tooLarge();
    }
    std::string xml;
    char chunk[65536];
    // The last read usually comes up short and sets the fail bit, but gcount still tells how many
    // bytes arrived, so they are kept and the next read ends the loop. An endless pipe stops at
    // most one chunk past the limit.
    while (xml.size() <= kLimit && in.read(chunk, sizeof chunk).gcount() > 0)
        xml.append(chunk, static_cast<std::size_t>(in.gcount()));
    // End of file sets the eof and fail bits in a normal read, so only the bad bit counts as a
    // read error.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (xml.size() > kLimit)
        return tooLarge();
    if (xml.empty()) {
        error = "patch file is empty: " + path;
        return false;
    }
    if (!loadPatchXml(xml, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Here the DSP object brings its own patch, which is there to be asked for as soon as it is
// constructed. No XML passes through loadPatchXml on this path.
bool PatchRenderer::loadProductDsp(std::string& error)
{
    TorvixDSP* dsp = new TorvixDSP(nullptr, streamInfo_.get());
    // Takes ownership at once, so the early return below frees the object. The raw pointer stays
    // valid after the move into install, since the object itself does not move.
    std::unique_ptr<N4Instance> engine(dsp);
    if (!dsp->getPatch()) {
        error = "the product DSP has no patch (configuration missing or refused)";
        return false;
    }
    N4Patch* patch = dsp->getPatch();
    if (contentListener_ && dsp->getContentCache())
        dsp->getContentCache()->setListener(contentListener_);
    install(std::move(engine), patch);
    // Set after install, which clears it.
    product_ = dsp;
    return true;
}

// Hands one message to the engine straight away, for callers that drive renderBlock themselves.
// Without an engine it returns false.
bool PatchRenderer::sendMidi(const std::uint8_t* bytes)
{
    return engine_ ? engine_->midiIn(bytes, 0, true) : false;
}

ContentFolderScope::ContentFolderScope(const std::string& folder) : ContentFolderScope(std::vector<std::string>{folder})
{
}

// The folders in force are saved in the initialiser, before the body replaces them. The setting is
// shared by the whole process, so nested scopes have to end in the reverse of the order they
// began.
ContentFolderScope::ContentFolderScope(const std::vector<std::string>& folders)
    : previous_(Zel::N4::ContentFolder::get())
{
    Zel::N4::ContentFolder::set(folders);
}

ContentFolderScope::~ContentFolderScope()
{
    Zel::N4::ContentFolder::set(previous_);
}

// Sends the transport state once per installed engine; install resets the flag. The engine is used
// without a test, so callers check engine_ first.
void PatchRenderer::start()
{
    if (started_)
        return;
    started_ = true;
    engine_->transport(settings_.playing ? zelPlugin::kTransportStarted : 0u, 0.0);
}

// Differs from idle() in starting the transport first, so the engine has its transport state
// before the idle work that follows a load.
void PatchRenderer::settle()
{
    if (!engine_)
        return;
    start();
    engine_->idle();
}

void PatchRenderer::idle()
{
    if (engine_)
        engine_->idle();
}

// Decides after each block whether idle work is due. With no idle period set, it runs after each
// block.
void PatchRenderer::idleAfter(int frames)
{
    if (!(settings_.idleSeconds > 0.0)) {
        engine_->idle();
        return;
    }
    // A timer's ticks fall between blocks: the idle runs after the block in which the
    // next tick falls, and the ticks keep their own pace.
    const double period = settings_.idleSeconds * settings_.sampleRate;
    sinceIdle_ += frames;
    if (sinceIdle_ >= period) {
        // Keeps the remainder instead of zeroing it, so the ticks do not drift. At 48000 Hz and
        // 0.01 s the period is 480 frames: blocks of 256 reach 512 after the second, idle runs,
        // and 32 carry over. One block of 2048 spans four ticks but gives one idle, with 128
        // carried over.
        sinceIdle_ = std::fmod(sinceIdle_, period);
        engine_->idle();
    }
}

// One block into the caller's own buffers. It does no idle work and sends no MIDI, so the caller
// does both between blocks. The frame count should stay within settings_.blockSize, which is the
// maximum the stream was given.
void PatchRenderer::renderBlock(float** inputs, float** outputs, int frames)
{
    if (!engine_)
        return;
    start();
    std::uint32_t flags = zelPlugin::kProcessClearOutputs;
    engine_->process(inputs, outputs, frames, &flags, 0);
    // A stopped transport keeps its position, so time moves on only while playing.
    if (settings_.playing)
        streamInfo_->advance(frames);
}

// Renders from the engine's present state: a second call does not reset the engine, but its event
// times count from zero again. Events must be sorted by time, since the loop stops looking at the
// first one past the block. Without an engine, or for a negative or NaN length, it returns false
// with an empty result.
bool PatchRenderer::render(double secondsToRender, const std::vector<TimedMidi>& events, const InputAudio* input,
                           RenderResult& result)
{
    result = RenderResult();
    result.channels = settings_.outputChannels;
    result.sampleRate = settings_.sampleRate;
    if (!engine_ || !(secondsToRender >= 0.0))
        return false;
    secondsToRender = std::min(secondsToRender, kMaxSeconds);
    const auto total = static_cast<std::int64_t>(std::llround(secondsToRender * settings_.sampleRate));
    const int channels = settings_.outputChannels;
    result.samples.assign(static_cast<std::size_t>(total) * static_cast<std::size_t>(channels), 0.0f);

    float* in[kMaxChannels];
    float* out[kMaxChannels];
    for (int c = 0; c < kMaxChannels; ++c)
        in[c] = inBuffers_[static_cast<std::size_t>(c)].data();

    std::size_t next = 0;
    std::int64_t pos = 0;
    std::chrono::steady_clock::duration spent{};
    double sumSquares = 0.0;
    while (pos < total) {
        // The last block may be short: 1000 frames in blocks of 256 go as 256, 256, 256 and 232.
        const int n = static_cast<int>(std::min<std::int64_t>(settings_.blockSize, total - pos));
        for (int c = 0; c < kMaxChannels; ++c) {
            float* dst = in[c];
            // Silence first, then the file's samples over it. Channels the input lacks, and frames
            // past its end, are thus silent and do not repeat the previous block.
            std::fill(dst, dst + n, 0.0f);
            if (input && c < input->channels && input->channels > 0) {
                const std::size_t frames = input->samples.size() / static_cast<std::size_t>(input->channels);
                for (int i = 0; i < n; ++i) {
                    const std::size_t f = static_cast<std::size_t>(pos + i);
                    if (f < frames)
                        dst[i] = input->samples[f * static_cast<std::size_t>(input->channels) + static_cast<std::size_t>(c)];
                }
            }
        }
        for (int c = 0; c < channels; ++c)
            out[c] = outBuffers_[static_cast<std::size_t>(c)].data();

        // Before the clock is read, so the transport call of the first block does not count as
        // processing time.
        start();
        const auto t0 = std::chrono::steady_clock::now();
        int cursor = 0;
        // Processes from the cursor to the given frame of this block. The buffer pointers stay at
        // the block's start and the cursor goes along as the offset. The flags are set afresh for
        // each call because they are passed by pointer.
        auto runTo = [&](int end) {
            if (end > cursor) {
                std::uint32_t flags = zelPlugin::kProcessClearOutputs;
                engine_->process(in, out, end - cursor, &flags, cursor);
                cursor = end;
            }
        };
        // Splits the block at each event, so notes start on their exact frame. An event at 0.01 s
        // and 48000 Hz is frame 480: in the second block of 256, which starts at 256, 224 frames
        // run, the message goes in, and the last 32 follow.
        while (next < events.size()) {
            const auto at = static_cast<std::int64_t>(std::llround(std::max(0.0, events[next].seconds) * settings_.sampleRate));
            if (at >= pos + n)
                break;
            // The maximum with the cursor keeps the target from going backwards when an event
            // rounds to a frame already rendered; such an event is sent at the cursor.
            runTo(static_cast<int>(std::max<std::int64_t>(at - pos, cursor)));
            engine_->midiIn(events[next].bytes, 0, true);
            ++next;
        }
        runTo(n);
        // Time is taken here, so idle work and the copying of samples stay out of the real-time
        // factor.
        spent += std::chrono::steady_clock::now() - t0;
        if (settings_.playing)
            streamInfo_->advance(n);
        idleAfter(n);

        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) {
                float v = out[c][i];
                // One NaN or infinity would spoil the peak and the RMS sum, so it is counted and
                // replaced by silence before either sees it.
                if (!std::isfinite(v)) {
                    ++result.nonFiniteSamples;
                    v = 0.0f;
                }
                result.peak = std::max(result.peak, std::fabs(v));
                sumSquares += static_cast<double>(v) * v;
                result.samples[static_cast<std::size_t>(pos + i) * static_cast<std::size_t>(channels) +
                               static_cast<std::size_t>(c)] = v;
            }
        pos += n;
    }
    result.audioSeconds = static_cast<double>(total) / settings_.sampleRate;
    result.processSeconds = seconds(spent);
    // A length of zero, or a run too short for the clock, gives 0 instead of a division by zero.
    result.realtimeFactor = result.processSeconds > 0.0 ? result.audioSeconds / result.processSeconds : 0.0;
    result.rms = result.samples.empty() ? 0.0 : std::sqrt(sumSquares / static_cast<double>(result.samples.size()));
    return true;
}

void MissingContent::notify(int event, const char* path)
{
    notifyNamedBy(event, path, nullptr);
}

// Records a failed open or read; other events and null paths are ignored. A file is listed once
// per kind of failure, and the first report decides the reason and the naming file shown.
void MissingContent::notifyNamedBy(int event, const char* path, const char* namedBy)
{
    if (!path || (event != kOpenFailed && event != kReadFailed))
        return;
    // Done before the duplicate test, so names() also knows a second file that named the same
    // missing content.
    named_.insert(path);
    if (namedBy)
        named_.insert(namedBy);
    // The reason left by notReadBecause is used just when it was given for this same path, and is
    // then forgotten. It must therefore arrive right before the failure it explains.
    const std::string reason = event == kReadFailed && reasonPath_ == path ? reason_ : std::string();
    reasonPath_.clear();
    if (seen_.insert(std::to_string(event) + path).second)
        (event == kOpenFailed ? notFound_ : notRead_).push_back(Entry{path, namedBy ? namedBy : "", reason});
}

void MissingContent::notReadBecause(const char* path, const char* reason)
{
    reasonPath_ = path ? path : "";
    reason_ = reason ? reason : "";
}

// Tells whether a patch value is content already reported as failed. Backslashes become slashes
// first, so Kits\a.wav matches a reported Kits/a.wav.
bool MissingContent::names(const std::string& text) const
{
    std::string path = text;
    std::replace(path.begin(), path.end(), '\\', '/');
    return named_.count(path) != 0;
}

// The folders passed in should be those in force during the render, since the report names each
// place as the folder joined with the relative path.
void MissingContent::report(const std::vector<std::string>& folders, std::ostream& out) const
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path workingFolder = fs::current_path(ignored);
    // A place, and what is there when it is something other than a file to read.
    auto place = [&out](const char* where, const fs::path& p) {
        std::error_code e;
        const fs::file_status status = fs::status(p, e);
        out << "  looked for " << where << p.string();
        if (fs::exists(status) && !fs::is_regular_file(status))
            out << " (there is something there, but not a regular file)";
        out << "\n";
    };
    // A map that names thousands of missing files is told by its first few.
    constexpr std::size_t kShown = 16;
    auto more = [&out](const std::vector<Entry>& list, const char* what) {
        // With 20 entries, 16 are printed and this line tells of 4 more.
        if (list.size() > kShown)
            out << "n4-render: warning: and " << list.size() - kShown << " more " << what << "\n";
    };
    auto namedBy = [](const Entry& e) { return e.namedBy.empty() ? std::string() : " (named by " + e.namedBy + ")"; };
    for (std::size_t i = 0; i < notFound_.size() && i < kShown; ++i) {
        const std::string& path = notFound_[i].path;
        out << "n4-render: warning: content not found: " << path << namedBy(notFound_[i]) << "\n";
        // An absolute path has a single place to look, so the working and content folders are not
        // listed for it.
        if (Zel::N4::ContentFolder::isAbsolute(path.c_str())) {
            place("at ", path);
            continue;
        }
        place("in the working folder: ", workingFolder / path);
        for (const std::string& folder : folders)
            if (!folder.empty())
                place("in the content folder: ", fs::path(folder) / path);
        // True for an empty list as well as for one that holds just empty names.
        if (std::none_of(folders.begin(), folders.end(), [](const std::string& f) { return !f.empty(); }))
            out << "  (no content folder is known: none is set and the environment names none)\n";
    }
    more(notFound_, "not found");
    for (std::size_t i = 0; i < notRead_.size() && i < kShown; ++i)
        out << "n4-render: warning: content found but cannot be read: " << notRead_[i].path << ": "
            << (notRead_[i].reason.empty() ? std::string("not understood, or too large") : notRead_[i].reason)
            << namedBy(notRead_[i]) << "\n";
    more(notRead_, "not read");
    if (!notFound_.empty())
        out << "n4-render: the parts that needed it play without it. The example patches play the starter content,\n"
               "  which the main job (scripts/main-job.sh) installs; --content <folder> plays another copy of it,\n"
               "  such as the build's own (--content build/content).\n";
}

// Turns one problem into one line for the report. What name and text hold depends on the kind; for
// the two limit kinds text is a count. Neither may be null, because the element string below is
// built from both for each kind.
void DocumentProblems::notTaken(Kind kind, const char* part, const char* name, const char* text)
{
    const std::string where = part ? std::string(part) : std::string("the patch");
    const std::string element = std::string("<") + name + ">" + text + "</" + name + ">";
    std::string line;
    switch (kind) {
    case kPartNotBuilt:
        line = *name ? "part type \"" + std::string(name) + "\" is none the engine builds: the part is left out"
                     : std::string("a part without a type is left out");
        break;
    case kRowNotKnown:
        line = where + " has no row " + name + ": " + element + " is ignored";
        break;
    case kValueNotRead:
        // A value that names missing content would otherwise be told twice. This works only if the
        // content failure was notified before this call.
        if (content_ && content_->names(text))
            return; // the content report says what is missing and where it was looked for
        line = where + ": \"" + text + "\" is no value of the row " + name + ": the row keeps its value";
        break;
    case kAttributeNotKnown:
        line = where + ": the part attribute " + name + "=\"" + text + "\" is ignored";
        break;
    case kAttributeNotRead:
        line = where + ": \"" + text + "\" is no value of the part attribute " + name + ": the attribute is ignored";
        break;
    case kPatchAttributeNotKnown:
        line = "the patch attribute " + std::string(name) + "=\"" + text + "\" is ignored";
        break;
    case kAssignAttributeNotKnown:
        line = where + ": the assignment attribute " + name + "=\"" + text + "\" is ignored";
        break;
    case kAssignAttributeNotRead:
        line = where + ": \"" + text + "\" is no value of the assignment attribute " + name +
               ": the attribute is ignored";
        break;
    case kSystemEntryNotKnown:
        line = "<N4System> has no entry " + std::string(name) + ": " + element + " is ignored";
        break;
    case kSystemEntryNotRead:
        line = "\"" + std::string(text) + "\" is no value of the <N4System> entry " + name + ": the entry is ignored";
        break;
    case kValueOutOfRange:
        line = where + ": \"" + text + "\" is past the range of the row " + name +
               " (a plain number is its normalised value, 0..1, or for a stepped row its step): read as the "
               "end it passes";
        break;
    case kChildrenNotMatched:
        line = where + ": Children=\"" + text + "\" counts more parts than follow it in its group: it takes "
               "those that do";
        break;
    case kChildrenNotTaken:
        line = where + ": Children=\"" + text + "\" on a part that takes no children (only MIDI groups and "
               "processors do)";
        break;
    case kPartsBeyondLimit:
        line = "the patch holds " + std::string(text) + " parts more than the " +
               std::to_string(Zel::N4::N4Patch::kMaxParts) + " a patch may have: they are left out";
        break;
    case kPartMemoryBeyondLimit:
        line = "the patch holds " + std::string(text) + " parts whose delay lines and look-aheads would take its " +
               "parts past the " + std::to_string(Zel::N4::N4Patch::kMaxPartBufferBytes >> 20) +
               " MB they may have: they are left out";
        break;
    case kAssignmentNotMade:
        line = where + ": the assignment of \"" + name + "\" to \"" + text + "\" could not be made";
        break;
    }
    lines_.push_back(line);
}

void DocumentProblems::report(std::ostream& out) const
{
    constexpr std::size_t kShown = 64;
    for (std::size_t i = 0; i < lines_.size() && i < kShown; ++i)
        out << "n4-render: error: " << lines_[i] << "\n";
    if (lines_.size() > kShown)
        out << "n4-render: error: and " << lines_.size() - kShown << " more the patch names and the render leaves out\n";
}

// ---------------------------------------------------------------------------------------
// the command

namespace {

// The whole text has to be a finite number: 4s, nan and 1e999 are refused, the last through errno.
// On failure the value is left as it was.
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool parseWhole(const std::string& text, long lo, long hi, int& value)
{
    double v = 0.0;
    // The range is tested on the double, before the cast, since casting a value too large for int
    // is undefined. 64.0 passes as 64, while 64.5 is refused.
    if (!parseNumber(text, v) || v != std::floor(v) || v < lo || v > hi)
        return false;
    value = static_cast<int>(v);
    return true;
}

// An empty item in the middle, as in 60,,67, is refused, but a trailing comma passes because
// getline yields no item after it. Repeated notes are kept. On failure the list may hold the items
// read so far.
bool parseNoteList(const std::string& text, std::vector<int>& notes)
{
    notes.clear();
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        int n = 0;
        if (!parseWhole(item, 0, 127, n))
            return false;
        notes.push_back(n);
    }
    return !notes.empty();
}

} // namespace

std::string commandUsage()
{
    return "usage: n4-render --out <file.wav> [options]\n"
           "  --out -              the WAV to standard output (the status lines go to standard error)\n"
           "  --patch <file.xml>   patch XML to build (default: the product's configured patch);\n"
           "                       a pipe is read too (--patch <(...), /dev/stdin)\n"
           "  --product            render through the product DSP (its parameter defaults)\n"
           "  --notes 60,64,67     notes to hold (with --velocity 1..127, --hold <seconds>)\n"
           "  --midi <file.mid>    play the notes of a Standard MIDI File (format 0 or 1)\n"
           "  --input <file.wav>   feed the file to the engine's inputs\n"
           "  --content <folder>   where content named by relative paths is found (default: the\n"
           "                       installed content, <XDG data dir>/ZEL Zodov Technology, first\n"
           "                       the common one, then the user's)\n"
           "  --seconds <n>        length, up to 3600 s (default 4 s, or the MIDI/input length\n"
           "                       plus 1 s, at most 600 s: a longer file is cut there)\n"
           "  --rate <hz>  --block <frames>  --tempo <bpm>  --float (32-bit float output)\n"
           "exit status: 0 the file holds the whole patch's render; 1 failed (a file could not be\n"
           "  read or written, or the patch was refused: XML that cannot be read whole is named\n"
           "  with the line and column where it stops); 2 wrong command line; 3 the file is\n"
           "  written, but the render does not do all the patch asks: a part type, row, value or\n"
           "  attribute that the engine cannot take, or content that was not found (each named on\n"
           "  standard error)\n";
}

// Fills the options from left to right, so a repeated option keeps its last value. Checks that
// concern several options wait until after the loop, which lets them come in any order.
bool parseCommandLine(const std::vector<std::string>& args, CommandOptions& o, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and steps past it. It is not checked for leading
        // dashes, so --out --float names a file called --float.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = "missing value after " + a;
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--product") {
            o.product = true;
        } else if (a == "--float") {
            o.floatOutput = true;
        } else if (a == "--patch" || a == "--midi" || a == "--input" || a == "--out" || a == "--content") {
            if (!value(v))
                return false;
            (a == "--patch" ? o.patch : a == "--midi" ? o.midi : a == "--input" ? o.input : a == "--out" ? o.out : o.content) = v;
        } else if (a == "--notes") {
            if (!value(v) || !parseNoteList(v, o.notes)) {
                error = "--notes wants note numbers 0..127 separated by commas";
                return false;
            }
        } else if (a == "--velocity") {
            if (!value(v) || !parseWhole(v, 1, 127, o.velocity)) {
                error = "--velocity wants 1..127";
                return false;
            }
        } else if (a == "--block") {
            if (!value(v) || !parseWhole(v, 1, 8192, o.block)) {
                error = "--block wants 1..8192 frames";
                return false;
            }
        } else if (a == "--seconds" || a == "--hold" || a == "--rate" || a == "--tempo") {
            double d = 0.0;
            if (!value(v) || !parseNumber(v, d)) {
                error = a + " wants a number";
                return false;
            }
            // Negative lengths are refused because runCommand reads a negative length as none
            // given.
            if (a == "--seconds" && (d < 0.0 || d > kMaxSeconds)) {
                error = "--seconds wants 0..3600";
                return false;
            }
            // chordEvents takes a negative hold to mean that the notes are not released, so it
            // cannot be asked for by a number here.
            if (a == "--hold" && d < 0.0) {
                error = "--hold wants a length of 0 or more";
                return false;
            }
            if (a == "--rate" && (d < 1000.0 || d > 768000.0)) {
                error = "--rate wants 1000..768000";
                return false;
            }
            if (a == "--tempo" && (d <= 0.0 || d > 999.0)) {
                error = "--tempo wants 1..999";
                return false;
            }
            (a == "--seconds" ? o.seconds : a == "--hold" ? o.hold : a == "--rate" ? o.rate : o.tempo) = d;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    // Asking for help needs no output file.
    if (!o.help && o.out.empty()) {
        error = "--out is required";
        return false;
    }
    if (o.product && !o.patch.empty()) {
        error = "--product and --patch exclude each other";
        return false;
    }
    return true;
}

// Everything that can refuse the job before rendering, from the MIDI file to the patch, returns
// failure without touching the output. Problems found in a patch that does load still lead to a
// written file, with its own exit status.
int runCommand(const CommandOptions& o, std::ostream& out, std::ostream& err)
{
    if (o.help) {
        out << commandUsage();
        return kCommandOk;
    }
    std::string error;
    std::vector<TimedMidi> events;
    if (!o.midi.empty() && !readMidiFileNotes(o.midi, events, error)) {
        err << "n4-render: " << o.midi << ": " << error << "\n";
        return kCommandFailed;
    }
    InputAudio input;
    if (!o.input.empty()) {
        torvix::host::WavData wav;
        if (!torvix::host::readWavFile(o.input, wav, error)) {
            err << "n4-render: " << o.input << ": " << error << "\n";
            return kCommandFailed;
        }
        input.channels = std::min(wav.channels, kMaxChannels);
        if (wav.channels > kMaxChannels) { // keep the first eight channels
            const std::size_t frames = wav.frames();
            input.samples.resize(frames * kMaxChannels);
            // Repacks the interleaved samples at the narrower width. With ten channels, channel 3
            // of frame 2 moves from index 23 to index 19.
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < kMaxChannels; ++c)
                    input.samples[f * kMaxChannels + c] = wav.samples[f * wav.channels + c];
        } else {
            input.samples = std::move(wav.samples);
        }
        // There is no resampling: input frames are used one for one, so a 44100 Hz file rendered
        // at 48000 Hz plays about 9 percent faster and higher.
        if (wav.sampleRate != static_cast<int>(o.rate))
            err << "n4-render: note: " << o.input << " is " << wav.sampleRate << " Hz, rendered as " << o.rate
                << " Hz\n";
    }

    double length = o.seconds;
    // A MIDI file ending at 10 s gives 11 s, and an input of 2 s alone gives the default 4 s. The
    // --notes chord is added later and does not count, so with --hold 10 and no file the render
    // still ends at 4 s, before the release.
    if (length < 0.0) {
        length = kDefaultSeconds;
        if (!events.empty())
            length = events.back().seconds + kTailSeconds;
        if (input.channels > 0)
            length = std::max(length, static_cast<double>(input.samples.size() / input.channels) / o.rate + kTailSeconds);
        if (length > kMaxSecondsFromFile) {
            err << "n4-render: note: " << (o.midi.empty() ? o.input : o.midi) << " would render " << length
                << " s; cut at the " << kMaxSecondsFromFile
                << " s cap for lengths taken from a file (--seconds renders up to " << kMaxSeconds << " s)\n";
            length = kMaxSecondsFromFile;
        }
    }
    const std::vector<TimedMidi> chord = chordEvents(o.notes, o.velocity, o.hold);
    events.insert(events.end(), chord.begin(), chord.end());
    // Stable, so events at the same time keep their order: the file's note-offs stay ahead of its
    // note-ons, and a chord with a hold of 0 still starts before it is released.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });

    RenderSettings settings;
    settings.sampleRate = o.rate;
    settings.blockSize = o.block;
    settings.tempo = o.tempo;
    // Without an input file the engine still gets two input channels, which render fills with
    // silence.
    settings.inputChannels = input.channels > 0 ? input.channels : 2;
    // Relative content paths (a patch's samples, the modules' fixed content names) are
    // found in the content folder while the command runs.
    const ContentFolderScope contentFolder(
        o.content.empty() ? std::vector<std::string>{Zel::N4::ContentFolder::standard(), Zel::N4::ContentFolder::userCopy()}
                          : std::vector<std::string>{o.content});
    // Content asked for and not found is named after the render.
    MissingContent missing;
    // So are the parts, rows and values of the patch that the engine could not take.
    DocumentProblems problems(&missing);
    // Declared after the folder scope and both listeners, so it is destroyed before them and the
    // engine does not outlive the listeners it was given.
    PatchRenderer renderer(settings);
    // Both listeners are set before the load, because the loaders pass them on to the engine they
    // create.
    renderer.setContentListener(&missing);
    renderer.setDocumentListener(&problems);
    const bool loaded = o.product ? renderer.loadProductDsp(error)
                        : o.patch.empty() ? renderer.loadPatchXml(productPatchXml(), error)
                                          : renderer.loadPatchFile(o.patch, error);
    if (!loaded) {
        err << "n4-render: " << error << "\n";
        return kCommandFailed;
    }
    // What the modules leave to the idle work after a load (a drum's kit file) is done
    // before the notes start.
    renderer.settle();
    RenderResult result;
    renderer.render(length, events, input.channels > 0 ? &input : nullptr, result);
    // Reported after the render and not after the load, so that what is asked for during idle work
    // or processing is included.
    problems.report(err);
    missing.report(Zel::N4::ContentFolder::get(), err);
    const bool whole = problems.empty() && missing.empty();

    torvix::host::WavData wav;
    // The WAV header takes a whole number of hertz, so a rate of 44100.4 is rendered as given and
    // written as 44100.
    wav.sampleRate = static_cast<int>(std::lround(o.rate));
    wav.channels = result.channels;
    wav.format = o.floatOutput ? torvix::host::WavSampleFormat::Float32 : torvix::host::WavSampleFormat::Pcm16;
    // The samples are moved out, not copied. From here on the result is good just for its figures,
    // such as peak and RMS, which the status line uses.
    wav.samples = std::move(result.samples);
    if (!torvix::host::writeWavFile(o.out, wav, error)) {
        err << "n4-render: " << o.out << ": " << error << "\n";
        return kCommandFailed;
    }
    out << "wrote " << o.out << ": " << result.audioSeconds << " s, " << result.channels << " channels, peak "
        << result.peak << ", rms " << result.rms << ", " << result.realtimeFactor << "x real time";
    if (result.nonFiniteSamples > 0)
        out << ", " << result.nonFiniteSamples << " non-finite samples written as 0";
    out << "\n";
    // Decided from the two reports above, not from the sound: a non-finite sample is mentioned in
    // the status line but does not change the exit status.
    if (whole)
        return kCommandOk;
    err << "n4-render: " << o.out << " is written, but the render does not do all the patch asks (exit status "
        << kCommandIncomplete << ")\n";
    return kCommandIncomplete;
}

} // namespace n4render
