#include "engine/content/ContentFolder.h"

#include <cstdlib>
#include <mutex>

namespace Zel {
namespace N4 {

namespace {

std::mutex s_lock;
std::string s_folder;

std::string environmentValue(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string withoutTrailingSeparators(std::string folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

} // namespace

void ContentFolder::set(const std::string& folder)
{
    std::lock_guard<std::mutex> hold(s_lock);
    s_folder = withoutTrailingSeparators(folder);
}

std::string ContentFolder::get()
{
    std::lock_guard<std::mutex> hold(s_lock);
    return s_folder;
}

std::string ContentFolder::standard()
{
    std::string data = environmentValue("TORVIX_LOCAL_APPDATA_DIR");
    if (data.empty()) {
        data = environmentValue("XDG_DATA_HOME");
        if (data.empty() || data[0] != '/') {
            const std::string home = environmentValue("HOME");
            if (home.empty())
                return std::string();
            data = home + "/.local/share";
        }
    }
    return withoutTrailingSeparators(data) + "/" + kMakerFolder;
}

bool ContentFolder::isAbsolute(const char* path)
{
    const auto c = static_cast<unsigned char>(path[0]);
    return c == '/' || c == '\\' || (c >= 0x41 && c <= 0x7F && path[1] == ':');
}

std::string ContentFolder::locate(const char* relativePath)
{
    if (!relativePath || !*relativePath || isAbsolute(relativePath))
        return std::string();
    const std::string folder = get();
    return folder.empty() ? std::string() : folder + "/" + relativePath;
}

} // namespace N4
} // namespace Zel
