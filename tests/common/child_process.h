#pragma once
// Runs a program as a child process with a few more environment variables (in place of
// those of the same name), reads its standard output and standard error apart, and ends it
// (SIGKILL) when it runs past a limit, so a child that hangs fails the test instead of
// stopping it.
//
//   testcommon::ChildRun r = testcommon::runChild({self, "--gtest_filter=X.Y"}, {"CASE=1"}, 10.0, "ending");
//   EXPECT_TRUE(r.exited && r.code == 0) << r.describe();
//   EXPECT_LT(r.seconds - r.markerSeconds, 3.0);   // from the marker line on stderr to the end
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testcommon {

struct ChildRun {
    bool started = false;
    bool exited = false;   // ended by exit or a return from main
    int code = -1;         // its status, when it exited
    int signal = 0;        // the signal that ended it, otherwise
    bool killed = false;   // ended here for running past the limit
    double seconds = 0.0;  // from the start to the end
    double markerSeconds = -1.0; // when the marker first showed on stderr; -1 never
    std::string out;
    std::string err;

    std::string describe() const
    {
        std::string d = killed ? "killed after " + std::to_string(seconds) + " s"
                        : exited ? "status " + std::to_string(code)
                                 : "signal " + std::to_string(signal);
        return d + "\n--- stdout:\n" + out + "\n--- stderr:\n" + err;
    }
    // The rest of the last line of standard output that starts with prefix (a child's
    // "step ..." lines tell how far it came); empty when there is none.
    std::string lastOutLine(const std::string& prefix) const
    {
        std::string last;
        for (std::size_t at = 0; at < out.size();) {
            std::size_t end = out.find('\n', at);
            if (end == std::string::npos)
                end = out.size();
            if (out.compare(at, prefix.size(), prefix) == 0)
                last = out.substr(at + prefix.size(), end - at - prefix.size());
            at = end + 1;
        }
        return last;
    }
};

inline ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         double limitSeconds, const std::string& marker = std::string())
{
    ChildRun r;
    int outPipe[2];
    int errPipe[2];
    if (argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return r;
    }
    // Everything the child needs is made before the fork: it only execs.
    // The extra variables take the place of those of the same name.
    std::vector<std::string> envText(extraEnv);
    auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced = replaced || named(extra) == named(entry);
        if (!replaced)
            envText.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argText(argv);
    std::vector<char*> args;
    for (std::string& a : argText)
        args.push_back(&a[0]);
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return r;
    }
    r.started = true;
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const double left = limitSeconds - elapsed();
        if (left <= 0.0) {
            ::kill(pid, SIGKILL);
            r.killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left * 1000.0) + 1) < 0)
            continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
                continue;
            }
            std::string& text = k == 0 ? r.out : r.err;
            text.append(buffer, static_cast<std::size_t>(n));
            if (k == 1 && r.markerSeconds < 0.0 && !marker.empty() && text.find(marker) != std::string::npos)
                r.markerSeconds = elapsed();
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, r.killed ? 0 : WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (ended == 0 && elapsed() > limitSeconds) {
            ::kill(pid, SIGKILL);
            r.killed = true;
        } else if (ended == 0) {
            ::usleep(2000);
        }
    }
    r.seconds = elapsed();
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

} // namespace testcommon
