// torvix-contentgen <folder>: writes the starter content (StarterContent.h) into the
// folder and prints how many files and bytes it wrote. The build runs it into
// <build>/content; the main job installs that folder's files into the content folder.
// --help (or -h) prints the usage; any other word that begins with "-" is an unknown
// option (a folder of such a name follows "--").
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/cli/ToolArguments.h"
#include "tools/contentgen/StarterContent.h"

namespace {

const char* const kUsage =
    "usage: torvix-contentgen [--] <folder>\n"
    "  writes the starter content into the folder (made when missing)\n"
    "  --help, -h   this text\n";

} // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> folders;
    if (const int status = toolcli::readArguments(argc, argv, "torvix-contentgen", kUsage, folders); status >= 0)
        return status;
    if (folders.size() != 1 || !*folders[0]) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string folder = folders[0];
    std::vector<std::string> files;
    std::string error;
    if (!contentgen::writeStarterContent(folder, &files, error)) {
        std::fprintf(stderr, "torvix-contentgen: %s\n", error.c_str());
        return 1;
    }
    std::uintmax_t bytes = 0;
    for (const std::string& f : files) {
        std::error_code ignored;
        const std::uintmax_t size = std::filesystem::file_size(folder + "/" + f, ignored);
        if (size != static_cast<std::uintmax_t>(-1))
            bytes += size;
    }
    std::printf("torvix-contentgen: %zu files, %ju bytes in %s\n", files.size(), bytes, folder.c_str());
    return 0;
}
