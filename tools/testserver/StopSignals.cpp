#include "tools/testserver/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quelora::testserver {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int blockAndWatchStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kStopSignals) {
        // One ignored from the start stays ignored (nohup ignores SIGHUP): a
        // blocked signal would be queued for the watch even so.
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        sigaddset(&signals, signal);
    }
    const int blocked = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (blocked != 0)
        throw std::runtime_error(std::string("cannot block the stop signals: ") + std::strerror(blocked));
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot watch the stop signals: ") + std::strerror(errno));
    return fd;
}

} // namespace

StopSignals::StopSignals() : watch_(blockAndWatchStopSignals()) {}

} // namespace quelora::testserver
