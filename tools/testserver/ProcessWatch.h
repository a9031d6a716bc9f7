// Watches another process and calls back once when it ends, so that a server
// started for a client's session ends with the session (even when whoever
// started it could not stop it). The process is held by a pidfd from the
// start: a later process given the same id is never mistaken for it.
//
// Threads: `ended` runs on the watch's own thread; the destructor stops that
// thread and joins it.
#pragma once

#include "tools/testserver/ReadableWatch.h"

#include <functional>
#include <utility>

#include <sys/types.h>

namespace quelora::testserver {

class ProcessWatch {
public:
    // Holds the process without watching it yet, so that a program can
    // check that it can be watched before it makes anything. Throws
    // std::runtime_error when it cannot be (it is not there, or the system
    // has no pidfd).
    explicit ProcessWatch(pid_t pid);
    // Holds the process and watches it at once.
    ProcessWatch(pid_t pid, std::function<void()> ended);

    // Starts watching: `ended` is called once the process ends, at once when
    // it already has. Called at most once.
    void start(std::function<void()> ended) { watch_.start(std::move(ended)); }

private:
    ReadableWatch watch_; // of the process's pidfd
};

} // namespace quelora::testserver
