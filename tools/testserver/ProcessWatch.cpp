#include "tools/testserver/ProcessWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quelora::testserver {

ProcessWatch::ProcessWatch(pid_t pid)
{
    processFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (processFd_ < 0)
        throw std::runtime_error("cannot watch process " + std::to_string(pid) + ": " + std::strerror(errno));
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        const int error = errno;
        close(processFd_);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(error));
    }
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
}

ProcessWatch::ProcessWatch(pid_t pid, std::function<void()> ended) : ProcessWatch(pid)
{
    start(std::move(ended));
}

ProcessWatch::~ProcessWatch()
{
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = write(wakeWrite_, &stop, 1);
        thread_.join();
    }
    close(wakeRead_);
    close(wakeWrite_);
    close(processFd_);
}

void ProcessWatch::start(std::function<void()> ended)
{
    ended_ = std::move(ended);
    thread_ = std::thread([this] { run(); });
}

void ProcessWatch::run()
{
    std::array<pollfd, 2> fds{{{processFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return; // the watch itself ends first
        if (fds[0].revents != 0) {
            ended_();
            return;
        }
    }
}

} // namespace quelora::testserver
