// n4-render: builds an engine instance from patch XML, plays notes or a MIDI file (and
// optional input audio) through it and writes the output as a WAV file.
#include "platform/file_aside.h"
#include "tools/WavFile.h"
#include "tools/n4render/N4Render.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    n4render::CommandOptions options;
    std::string error;
    if (!n4render::parseCommandLine(args, options, error)) {
        std::cerr << "n4-render: " << error << "\n" << n4render::commandUsage();
        return n4render::kCommandUsage;
    }
    // A render ended by a signal or the file-size limit leaves nothing beside its file.
    plat::removeAsideFilesOnSignals();
    // With the WAV on standard output, what the command reports goes to standard error.
    const bool wavOnStandardOutput = !options.out.empty() && torvix::host::isStandardOutput(options.out);
    return n4render::runCommand(options, wavOnStandardOutput ? std::cerr : std::cout, std::cerr);
}
