// The file written beside its target: whatever ends the process while it is written
// (a signal it catches, one it cannot, the file-size limit), nothing partial is left
// beside the target, and the target is as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_aside.h"
#include "tests/common/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Forks a child that writes half a file beside target, tells the parent, and waits to
// be ended by signal. Answers the child's wait status.
int endedWhileWriting(const std::string& target, bool unnamed, bool handlers, int signal)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        plat::FileAside::setUnnamedFiles(unnamed);
        if (handlers)
            plat::removeAsideFilesOnSignals();
        plat::FileAside file;
        const std::string half(4096, 'x');
        if (!file.open(target) || !file.write(half.data(), half.size()))
            ::_exit(2);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool told = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (child > 0 && told)
        ::kill(child, signal);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return told ? status : -1;
}

} // namespace

TEST(FileAside, NothingPartialIsLeftWhenTheProcessIsEndedWhileWriting)
{
    const struct {
        bool unnamed;  // the file has no name while it is written
        bool handlers; // removeAsideFilesOnSignals
        int signal;
    } cases[] = {
        {true, true, SIGINT},   {true, true, SIGTERM},  {true, true, SIGHUP},  {true, false, SIGTERM},
        {true, false, SIGKILL}, {false, true, SIGINT},  {false, true, SIGTERM}, {false, true, SIGHUP},
    };
    testcommon::TempFolder folder("torvix_file_aside");
    const std::string target = folder.file("render.wav");
    std::ofstream(target) << "the old file";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unnamed ? "unnamed" : "named") + (c.handlers ? ", handlers, " : ", ") +
                     std::to_string(c.signal));
        const int status = endedWhileWriting(target, c.unnamed, c.handlers, c.signal);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal); // ended as the signal asks, after the clean-up
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"render.wav"});
        EXPECT_EQ(readText(target), "the old file");
    }
}

TEST(FileAside, AWritePastTheFileSizeLimitFailsAndLeavesNothing)
{
    // With SIGXFSZ ignored by removeAsideFilesOnSignals the write fails with EFBIG.
    testcommon::TempFolder folder("torvix_file_aside_limit");
    const std::string target = folder.file("render.wav");
    std::ofstream(target) << "the old file";
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        const pid_t child = ::fork();
        if (child == 0) {
            plat::FileAside::setUnnamedFiles(unnamed);
            plat::removeAsideFilesOnSignals();
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1000;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int result = 2;
            {
                plat::FileAside file; // gone (and its file with it) before the child ends
                const std::string bytes(5000, 'x');
                const bool written = file.open(target) && file.write(bytes.data(), bytes.size()) && file.commit();
                result = written ? 1 : file.error() == EFBIG ? 0 : 2;
            }
            ::_exit(result);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"render.wav"});
        EXPECT_EQ(readText(target), "the old file");
    }
    // Written whole, either way, the file replaces the target.
    for (const bool unnamed : {true, false}) {
        plat::FileAside::setUnnamedFiles(unnamed);
        plat::FileAside file;
        ASSERT_TRUE(file.open(target) && file.write("new", 3) && file.commit()) << file.error();
        EXPECT_EQ(readText(target), "new");
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"render.wav"});
        std::ofstream(target) << "the old file";
    }
    plat::FileAside::setUnnamedFiles(true);
}
