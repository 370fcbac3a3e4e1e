#include "engine/content/ContentFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace Zel {
namespace N4 {

namespace {

std::mutex s_lock;
std::vector<std::string> s_folders;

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

std::string underMaker(const std::string& data)
{
    return data.empty() ? std::string() : withoutTrailingSeparators(data) + "/" + ContentFolder::kMakerFolder;
}

} // namespace

void ContentFolder::set(const std::vector<std::string>& folders)
{
    std::vector<std::string> kept;
    for (const std::string& f : folders)
        if (!f.empty())
            kept.push_back(withoutTrailingSeparators(f));
    std::lock_guard<std::mutex> hold(s_lock);
    s_folders = kept;
}

void ContentFolder::set(const std::string& folder)
{
    set(std::vector<std::string>{folder});
}

std::vector<std::string> ContentFolder::get()
{
    std::lock_guard<std::mutex> hold(s_lock);
    return s_folders;
}

std::string ContentFolder::standard()
{
    std::string common = environmentValue("TORVIX_COMMON_APPDATA_DIR");
    if (common.empty()) {
        const std::string dirs = environmentValue("XDG_DATA_DIRS");
        for (std::size_t at = 0; at <= dirs.size() && common.empty();) {
            const std::size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::string entry = dirs.substr(at, end - at);
            if (!entry.empty() && entry[0] == '/')
                common = entry;
            at = end + 1;
        }
        if (common.empty())
            common = "/usr/local/share";
    }
    return underMaker(common);
}

std::string ContentFolder::userCopy()
{
    std::string data = environmentValue("TORVIX_LOCAL_APPDATA_DIR");
    if (data.empty()) {
        data = environmentValue("XDG_DATA_HOME");
        if (data.empty() || data[0] != '/') {
            const std::string home = environmentValue("HOME");
            data = home.empty() ? std::string() : home + "/.local/share";
        }
    }
    return underMaker(data);
}

bool ContentFolder::isAbsolute(const char* path)
{
    const auto c = static_cast<unsigned char>(path[0]);
    return c == '/' || c == '\\' || (c >= 0x41 && c <= 0x7F && path[1] == ':');
}

std::string ContentFolder::folderHolding(const char* relativePath)
{
    if (!relativePath || !*relativePath || isAbsolute(relativePath))
        return std::string();
    for (const std::string& folder : get()) {
        struct stat st;
        if (::stat((folder + "/" + relativePath).c_str(), &st) == 0)
            return folder;
    }
    return std::string();
}

std::string ContentFolder::locate(const char* relativePath)
{
    const std::string folder = folderHolding(relativePath);
    return folder.empty() ? std::string() : folder + "/" + relativePath;
}

} // namespace N4
} // namespace Zel
