// Turns the signals that ask a program to stop (SIGINT, SIGTERM and SIGHUP,
// each unless it was ignored when the program started) into one call back
// on a thread of its own, so that the program ends its loop and returns from
// main: what it made on disk (a demo's folder with its throw-away keys) goes
// with its owners' destructors, which a signal's default action never runs.
//
// The signals are blocked in the whole process from the constructor on: it
// must run before any other thread is made (a thread takes its mask from the
// one that made it). A signal that comes before start() waits for it. They
// stay blocked after the watch is gone, while the program ends. A program
// started from here should get an empty mask (posix_spawnattr_setsigmask).
//
// Threads: `stop` runs on the watch's own thread; the destructor stops that
// thread and joins it.
#pragma once

#include "tools/testserver/ReadableWatch.h"

#include <functional>
#include <utility>

namespace quelora::testserver {

class StopSignals {
public:
    // Throws std::runtime_error when the signals cannot be blocked or watched.
    StopSignals();

    // Starts watching: `stop` is called once at the first of the signals, at
    // once when one already came. Called at most once.
    void start(std::function<void()> stop) { watch_.start(std::move(stop)); }

private:
    ReadableWatch watch_; // of a signalfd
};

} // namespace quelora::testserver
