/*
 * Waits in poll on two descriptors, the watched one and a pipe that the destructor writes to, so
 * that a blocked thread can be stopped at any time.
 */
#include "tools/testserver/ReadableWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quelora::testserver {

ReadableWatch::ReadableWatch(int fd) : fd_(fd)
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        // close may change errno, so it is saved first. The destructor does not run when a
        // constructor throws, hence the close here.
        const int error = errno;
        close(fd_);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(error));
    }
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
}

ReadableWatch::~ReadableWatch()
{
    // Without start there is no thread to stop. The descriptors close only after the join, as the
    // thread polls them until then.
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = write(wakeWrite_, &stop, 1);
        thread_.join();
    }
    close(wakeRead_);
    close(wakeWrite_);
    close(fd_);
}

void ReadableWatch::start(std::function<void()> ready)
{
    // Set before the thread exists, because run() may call it at once.
    ready_ = std::move(ready);
    thread_ = std::thread([this] { run(); });
}

void ReadableWatch::run()
{
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return; // the watch itself ends first
        if (fds[0].revents != 0) {
            ready_();
            return;
        }
    }
}

} // namespace quelora::testserver
