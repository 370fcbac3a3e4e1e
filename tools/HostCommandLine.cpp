/*
 * Turns command-line arguments into HostOptions and carries them out on one plug-in, through its
 * VST 3 or its VST 2 door. parseHostOptions does the range checks and the run functions repeat
 * none of them, so options should pass through it first. runHost hands over to runVst2Host when
 * that door is asked for. Both then keep the same order: load, print the identity, list, open the
 * editor, render and report, compare the state. A step that fails ends the run with its exit code,
 * and a listing or a window run may end it early with success.
 */
#include "tools/HostCommandLine.h"

#include "tools/EditorWindow.h"
#include "tools/HostContext.h"
#include "tools/PluginInstance.h"
#include "tools/Vst2Renderer.h"
#include "tools/Vst3Module.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace torvix {
namespace host {

namespace {

constexpr double kDefaultSeconds = 4.0;
constexpr double kDemoSeconds = 4.0;
constexpr double kDemoHold = 3.0;
const std::vector<int> kDemoChord{60, 64, 67};   // C4 E4 G4

// Accepts the text only if strtod consumes all of it, so "1.5x" fails. Overflow such as "1e999"
// fails through errno, and NaN through v == v. An infinity written as "inf" does pass, so callers
// must apply a range of their own. The target changes on success only.
bool parseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would look like a failure here.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !(v == v))
        return false;
    value = v;
    return true;
}

// Whole decimal numbers within an inclusive range. Trailing characters fail ("60 " or "60.5"), and
// a number too large for long fails through errno rather than being taken as the clamped result of
// strtol.
bool parseInt(const std::string& text, long minimum, long maximum, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < minimum || v > maximum)
        return false;
    value = v;
    return true;
}

// Replaces the list rather than adding to it, so a second --notes overrides the first. "60,,67"
// fails on its empty item, while "60,64," gives two notes because getline yields nothing after the
// last comma. On failure the list may hold the notes read before the bad one.
bool parseNotes(const std::string& text, std::vector<int>& notes)
{
    notes.clear();
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        long n = 0;
        if (!parseInt(item, 0, 127, n))
            return false;
        notes.push_back(static_cast<int>(n));
    }
    return !notes.empty();
}

// Splits at the first equals sign: "12=0.5" gives id 12 and value 0.5. The setting is written only
// after both halves have parsed and the value lies in 0 to 1, which also keeps out infinities that
// parseDouble lets through.
bool parseParameter(const std::string& text, ParameterSetting& p)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    long id = 0;
    double value = 0.0;
    if (!parseInt(text.substr(0, eq), 0, 0x7FFFFFFFL, id) || !parseDouble(text.substr(eq + 1), value))
        return false;
    if (value < 0.0 || value > 1.0)
        return false;
    p.id = static_cast<Steinberg::Vst::ParamID>(id);
    p.value = value;
    return true;
}

std::string hexId(const std::array<char, 16>& id)
{
    // The width applies to one output only and is therefore set again for every byte. Going
    // through unsigned char stops sign extension: a byte F0 prints as "F0", not "FFFFFFF0".
    // Sixteen bytes give 32 digits.
    std::ostringstream s;
    for (char c : id)
        s << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
          << static_cast<unsigned>(static_cast<unsigned char>(c));
    return s.str();
}

std::string fixed(double v, int digits)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// First offset at which two byte strings differ, or -1.
long long firstDifference(const std::vector<char>& a, const std::vector<char>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long long>(i);
    // With one string a prefix of the other, the difference starts where the shorter ends: sizes
    // 10 and 12 with ten equal bytes give 10. Two empty strings are equal and give -1.
    return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

// The render report, and the WAV file when one is asked for. A HostExitCode.
int reportRender(const HostOptions& o, const RenderOptions& options, const RenderResult& result, std::ostream& out,
                 std::ostream& err)
{
    std::string error;
    out << "rendered: " << fixed(result.audioSeconds, 3) << " s at " << fixed(options.sampleRate, 0) << " Hz, block "
        << options.blockSize << ", " << result.audio.channels << " channels, " << options.notes.size() << " notes\n";
    out << "peak: " << fixed(result.peak, 6) << " (" << decibelText(result.peak) << " dBFS)\n";
    out << "rms: " << fixed(result.rms, 6) << " (" << decibelText(result.rms) << " dBFS)\n";
    out << "real-time factor: " << fixed(result.realtimeFactor, 1) << " (" << fixed(result.processSeconds, 3)
        << " s of processing for " << fixed(result.audioSeconds, 3) << " s of audio)\n";
    // A warning only: non-finite samples leave the exit code as it is.
    if (result.nonFiniteSamples > 0)
        err << "torvix-host: warning: " << result.nonFiniteSamples << " samples were not finite and were written as 0\n";

    if (!o.out.empty()) {
        // Checked after the report, so a plug-in without outputs still gets its figures printed
        // and fails only when a file was asked for.
        if (result.audio.channels <= 0) {
            err << "torvix-host: the plug-in has no audio output to write\n";
            return kHostFailed;
        }
        if (!writeWavFile(o.out, result.audio, error)) {
            err << "torvix-host: " << error << "\n";
            return kHostFailed;
        }
        out << "wrote: " << o.out << " (" << (o.floatOutput ? "32-bit float" : "16-bit PCM") << ")\n";
    }
    return kHostOk;
}

// Whether the command only lists: --list without anything to render, write or show.
bool listsOnly(const HostOptions& o)
{
    // Negative seconds stand for "not given", so --seconds 0 already counts as a request to
    // render. Options that merely adjust a render, such as --param or --float, do not count, and
    // --list together with them still only lists.
    return o.listClasses && o.out.empty() && o.notes.empty() && !o.demo && o.seconds < 0.0 && !o.stateRoundTrip &&
           o.window.empty();
}

// The PNG file of opening k (from 1): the given name for the first, "<stem>-k.png" after.
std::string openingPng(const std::string& png, int k)
{
    if (k <= 1 || png.empty())
        return png;
    // A dot counts as the start of an extension only when it comes after the last slash. For k =
    // 2, "shots/a.png" becomes "shots/a-2.png", but "run.d/shot" becomes "run.d/shot-2" because
    // its dot belongs to the directory.
    const std::size_t slash = png.find_last_of('/');
    const std::size_t dot = png.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? png.substr(0, dot) : png;
    return stem + "-" + std::to_string(k) + (hasExtension ? png.substr(dot) : std::string());
}

// Opens the editor as often as asked (each opening in a new host window, the one before
// closed and destroyed), reports every opening and answers the exit code of the windows.
template <typename Show>
int showEditorWindows(const HostOptions& o, Show show, std::ostream& out, std::ostream& err)
{
    for (int k = 1; k <= o.windowOpenings; ++k) {
        // Options and result are made anew for each opening, so figures of an earlier window
        // cannot show up in a later report. hostTurn stays empty, and the pump then skips it.
        WindowOptions wo;
        wo.png = openingPng(o.window, k);
        wo.seconds = o.windowSeconds;
        wo.destroyFirstSeconds = o.windowDestroyFirst;
        wo.shownAfterSeconds = o.windowShownAfter;
        WindowResult wr;
        std::string error;
        const bool shown = show(wo, wr, error);
        // The width is filled in once a grab has succeeded. A window that was grabbed but judged
        // blank is therefore still reported with its size and colours before the error, while a
        // failure ahead of the grab prints the error alone.
        if (wr.width > 0)
            reportWindow(wo, wr, out);
        // The first failed opening ends the series; the remaining ones are not tried.
        if (!shown) {
            err << "torvix-host: editor window";
            if (o.windowOpenings > 1)
                err << " (opening " << k << " of " << o.windowOpenings << ")";
            err << ": " << error << "\n";
            return kHostFailed;
        }
    }
    return kHostOk;
}

} // namespace

// Ranges, defaults and exit codes are plain text here, tied to nothing in the code. A change to a
// limit in parseHostOptions, to a default or to the meaning of an exit code has to be made here as
// well.
std::string hostUsage()
{
    return "usage: torvix-host --plugin <bundle.vst3 | library.so> [options]\n"
           "  --out <file.wav>       write the rendered audio (16-bit PCM unless --float); with -\n"
           "                         to standard output, the status lines then on standard error\n"
           "  --seconds <s>          length to render (default 4)\n"
           "  --rate <hz>            sample rate (default 48000)\n"
           "  --block <frames>       block size (default 512)\n"
           "  --tempo <bpm>          transport tempo (default 120)\n"
           "  --notes <n,n,...>      MIDI notes held from the start, e.g. 60,64,67\n"
           "  --velocity <0..1>      note velocity (default 0.8)\n"
           "  --hold <s>             release the notes after this time (default: held to the end)\n"
           "  --demo                 the chord C4 E4 G4 held for 3 s of 4 s\n"
           "  --param <id>=<value>   set a parameter (normalised 0..1) before the first block; repeatable\n"
           "  --state-roundtrip      save the state, load it into a fresh instance and compare\n"
           "  --float                write 32-bit float samples\n"
           "  --list                 list the factory's classes (with --vst2: the parameters); alone\n"
           "                         (without --out, --notes, --demo, --seconds, --state-roundtrip\n"
           "                         or --window) nothing is rendered\n"
           "  --vst2                 load the plug-in through its VST 2 door (VSTPluginMain);\n"
           "                         --param then takes the VST 2 parameter index\n"
           "  --window <file.png>    open the editor in a real X11 window (through either door),\n"
           "                         pump events as a host does, grab the window to the PNG file;\n"
           "                         a window the editor did not draw (fewer than 1000 colours)\n"
           "                         fails\n"
           "  --window-seconds <s>   how long the window stays open before the grab (1.5)\n"
           "  --window-openings <n>  open the editor n times (1 to 100), each time in a new host\n"
           "                         window, closing it and destroying the window in between;\n"
           "                         opening k > 1 is grabbed to <file>-k.png\n"
           "  --window-destroy-first <s>  destroy the host window first and close the editor\n"
           "                         s seconds later (0 to 10)\n"
           "  --window-shown-after <s>  open the editor in a host window that is not shown yet and\n"
           "                         show the window s seconds later (0 to 10), as hosts do that\n"
           "                         open the editor before they show its window\n"
           "  --help                 this text\n"
           "exit status: 0 done (rendered, written, listed or shown as asked); 1 failed (the\n"
           "  plug-in could not be loaded or refused to work, a --param names no parameter of\n"
           "  it, the file could not be written, or the editor window failed or was not drawn);\n"
           "  2 wrong command line; 3 --state-roundtrip found the reloaded state different\n";
}

// Reads the arguments once from left to right and stores each option as soon as it is accepted, so
// after a failure the options before the bad one are already set. A repeated option overrides its
// earlier value, except --param, which adds to the list. The caller gets the reason in error.
bool parseHostOptions(const std::vector<std::string>& args, HostOptions& o, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Only the first equals sign separates name and value, so "--param=12=0.5" leaves "12=0.5"
        // for parseParameter. Arguments that do not begin with two dashes are not split.
        const auto eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Takes the value after the equals sign or else the next argument, advancing i so that the
        // loop does not read that argument as an option. The next argument is taken whatever it
        // looks like: "--hold -1" reaches the range check with "-1" and fails there. It must be
        // called at most once per option, as a second call could consume another argument.
        auto needValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        // Returns false in every case, so that a branch can set the message and leave the parser
        // in one statement.
        auto bad = [&](const char* what) {
            error = "invalid value for " + name + ": \"" + value + "\" (" + what + ")";
            return false;
        };
        // A switch can only be turned on; "--demo=0" is an error, not a way to turn it off.
        auto flag = [&](bool& target) {
            if (hasValue) {
                error = name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        // A number option: its value parsed and checked against its range.
        auto number = [&](double& target, double minimum, double maximum, const char* what) {
            double v = 0.0;
            if (!needValue())
                return false;
            // Both limits are inclusive. The comparisons would let NaN through, since each is
            // false for it, so this relies on parseDouble having refused it; an infinity fails
            // against the finite limits.
            if (!parseDouble(value, v) || v < minimum || v > maximum)
                return bad(what);
            target = v;
            return true;
        };
        // number() writes a double, while the block size is stored as int and the velocity as
        // float. These hold the value until it has been checked and can be converted.
        double block = 0.0;
        double velocity = 0.0;
        if (name == "--plugin" || name == "--out") {
            if (!needValue())
                return false;
            (name == "--plugin" ? o.plugin : o.out) = value;
        } else if (name == "--seconds") {
            if (!number(o.seconds, 0.0, 3600.0, "0 to 3600 seconds"))
                return false;
        } else if (name == "--hold") {
            if (!number(o.hold, 0.0, 3600.0, "0 to 3600 seconds"))
                return false;
        } else if (name == "--rate") {
            if (!number(o.rate, 1000.0, 768000.0, "1000 to 768000 Hz"))
                return false;
        } else if (name == "--block") {
            if (!number(block, 1.0, 65536.0, "1 to 65536 frames"))
                return false;
            // 512.5 lies within the range but is no frame count. After this check and the limit of
            // 65536 the conversion to int is exact; "5.12e2" is accepted as 512.
            if (block != std::floor(block))
                return bad("a whole number of frames");
            o.block = static_cast<int>(block);
        } else if (name == "--tempo") {
            if (!number(o.tempo, 1.0, 999.0, "1 to 999 beats per minute"))
                return false;
        } else if (name == "--velocity") {
            if (!number(velocity, 0.0, 1.0, "0 to 1"))
                return false;
            o.velocity = static_cast<float>(velocity);
        } else if (name == "--notes") {
            if (!needValue())
                return false;
            if (!parseNotes(value, o.notes))
                return bad("comma-separated MIDI note numbers 0 to 127");
        } else if (name == "--param") {
            ParameterSetting p;
            if (!needValue())
                return false;
            if (!parseParameter(value, p))
                return bad("<id>=<value> with a value from 0 to 1");
            // Appended in command-line order, and the same id may occur more than once;
            // renderOptionsFor passes the list on as it is.
            o.parameters.push_back(p);
        } else if (name == "--demo") {
            if (!flag(o.demo))
                return false;
        } else if (name == "--state-roundtrip") {
            if (!flag(o.stateRoundTrip))
                return false;
        } else if (name == "--float") {
            if (!flag(o.floatOutput))
                return false;
        } else if (name == "--list") {
            if (!flag(o.listClasses))
                return false;
        } else if (name == "--vst2") {
            if (!flag(o.vst2))
                return false;
        } else if (name == "--window") {
            if (!needValue())
                return false;
            o.window = value;
        } else if (name == "--window-seconds") {
            if (!number(o.windowSeconds, 0.1, 600.0, "0.1 to 600 seconds"))
                return false;
        } else if (name == "--window-openings") {
            double openings = 0.0;
            if (!number(openings, 1.0, 100.0, "1 to 100 openings"))
                return false;
            if (openings != std::floor(openings))
                return bad("a whole number of openings");
            o.windowOpenings = static_cast<int>(openings);
        } else if (name == "--window-destroy-first") {
            if (!number(o.windowDestroyFirst, 0.0, 10.0, "0 to 10 seconds"))
                return false;
        } else if (name == "--window-shown-after") {
            if (!number(o.windowShownAfter, 0.0, 10.0, "0 to 10 seconds"))
                return false;
        } else if (name == "--help" || name == "-h") {
            // Parsing goes on after this, so a wrong option later in the line is still an error.
            // The flag also lifts the demand for --plugin below.
            o.help = true;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    // Tested after the loop because options may come in any order. An empty value, as in
    // "--plugin=", counts as missing.
    if (!o.help && o.plugin.empty()) {
        error = "--plugin is required";
        return false;
    }
    return true;
}

// Fills in what the command line left open, for both doors alike. A value given explicitly comes
// first, then the one --demo implies, then the general default.
RenderOptions renderOptionsFor(const HostOptions& o)
{
    RenderOptions r;
    r.sampleRate = o.rate;
    r.blockSize = o.block;
    r.tempo = o.tempo;
    // Zero is a given length, not an absent one: "--seconds 0" asks for 0 s, while a negative
    // value falls through to the demo or default length.
    r.seconds = o.seconds >= 0.0 ? o.seconds : (o.demo ? kDemoSeconds : kDefaultSeconds);
    // Given notes replace the demo chord but not its timing: "--demo --notes 60" plays one note
    // for 3 s of 4 s. All the arms are const vectors that outlive the call, so the reference binds
    // without a copy; the last arm is the empty list.
    const std::vector<int>& pitches = !o.notes.empty() ? o.notes : (o.demo ? kDemoChord : o.notes);
    // -1 passes on as the end time of the notes when neither --hold nor --demo sets one, meaning
    // held to the end.
    const double hold = o.hold >= 0.0 ? o.hold : (o.demo ? kDemoHold : -1.0);
    for (int pitch : pitches) {
        NoteSpec n;
        n.pitch = pitch;
        n.velocity = o.velocity;
        n.startSeconds = 0.0;
        n.endSeconds = hold;
        r.notes.push_back(n);
    }
    r.parameters = o.parameters;
    r.format = o.floatOutput ? WavSampleFormat::Float32 : WavSampleFormat::Pcm16;
    return r;
}

int runHost(const HostOptions& o, std::ostream& out, std::ostream& err)
{
    if (o.help) {
        out << hostUsage();
        return kHostOk;
    }
    if (o.vst2)
        return runVst2Host(o, out, err);
    // With false, IPtr takes over the reference the new object already has instead of adding one.
    // The context is declared before the module and the instance, so it is destroyed after both;
    // keep this order, since the two are given the context.
    Steinberg::IPtr<HostContext> context(new HostContext, false);
    std::string error;
    std::unique_ptr<Vst3Module> module = Vst3Module::load(o.plugin, error, context->unknown());
    if (!module) {
        err << "torvix-host: " << error << "\n";
        return kHostFailed;
    }
    const PluginClassInfo* cls = module->findClass(kVstAudioEffectClass);
    // The vendor of the class comes first, the factory's is the fallback. Without an audio effect
    // class the identity line is left out, and the run goes on to the listing and to
    // PluginInstance::create.
    const std::string vendor = cls && !cls->vendor.empty() ? cls->vendor : std::string(module->factoryInfo().vendor);
    if (cls)
        out << "plugin: " << cls->name << " " << cls->version << " (" << vendor << ", " << cls->subCategories
            << ") from " << module->libraryPath() << "\n";
    if (o.listClasses) {
        for (const PluginClassInfo& c : module->classes())
            out << "class: " << hexId(c.cid) << "  " << c.category << "  \"" << c.name << "\"  flags " << c.classFlags
                << "  \"" << c.subCategories << "\"  " << c.version << "\n";
        // With other work on the command line the listing is just a prelude and the run continues.
        if (listsOnly(o))
            return kHostOk;
    }

    std::unique_ptr<PluginInstance> instance = PluginInstance::create(*module, context, error);
    if (!instance) {
        err << "torvix-host: " << error << "\n";
        return kHostFailed;
    }
    // A missing controller is reported but does not stop the run, as rendering can go ahead. With
    // --window it becomes a failure later, in showVst3Editor.
    if (!instance->controllerProblem().empty())
        out << "controller: none (" << instance->controllerProblem() << ")\n";

    if (!o.window.empty()) {
        // The plug-in is prepared with the render's rate and block size before its editor opens,
        // and one preparation serves all the openings.
        if (!instance->prepare(o.rate, o.block, error)) {
            err << "torvix-host: " << error << "\n";
            return kHostFailed;
        }
        const int code = showEditorWindows(
            o,
            [&](const WindowOptions& wo, WindowResult& wr, std::string& why) {
                return showVst3Editor(*instance, *context, wo, wr, why);
            },
            out, err);
        // Runs before the exit code is looked at, so a failed window is undone too, and the
        // instance is no longer prepared when renderPlugin gets it.
        instance->unprepare();
        // A window run goes on to render only if --out asks for a file as well; otherwise the
        // result of the windows is the result of the run.
        if (code != kHostOk || o.out.empty())
            return code;
    }

    const RenderOptions options = renderOptionsFor(o);
    RenderResult result;
    if (!renderPlugin(*instance, options, result, error)) {
        err << "torvix-host: " << error << "\n";
        return kHostFailed;
    }
    // The report comes before the state comparison, so a file that cannot be written ends the run
    // with its own code.
    if (const int code = reportRender(o, options, result, out, err); code != kHostOk)
        return code;

    // The state is taken after the render, with the parameters of the command line already handed
    // to it. It is loaded into a second instance from the same module while the first still
    // exists, then read back and compared byte for byte.
    if (o.stateRoundTrip) {
        PluginState saved;
        PluginState reloaded;
        if (!instance->getState(saved, error)) {
            err << "torvix-host: state round trip: " << error << "\n";
            return kHostFailed;
        }
        std::unique_ptr<PluginInstance> fresh = PluginInstance::create(*module, context, error);
        // The steps stop at the first failure, so error holds the reason of the one that failed,
        // and fresh is not used when it is null.
        if (!fresh || !fresh->setState(saved, error) || !fresh->getState(reloaded, error)) {
            err << "torvix-host: state round trip: " << error << "\n";
            return kHostFailed;
        }
        // Processor and controller states are compared separately, and -1 means equal. Either one
        // differing is enough for a mismatch, and the line names each part that differs with its
        // first differing byte.
        const long long dc = firstDifference(saved.component, reloaded.component);
        const long long dk = firstDifference(saved.controller, reloaded.controller);
        out << "state round trip: processor " << saved.component.size() << " bytes, controller "
            << saved.controller.size() << " bytes: ";
        if (dc < 0 && dk < 0) {
            out << "identical\n";
        } else {
            out << "differs";
            if (dc >= 0)
                out << " (processor state from byte " << dc << ", " << reloaded.component.size() << " bytes after reload)";
            if (dk >= 0)
                out << " (controller state from byte " << dk << ", " << reloaded.controller.size()
                    << " bytes after reload)";
            out << "\n";
            // A code apart from kHostFailed, so a script can tell a state that changed from a
            // round trip that could not be carried out.
            return kHostStateMismatch;
        }
    }
    return kHostOk;
}

// The VST 2 counterpart of runHost, with the same order of steps and the same exit codes, so a
// change to the sequence in one usually belongs in the other. The host object is declared before
// the plug-in that is loaded with it and so outlives it.
int runVst2Host(const HostOptions& o, std::ostream& out, std::ostream& err)
{
    std::string error;
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(o.plugin, host, error);
    if (!plugin) {
        err << "torvix-host: " << error << "\n";
        return kHostFailed;
    }
    AEffect* effect = plugin->effect();
    std::string id;
    // Reads the ID as four characters, highest byte first: 0x41424344 prints as "ABCD". Bytes
    // outside printable ASCII become '?', which keeps control characters out of the status line.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((effect->uniqueID >> shift) & 0xFF);
        id += (c >= 32 && c < 127) ? c : '?';
    }
    out << "plugin: " << plugin->text(effGetEffectName) << " (" << plugin->text(effGetVendorString) << ", "
        << plugin->text(effGetProductString) << ", VST 2 ID '" << id << "', " << effect->numInputs << " in, "
        << effect->numOutputs << " out, " << effect->numParams << " parameters) from " << plugin->libraryPath()
        << "\n";
    if (o.listClasses) {
        // The index printed here is the number --param takes through this door.
        for (VstInt32 i = 0; i < effect->numParams; ++i)
            out << "parameter: " << i << "  \"" << plugin->text(effGetParamName, i) << "\"  "
                << plugin->text(effGetParamDisplay, i) << " " << plugin->text(effGetParamLabel, i) << "\n";
        if (listsOnly(o))
            return kHostOk;
    }

    if (!o.window.empty()) {
        if (!plugin->prepare(o.rate, o.block, error)) {
            err << "torvix-host: " << error << "\n";
            return kHostFailed;
        }
        const int code = showEditorWindows(
            o,
            [&](const WindowOptions& wo, WindowResult& wr, std::string& why) {
                return showVst2Editor(*plugin, wo, wr, why);
            },
            out, err);
        // As in runHost, undone whether or not the windows succeeded, and before the render.
        plugin->unprepare();
        if (code != kHostOk || o.out.empty())
            return code;
    }

    const RenderOptions options = renderOptionsFor(o);
    RenderResult result;
    if (!renderVst2Plugin(*plugin, options, result, error)) {
        err << "torvix-host: " << error << "\n";
        return kHostFailed;
    }
    if (const int code = reportRender(o, options, result, out, err); code != kHostOk)
        return code;

    if (o.stateRoundTrip) {
        std::vector<char> saved;
        std::vector<char> reloaded;
        // An effect that gives no chunk fails the round trip; its parameters are not compared
        // instead.
        if (!plugin->getChunk(saved, false)) {
            err << "torvix-host: state round trip: the effect gives no chunk\n";
            return kHostFailed;
        }
        // The second effect is loaded from the same path with the same host while the first is
        // still open.
        std::unique_ptr<Vst2Plugin> fresh = Vst2Plugin::load(o.plugin, host, error);
        if (!fresh || !fresh->setChunk(saved, false) || !fresh->getChunk(reloaded, false)) {
            // Only the load fills in error; the chunk calls give no reason, so a fixed text stands
            // in when the effect did load.
            err << "torvix-host: state round trip: " << (fresh ? "the fresh effect refused the chunk" : error) << "\n";
            return kHostFailed;
        }
        // One chunk holds the state here, so a single comparison decides, where the VST 3 path
        // needs two.
        const long long d = firstDifference(saved, reloaded);
        out << "state round trip: chunk " << saved.size() << " bytes: ";
        if (d >= 0) {
            out << "differs (from byte " << d << ", " << reloaded.size() << " bytes after reload)\n";
            return kHostStateMismatch;
        }
        out << "identical\n";
    }
    return kHostOk;
}

} // namespace host
} // namespace torvix
