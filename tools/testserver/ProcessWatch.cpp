/*
 * Opens a pidfd, which becomes readable when its process ends, and leaves waiting on it and
 * closing it to ReadableWatch.
 */
#include "tools/testserver/ProcessWatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quelora::testserver {

namespace {

int openProcess(pid_t pid)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        throw std::runtime_error("cannot watch process " + std::to_string(pid) + ": " + std::strerror(errno));
    return fd;
}

} // namespace

ProcessWatch::ProcessWatch(pid_t pid) : watch_(openProcess(pid)) {}

// Delegating first means a failure to open the process throws before any thread starts.
ProcessWatch::ProcessWatch(pid_t pid, std::function<void()> ended) : ProcessWatch(pid)
{
    start(std::move(ended));
}

} // namespace quelora::testserver
