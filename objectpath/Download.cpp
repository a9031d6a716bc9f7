#include "objectpath/Download.h"

#include <ctime>
#include <sys/stat.h>

namespace zk {

bool storedCopyAnswers(const Download::Request& request)
{
    if (request.force)
        return false;
    struct stat status {};
    if (::stat(request.localPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return request.maxAge < 0 ||
           std::difftime(std::time(nullptr), status.st_mtime) <= static_cast<double>(request.maxAge);
}

} // namespace zk
