// n4-render: builds an engine instance from patch XML, plays notes or a MIDI file (and
// optional input audio) through it and writes the output as a WAV file.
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
    return n4render::runCommand(options, std::cout, std::cerr);
}
