#include "objectpath/textures/DecoderChild.h"

#include "foundation/Paths.h"
#include "objectpath/textures/DecodeFailures.h"
#include "objectpath/textures/DecoderLimits.h"
#include "objectpath/textures/DecoderReply.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace zk::imagedecoder {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The decoder process: killed and reaped when it goes, unless reaped
// before.
class ChildProcess {
public:
    // Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
    explicit ChildProcess(pid_t pid) : pid_(pid), exited_(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ChildProcess()
    {
        if (reaped_)
            return;
        // Through the process descriptor where there is one: it can name
        // no other process, whatever happened to the number.
        if (exited_.get() < 0 || ::syscall(SYS_pidfd_send_signal, exited_.get(), SIGKILL, nullptr, 0) != 0)
            ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the process ends or the deadline passes; true with its
    // wait status when it ended.
    bool waitUntil(Clock::time_point deadline, int& status)
    {
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_)
                return reaped_ = true;
            if (done < 0 && errno == ECHILD) {
                // Reaped by someone else (SIGCHLD ignored): how it ended is lost.
                constexpr int kUnknownEnd = 0xff00; // "exited with status 255"
                status = kUnknownEnd;
                return reaped_ = true;
            }
            if (done < 0 && errno != EINTR)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // Without a process descriptor (an old kernel), look again soon.
            constexpr int kRecheckMilliseconds = 5;
            pollfd ready{exited_.get(), POLLIN, 0};
            const int wait = exited_.get() >= 0 ? int(left.count()) : std::min(int(left.count()), kRecheckMilliseconds);
            ::poll(exited_.get() >= 0 ? &ready : nullptr, exited_.get() >= 0 ? 1 : 0, wait);
        }
    }

private:
    pid_t pid_;
    Descriptor exited_;
    bool reaped_ = false;
};

enum class ReadResult { Complete, Ended, TimedOut, Failed };

// Reads exactly size bytes before the deadline.
ReadResult readWithin(int fd, void* buffer, std::size_t size, Clock::time_point deadline)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return ReadResult::TimedOut;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left.count()));
        if (polled < 0 && errno != EINTR)
            return ReadResult::Failed;
        if (polled <= 0)
            continue;
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return ReadResult::Failed;
        if (got == 0)
            return ReadResult::Ended;
        bytes += got;
        size -= std::size_t(got);
    }
    return ReadResult::Complete;
}

// The file in an anonymous memory file the program reads as its input.
bool fileDescriptorWith(const std::uint8_t* data, std::size_t size, Descriptor& out)
{
    out.reset(::memfd_create("quelora-image", MFD_CLOEXEC));
    if (out.get() < 0)
        return false;
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::write(out.get(), data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += std::size_t(written);
    }
    return ::lseek(out.get(), 0, SEEK_SET) == 0;
}

std::string endedText(int status, const std::string& file)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* why = signal == SIGXCPU || signal == SIGKILL ? " (over its limits)" : "";
        return "Image decoder stopped by signal " + std::to_string(signal) + why + ". filename: " + file;
    }
    return "Image decoder failed with status " + std::to_string(WEXITSTATUS(status)) + ". filename: " + file;
}

// Owns what posix_spawn reads.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The file as input, the reply pipe as kDecoderReplyDescriptor and no
    // other descriptor of ours (sockets, files); signals at their defaults
    // and none blocked, whatever the calling thread had.
    void prepare(int input, int reply)
    {
        posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, reply, kDecoderReplyDescriptor);
        posix_spawn_file_actions_addclosefrom_np(&actions_, kDecoderReplyDescriptor + 1);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

} // namespace

DecoderChildOptions DecoderChildOptions::standard()
{
    return {zk::paths::helperProgram(kDecoderProgramName), decoderlimits::kWallClock};
}

bool decodeInChild(const DecoderChildOptions& options, const std::uint8_t* data, std::size_t size,
                   const std::string& fileArgument, DecodedImage& out, std::string& error)
{
    out = DecodedImage();
    error.clear();
    if (size > decoderlimits::kMaxFileBytes) {
        error = kNoBuffer;
        return false;
    }
    if (options.program.empty()) {
        error = std::string("Image decoder program ") + kDecoderProgramName + " not found. filename: " + fileArgument;
        return false;
    }
    Descriptor input;
    int pipeEnds[2];
    if (!fileDescriptorWith(data, size, input) || ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = std::string("Image decoder not started: ") + std::strerror(errno);
        return false;
    }
    Descriptor replyRead(pipeEnds[0]);
    Descriptor replyWrite(pipeEnds[1]);

    SpawnSetup setup;
    setup.prepare(input.get(), replyWrite.get());
    std::vector<std::string> environment = decoderlimits::childEnvironment(environ);
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::string program = options.program;
    std::string file = fileArgument;
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    const auto deadline = Clock::now() + options.wallClock;
    const int spawned = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv,
                                      environmentPointers.data());
    if (spawned != 0) {
        error = "Image decoder not started (" + options.program + "): " + std::strerror(spawned);
        return false;
    }
    ChildProcess child(pid);
    // Only the program holds the pipe's writing end now: its end of the
    // reply is the pipe's end.
    replyWrite.reset();
    input.reset();

    DecoderReplyHeader header;
    std::string payloadError;
    ReadResult result = readWithin(replyRead.get(), &header, sizeof header, deadline);
    bool headerValid = result == ReadResult::Complete && checkDecoderReplyHeader(header, payloadError);
    if (headerValid && header.ok) {
        if (!allocateImage(out, header.width, header.height, 4, fileArgument, error))
            return false;
        result = readWithin(replyRead.get(), out.pixels.data(), out.pixels.size(), deadline);
    } else if (headerValid) {
        payloadError.resize(std::size_t(header.payloadBytes));
        result = readWithin(replyRead.get(), payloadError.data(), payloadError.size(), deadline);
    }
    if (result != ReadResult::Complete && payloadError.empty())
        payloadError = "no complete reply";
    // Nothing may follow the reply.
    char extra = 0;
    if (result == ReadResult::Complete && readWithin(replyRead.get(), &extra, 1, deadline) != ReadResult::Ended) {
        result = ReadResult::Failed;
        payloadError = "the image decoder's reply is malformed";
    }
    int status = 0;
    const bool ended = result != ReadResult::TimedOut && child.waitUntil(deadline, status);
    if (!ended) {
        out = DecodedImage();
        error = "Image decoder ran out of time. filename: " + fileArgument;
        return false;
    }
    const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (result != ReadResult::Complete || !headerValid || !exitedCleanly) {
        out = DecodedImage();
        error = exitedCleanly ? "Image decoder: " + payloadError + ". filename: " + fileArgument
                              : endedText(status, fileArgument);
        return false;
    }
    if (!header.ok) {
        out = DecodedImage();
        out.width = std::max(header.width, 0);
        out.height = std::max(header.height, 0);
        error = printableDecoderError(payloadError);
        return false;
    }
    out.format = header.format;
    return true;
}

} // namespace zk::imagedecoder
