// Calls back once, on a thread of its own, when a file descriptor becomes
// readable: a process that ended (its pidfd) or a signal that came (a
// signalfd). The watch owns the descriptor and closes it after its thread
// has ended.
//
// Threads: `ready` runs on the watch's own thread; the destructor stops that
// thread and joins it.
#pragma once

#include <functional>
#include <thread>

namespace quelora::testserver {

class ReadableWatch {
public:
    // Takes over `fd`. Throws std::runtime_error when the pipe that stops the
    // watch cannot be made (the descriptor is closed then too).
    explicit ReadableWatch(int fd);
    ~ReadableWatch();
    ReadableWatch(const ReadableWatch&) = delete;
    ReadableWatch& operator=(const ReadableWatch&) = delete;

    int fd() const { return fd_; }

    // Starts watching: `ready` is called once the descriptor is readable, at
    // once when it already is. Called at most once.
    void start(std::function<void()> ready);

private:
    void run();

    std::function<void()> ready_;
    int fd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

} // namespace quelora::testserver
