#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zk::util {

namespace {

bool fail(std::string* error, const std::string& what, int code)
{
    if (error)
        *error = what + ": " + std::strerror(code);
    return false;
}

bool writeAll(int fd, const std::string& contents)
{
    const char* data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// The file a save must replace: the target of a symbolic link (a user's
// preferences linked into a dotfiles folder stay linked), otherwise the
// path itself. A dangling link is replaced like a file.
std::string fileToReplace(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

} // namespace

bool writeFileAtomically(const std::string& linkOrPath, const std::string& contents, mode_t mode, std::string* error)
{
    const std::string path = fileToReplace(linkOrPath);
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file 0600 with O_EXCL, so nobody can slip a link in.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return fail(error, "cannot create a temporary file beside " + path, errno);
    const std::string temporary(name.data());

    bool ok = ::fchmod(fd, mode) == 0;
    int code = errno;
    if (ok) {
        ok = writeAll(fd, contents) && ::fsync(fd) == 0;
        code = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, "cannot write " + path, code);
    }
    return true;
}

} // namespace zk::util
