#pragma once
// The content folders: where content named by a relative path is found when the path
// does not name a file from the working folder ("tonewheels/rotavox760.wav", the drum
// synthesizer's "Content/" kits and "Noises/" library, the starter instruments). The
// embedding sets them once (the plug-in: the content location, then the user's copy;
// n4-render: --content, else the same two); while none is set, relative paths mean the
// working folder alone.
//
// The content location is the one chosen on the missing-content page, by default the
// common data folder followed by "ZEL Zodov Technology" (TORVIX_COMMON_APPDATA_DIR, else
// the first absolute entry of XDG_DATA_DIRS, else /usr/local/share). Where that cannot
// be written, the main job installs the starter content into the user's copy: the user
// data folder followed by the same name (TORVIX_LOCAL_APPDATA_DIR, else an absolute
// XDG_DATA_HOME, else ~/.local/share).
#include <string>
#include <vector>

namespace Zel {
namespace N4 {

namespace ContentFolder {

constexpr const char* kMakerFolder = "ZEL Zodov Technology";

// Sets the folders, searched in order (empty texts are left out; none: no folder). Call
// from the UI thread before content loads.
void set(const std::vector<std::string>& folders);
void set(const std::string& folder);
// The folders set, without trailing separators.
std::vector<std::string> get();
// The standard content location (the missing-content page's default) and the user's
// copy; empty when the environment names no such folder.
std::string standard();
std::string userCopy();
// A path from the root ("/", a backslash) or with a drive letter ("C:").
bool isAbsolute(const char* path);
// The first folder in which the relative path names an existing file or folder, and
// that file's full path; empty when none does (or the path is absolute).
std::string folderHolding(const char* relativePath);
std::string locate(const char* relativePath);

} // namespace ContentFolder

} // namespace N4
} // namespace Zel
