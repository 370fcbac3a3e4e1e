// torvix-host: loads a VST 3 bundle, renders notes through it and writes a WAV file.
#include "platform/file_aside.h"
#include "tools/HostCommandLine.h"
#include "tools/WavFile.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    torvix::host::HostOptions options;
    std::string error;
    if (!torvix::host::parseHostOptions(args, options, error)) {
        std::cerr << "torvix-host: " << error << "\n" << torvix::host::hostUsage();
        return torvix::host::kHostUsage;
    }
    // A render needs no display: a plug-in that builds Qt windows gets the off-screen
    // platform unless the caller chose another one. The editor window needs the real one.
    if (options.window.empty())
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A render ended by a signal or the file-size limit leaves nothing beside its file.
    plat::removeAsideFilesOnSignals();
    // With the WAV on standard output, what the command reports goes to standard error.
    const bool wavOnStandardOutput = !options.out.empty() && torvix::host::isStandardOutput(options.out);
    return torvix::host::runHost(options, wavOnStandardOutput ? std::cerr : std::cout, std::cerr);
}
