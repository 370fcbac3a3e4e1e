#pragma once
// The command line of the project's small tools: "--help" (or "-h") prints the usage, any
// other word that begins with "-" is an unknown option, and "--" ends the options (an
// argument of such a name follows it); the other words are the tool's arguments.
//
//   std::vector<const char*> files;
//   if (const int status = toolcli::readArguments(argc, argv, "tool", kUsage, files); status >= 0)
//       return status;
#include <cstdio>
#include <cstring>
#include <vector>

namespace toolcli {

// Reads the words after the program's name into arguments. Answers -1 to go on, or the
// exit status to end with: 0 once the usage is printed, 2 for an unknown option (said on
// standard error with the usage).
inline int readArguments(int argc, char** argv, const char* name, const char* usage,
                         std::vector<const char*>& arguments)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
            std::fputs(usage, stdout);
            return 0;
        } else if (options && a[0] == '-' && a[1] != 0) {
            std::fprintf(stderr, "%s: unknown option %s\n%s", name, a, usage);
            return 2;
        } else {
            arguments.push_back(a);
        }
    }
    return -1;
}

} // namespace toolcli
