// A display that refuses the host as a client: DISPLAY names a running X server, but the
// host has not its authorisation (XAUTHORITY names no file). Loading the bundle must not
// stop the host: the conformance checks (what the SDK's validator checks while it scans a
// bundle) all pass, and torvix-host's real-window option fails with a message that says
// why, through either door. One virtual X server for a few seconds; skipped where Xvfb or
// xauth is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/temp_folder.h"

namespace {

bool onPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

struct Outcome {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string output;
};

Outcome run(const std::string& command)
{
    Outcome o;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return o;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        o.output += buffer;
    const int status = pclose(p);
    o.exited = WIFEXITED(status);
    o.code = o.exited ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return o;
}

// A virtual X server that lets in only clients with its cookie.
class RefusingServer {
public:
    RefusingServer() : folder_("torvix_refused_display") {}
    ~RefusingServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the server; false with a reason.
    bool start(std::string& why)
    {
        const std::string authority = folder_.file("good");
        std::random_device device;
        char cookie[33];
        for (int i = 0; i < 32; i += 8)
            std::snprintf(cookie + i, 9, "%08x", device());
        // The server takes every cookie of the file, whatever display it is filed under.
        if (std::system(("xauth -f '" + authority + "' add :0 . " + cookie + " > /dev/null 2>&1").c_str()) != 0) {
            why = "xauth could not write the authority file";
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            why = "no pipe";
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", authority.c_str(), "-nolisten", "tcp",
                     "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            return false;
        }
        display_ = ":" + number;
        return true;
    }

    // The environment of a host that has not the server's cookie, Qt's platform its
    // default choice.
    std::string refusedEnvironment() const
    {
        return "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=" + display_ + " XAUTHORITY=/nonexistent ";
    }

private:
    testcommon::TempFolder folder_;
    pid_t pid_ = -1;
    std::string display_;
};

class RefusedDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onPath("Xvfb") || !onPath("xauth"))
            GTEST_SKIP() << "Xvfb or xauth is not installed (Debian packages xvfb and xauth)";
        std::string why;
        ASSERT_TRUE(server.start(why)) << why;
    }
    RefusingServer server;
};

} // namespace

TEST_F(RefusedDisplay, TheConformanceChecksAllPassWhileTheBundleIsScanned)
{
    // This program's own conformance checks (general, processing and state: what the
    // validator checks), in a process of their own under the refusing display: the first
    // processor makes the plug-in's Qt application there. About 3 s.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const Outcome o =
        run(server.refusedEnvironment() + self + " --gtest_brief=1 --gtest_filter='Conformance*:Processing*:State*'");
    EXPECT_TRUE(o.exited) << "stopped by signal " << o.signal << "\n" << o.output;
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_NE(o.output.find("[  PASSED  ]"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("FAILED"), std::string::npos) << o.output;
}

TEST_F(RefusedDisplay, TheRealWindowOptionFailsWithAReasonThroughEitherDoor)
{
    testcommon::TempFolder folder;
    for (const char* door : {"", " --vst2"}) {
        SCOPED_TRACE(*door ? "VST 2" : "VST 3");
        const std::string png = folder.file("window.png");
        const Outcome o = run(server.refusedEnvironment() + TORVIX_HOST_EXE + " --plugin " + TORVIX_BUNDLE + door +
                              " --window-seconds 0.2 --window " + png);
        EXPECT_TRUE(o.exited) << "stopped by signal " << o.signal << "\n" << o.output;
        EXPECT_EQ(o.code, 1) << o.output; // failed, not aborted
        EXPECT_NE(o.output.find("plugin: Torvix"), std::string::npos) << o.output; // the bundle loaded
        EXPECT_NE(o.output.find("cannot open the X11 display"), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("Qt platform plugin"), std::string::npos) << o.output;
    }
}
