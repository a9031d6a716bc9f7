#pragma once

#include <sys/types.h>

#include <string>

// Where the program keeps its files: the preferences under the XDG configuration folder, the download
// cache under the XDG cache folder, and the resource folder next to the
// executable. Every other file of the program asks here.
namespace zk::paths {

// The user's home folder: "HOME", else the password database, else ".".
std::string homeFolder();

// $XDG_CONFIG_HOME/Quelora (default ~/.config/Quelora).
std::string preferencesFolder();

// preferencesFolder() + "/Quelora Preferences".
std::string preferencesFile();

// $XDG_CACHE_HOME/Quelora (default ~/.cache/Quelora): the download cache root
// unless the preferences name a custom folder.
std::string cacheBase();

// The folder holding the running executable (from /proc/self/exe); empty
// when it cannot be found.
std::string executableFolder();

// Shaders, interface files and images: env QUELORA_RESOURCES when set, else
// <exe dir>/../resources when it exists (build tree), else
// <exe dir>/../share/quelora when it exists (installed), else empty.
std::string resourceFolder();

// A helper program of ours, found as resources are: <exe dir>/<name> when
// it is there (the build tree, where every program lands in bin/), else
// <exe dir>/../libexec/quelora/<name> (installed); empty when neither is
// an executable file.
std::string helperProgram(const std::string& name);

// Creates the folder and any missing parents, each new one with `mode`.
// True when the folder exists afterwards.
bool createFolders(const std::string& path, mode_t mode);

} // namespace zk::paths
