#pragma once
// Puts the process's numeric conventions into a German locale (decimal comma) for a
// test, as Qt does when a host runs on a German desktop. The locale comes from the
// system (scripts/install-deps.sh generates de_DE.UTF-8) or, where it is missing, is
// built once into a folder under the test temp directory that every test reuses.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

// A folder holding a de_DE.UTF-8 locale of the tests' own, for LOCPATH (with LOCPATH set, the
// C library finds locales there only): built once with localedef under the test temp
// directory and reused by every test; empty where it cannot be built.
inline std::string germanLocaleFolder()
{
    namespace fs = std::filesystem;
    const fs::path shared = fs::path(::testing::TempDir()) / "torvix-locale-de";
    if (!fs::exists(shared / "de_DE.UTF-8")) {
        // Built aside, then renamed into place: tests running at once never see half a locale.
        const fs::path aside = fs::path(::testing::TempDir()) / ("torvix-locale-de-" + std::to_string(::getpid()));
        std::error_code ec;
        fs::create_directories(aside, ec);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (aside / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            fs::remove_all(aside, ec);
            return {};
        }
        fs::rename(aside, shared, ec);
        if (ec)
            fs::remove_all(aside, ec); // another test got there first
    }
    return shared.string();
}

class GermanNumbers {
public:
    GermanNumbers()
    {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = previous ? previous : "C";
        active_ = use();
        if (active_) {
            char probe[16];
            std::snprintf(probe, sizeof probe, "%.1f", 0.5);
            active_ = std::string(probe) == "0,5";
        }
    }
    ~GermanNumbers() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    GermanNumbers(const GermanNumbers&) = delete;
    GermanNumbers& operator=(const GermanNumbers&) = delete;

    // False when no German locale can be had here (the test then skips).
    bool active() const { return active_; }

private:
    static bool set()
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable(); // the C library keeps the path list of a locale found through LOCPATH
#endif
        const bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE");
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        return ok;
    }

    static bool use()
    {
        if (set())
            return true;
        const std::string folder = germanLocaleFolder();
        if (folder.empty())
            return false;
        ::setenv("LOCPATH", folder.c_str(), 1);
        const bool ok = set();
        ::unsetenv("LOCPATH");
        return ok;
    }

    std::string saved_;
    bool active_ = false;
};

} // namespace testsupport
