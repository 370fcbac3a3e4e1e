#pragma once
// The command line of torvix-host: options, their parsing, and the run that loads a
// bundle, renders, writes the WAV file and reports levels and speed.
#include "tools/Renderer.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace torvix {
namespace host {

struct HostOptions
{
    std::string plugin;        // --plugin <bundle or library>
    std::string out;           // --out <file.wav>; no file when empty
    double seconds = -1.0;     // --seconds; -1: 4 s
    double hold = -1.0;        // --hold; -1: held to the end, with --demo 3 s
    double rate = 48000.0;     // --rate
    int block = 512;           // --block
    double tempo = 120.0;      // --tempo
    float velocity = 0.8f;     // --velocity (0..1)
    std::vector<int> notes;    // --notes 60,64,67
    bool demo = false;         // --demo: C4 E4 G4 for 3 s of 4 s
    std::vector<ParameterSetting> parameters;   // --param id=value (repeatable)
    bool stateRoundTrip = false;   // --state-roundtrip
    bool floatOutput = false;  // --float: 32-bit float WAV instead of 16-bit PCM
    bool listClasses = false;  // --list: alone, list and exit without rendering
    bool vst2 = false;         // --vst2: through the VST 2 door (VSTPluginMain) instead of the factory
    bool help = false;         // --help
    std::string window;        // --window <file.png>: open the editor in an X11 window and grab it
    double windowSeconds = 1.5; // --window-seconds
    int windowOpenings = 1;     // --window-openings: that many openings, each in a new host window
    double windowDestroyFirst = -1.0; // --window-destroy-first: the window goes that long before the view
    double windowShownAfter = -1.0;   // --window-shown-after: the window is shown that long after the open
};

// Exit codes of the command.
enum HostExitCode { kHostOk = 0, kHostFailed = 1, kHostUsage = 2, kHostStateMismatch = 3 };

// False with a reason for an unknown option, a missing or malformed value.
bool parseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& error);
std::string hostUsage();

// The render settings the options stand for (notes, hold, length, parameters).
RenderOptions renderOptionsFor(const HostOptions& options);

// Runs the command; reports go to out, failures to err. Returns a HostExitCode.
int runHost(const HostOptions& options, std::ostream& out, std::ostream& err);
// The same through the plug-in's VST 2 door (runHost calls it for --vst2): --param takes
// the VST 2 parameter index, --list lists the parameters, --state-roundtrip compares
// the effect's chunk.
int runVst2Host(const HostOptions& options, std::ostream& out, std::ostream& err);

} // namespace host
} // namespace torvix
