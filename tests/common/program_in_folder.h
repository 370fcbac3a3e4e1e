#pragma once
// Runs a command-line program of the project in a test's folder, as a batch script does:
// standard output and standard error into files there, an optional file-size limit
// (RLIMIT_FSIZE, its SIGXFSZ left as it is) and environment changes, then its exit status
// and both texts. Also reads a WAV file's RIFF size from its first bytes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/temp_folder.h"

namespace testcommon {

struct ProgramRun {
    int status = -1; // its exit status; -1 when it did not exit
    std::string out;
    std::string err;
};

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// env: variables to set in the child; an empty value removes the variable.
inline ProgramRun runInFolder(const std::string& program, const TempFolder& folder,
                              const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
                              const std::vector<std::pair<std::string, std::string>>& env = {})
{
    const std::string outPath = folder.file("stdout.txt");
    const std::string errPath = folder.file("stderr.txt");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ProgramRun r;
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::chdir(folder.path().c_str()) != 0)
            _exit(127);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (fileSizeLimit > 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const auto& [name, value] : env) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = fileBytes(outPath);
    r.err = fileBytes(errPath);
    return r;
}

// The size a WAV file's RIFF header gives its data (the file's size less 8 when whole);
// 0 when the bytes hold no RIFF header.
inline std::size_t riffSizeOf(const std::string& bytes)
{
    if (bytes.size() < 8 || bytes.compare(0, 4, "RIFF") != 0)
        return 0;
    std::size_t size = 0;
    for (int i = 7; i >= 4; --i)
        size = size << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return size;
}

} // namespace testcommon
