/*
 * Answers a request from the disk alone: an unforced request accepts a regular file that is young
 * enough.
 */
#include "objectpath/Download.h"

#include "objectpath/CacheUseRecord.h"

#include <ctime>
#include <sys/stat.h>

namespace zk {

bool answerFromStoredCopy(const Download::Request& request)
{
    if (request.force)
        return false;
    struct stat status {};
    if (::stat(request.localPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // With maxAge 60, a copy aged 60 seconds still answers.
    if (request.maxAge >= 0 && std::difftime(std::time(nullptr), status.st_mtime) > static_cast<double>(request.maxAge))
        return false;
    CacheUseRecord::process().use(request.localPath);
    return true;
}

} // namespace zk
