// torvix-contentgen <folder>: writes the starter content (StarterContent.h) into the
// folder and prints how many files and bytes it wrote. The build runs it into
// <build>/content; the main job installs that folder's files into the content folder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/contentgen/StarterContent.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: torvix-contentgen <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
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
