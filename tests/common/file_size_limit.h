#pragma once
// Writing as on a full disk: under the process's file-size limit every write that would
// grow a file beyond the limit fails (SIGXFSZ ignored), so a limit of 0 refuses every
// byte as a full disk does, and a small one cuts a file short. It holds for root too.
//
//   { FileSizeLimit full(16); EXPECT_FALSE(save()); }          // this process, for a scope
//   EXPECT_EQ(underFileSizeLimit(0, [&] { return save() ? 1 : 0; }), 0);   // in a child
//
// underFileSizeLimit runs the function in a child process (fork) and answers its result
// (0..255), or -1 when the child did not end normally, so the test process itself never
// runs limited. The child ends with _Exit: nothing of the parent's state is torn down
// twice.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace testcommon {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

template <class F> int underFileSizeLimit(rlim_t limit, F&& f)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int result = 0;
        {
            FileSizeLimit limited(limit);
            result = f();
        }
        std::_Exit(result & 0xFF);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace testcommon
