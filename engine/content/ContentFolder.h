#pragma once
// The content folder: where content named by a relative path is found when the path does
// not name a file from the working folder ("tonewheels/rotavox760.wav", the drum
// synthesizer's "Content/" kits and "Noises/" library, the starter instruments). The
// embedding sets it once (the plug-in from the user's content location, n4-render from
// --content); while none is set, relative paths mean the working folder alone.
//
// The standard folder is the user's data folder followed by "ZEL Zodov Technology":
// TORVIX_LOCAL_APPDATA_DIR when set, else an absolute XDG_DATA_HOME, else
// ~/.local/share (the folder that the main job installs the starter content into).
#include <string>

namespace Zel {
namespace N4 {

namespace ContentFolder {

constexpr const char* kMakerFolder = "ZEL Zodov Technology";

// Sets the folder (an empty text: none). Call from the UI thread before content loads.
void set(const std::string& folder);
// The folder set, without a trailing separator; empty when none is set.
std::string get();
// The standard folder from the environment; empty when no home folder is known.
std::string standard();
// A path from the root ("/", a backslash) or with a drive letter ("C:").
bool isAbsolute(const char* path);
// The path under the folder for a relative path ("" when no folder is set or the path
// is absolute).
std::string locate(const char* relativePath);

} // namespace ContentFolder

} // namespace N4
} // namespace Zel
