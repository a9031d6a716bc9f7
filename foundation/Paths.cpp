/*
 * Works out the program's folders from environment variables, the password database and the
 * executable's own location, and creates folders on demand. Nothing is cached: each call reads the
 * environment and the file system again. The lookups only build or test paths; createFolders()
 * alone changes the disk.
 */
#include "foundation/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zk::paths {

namespace {

constexpr const char* kAppFolder = "/Quelora";
constexpr const char* kPreferencesName = "/Quelora Preferences";

// An XDG base variable counts only when it holds an absolute path.
std::string xdgFolder(const char* variable, const char* homeRelativeDefault)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    return homeFolder() + homeRelativeDefault;
}

bool isFolder(const std::string& path)
{
    // stat() follows symbolic links, so a link to a folder counts as a folder.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isExecutableFile(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    // The root is its own parent, which createFolders() relies on to stop.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return home;
    // sysconf() gives -1 when the system names no limit; the fixed size then serves.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings lie in `buffer`, so the folder is copied into the returned string before
    // the buffer goes. A user without an entry gives success with `found` null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return found->pw_dir;
    return ".";
}

std::string preferencesFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config") + kAppFolder;
}

std::string preferencesFile()
{
    return preferencesFolder() + kPreferencesName;
}

std::string cacheBase()
{
    return xdgFolder("XDG_CACHE_HOME", "/.cache") + kAppFolder;
}

std::string executableFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink() cuts a long path silently and adds no terminator, so a completely filled buffer
    // is taken as cut off.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return {};
    return parentOf(std::string(buffer.data(), static_cast<size_t>(length)));
}

std::string resourceFolder()
{
    const char* fromEnvironment = std::getenv("QUELORA_RESOURCES");
    if (fromEnvironment && fromEnvironment[0] != '\0')
        return fromEnvironment;
    const std::string exeFolder = executableFolder();
    if (exeFolder.empty())
        return {};
    const std::string buildTree = exeFolder + "/../resources";
    if (isFolder(buildTree))
        return buildTree;
    const std::string installed = exeFolder + "/../share/quelora";
    if (isFolder(installed))
        return installed;
    // Neither layout: callers fall back to folders relative to the working directory.
    return {};
}

std::string helperProgram(const std::string& name)
{
    const std::string exeFolder = executableFolder();
    if (exeFolder.empty())
        return {};
    for (const std::string& candidate : {exeFolder + "/" + name, exeFolder + "/../libexec/quelora/" + name}) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

bool createFolders(const std::string& path, mode_t mode)
{
    if (path.empty())
        return false;
    if (isFolder(path))
        return true;
    const std::string parent = parentOf(path);
    // Makes the parents first: for "/a/b" it recurses to "/a", whose parent "/" exists, then makes
    // "/a" and "/a/b". A bare relative name has no parent and is made in the working directory.
    if (!parent.empty() && parent != path && !createFolders(parent, mode))
        return false;
    if (::mkdir(path.c_str(), mode) == 0)
        return true;
    // Another thread or process may have made it meanwhile.
    return errno == EEXIST && isFolder(path);
}

} // namespace zk::paths
