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

// The wait status of a process whose end was not seen: "exited with
// status 255".
constexpr int kUnknownEnd = 0xff00;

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

// The decoder process, leader of its own process group: whatever it
// starts (and does not move elsewhere) ends with it. Killed with its
// group and reaped when it goes, unless reaped before.
class ChildProcess {
public:
    // Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
    explicit ChildProcess(pid_t pid) : pid_(pid), exited_(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ChildProcess()
    {
        if (reaped_)
            return;
        killAll();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True once the process has ended (it is not reaped: its number and
    // its group's stay its own until then).
    bool hasEnded()
    {
        siginfo_t info{};
        const int waited = ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (waited < 0 && errno == ECHILD)
            gone_ = true; // reaped by someone else (SIGCHLD ignored)
        return gone_ || (waited == 0 && info.si_pid == pid_);
    }

    // Waits until the process ends or the deadline passes, without
    // reaping it. Without a process descriptor (an old kernel), it looks
    // again every few milliseconds.
    void waitForEnd(Clock::time_point deadline, int reply = -1)
    {
        constexpr int kRecheckMilliseconds = 5;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        pollfd ready[2] = {{exited_.get(), POLLIN, 0}, {reply, POLLIN, 0}};
        const int wait = exited_.get() >= 0 ? int(left.count()) : std::min(int(left.count()), kRecheckMilliseconds);
        ::poll(ready, 2, wait); // negative descriptors are left out
    }

    // Waits until the process ends or the deadline passes; true with its
    // wait status when it ended. What it started in its group is killed
    // then, before the process is reaped.
    bool finish(Clock::time_point deadline, int& status)
    {
        while (!hasEnded()) {
            if (Clock::now() >= deadline)
                return false;
            waitForEnd(deadline);
        }
        if (gone_) {
            status = kUnknownEnd;
            return reaped_ = true;
        }
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                status = kUnknownEnd;
                break;
            }
        }
        return reaped_ = true;
    }

private:
    // The group while its number is still the process's own (it is not
    // reaped), and the process through its descriptor, should it have
    // left its group.
    void killAll()
    {
        if (gone_)
            return;
        ::kill(-pid_, SIGKILL);
        if (exited_.get() < 0 || ::syscall(SYS_pidfd_send_signal, exited_.get(), SIGKILL, nullptr, 0) != 0)
            ::kill(pid_, SIGKILL);
    }

    pid_t pid_;
    Descriptor exited_;
    bool reaped_ = false;
    bool gone_ = false;
};

// Reads exactly size bytes of the reply before the deadline. The reply
// ends when the pipe does, or when the process has ended and the pipe
// holds nothing more: a process it started may keep the pipe's writing
// end open, and is not waited for.
ReplyRead readWithin(int fd, void* buffer, std::size_t size, Clock::time_point deadline, ChildProcess& child)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // Asked before reading: what the process wrote before it ended is
        // in the pipe by then.
        const bool ended = child.hasEnded();
        const ssize_t got = ::read(fd, bytes, size);
        if (got > 0) {
            bytes += got;
            size -= std::size_t(got);
            continue;
        }
        if (got == 0)
            return ReplyRead::Ended;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return ReplyRead::Failed;
        if (ended)
            return ReplyRead::Ended;
        if (Clock::now() >= deadline)
            return ReplyRead::TimedOut;
        child.waitForEnd(deadline, fd);
    }
    return ReplyRead::Complete;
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
    // and none blocked, whatever the calling thread had; a process group
    // of its own, killed as a whole.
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
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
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
    // Only this end: the program's writes still block on a full pipe.
    if (::fcntl(replyRead.get(), F_SETFL, O_NONBLOCK) != 0) {
        error = std::string("Image decoder not started: ") + std::strerror(errno);
        return false;
    }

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
    // Only the program (and what it starts) holds the pipe's writing end
    // now.
    replyWrite.reset();
    input.reset();

    const DecoderReplyReader read = [&](void* buffer, std::size_t bytes) {
        return readWithin(replyRead.get(), buffer, bytes, deadline, child);
    };
    std::string message;
    const ReplyVerdict verdict = readDecoderReply(read, fileArgument, out, message);
    if (verdict == ReplyVerdict::NoBuffer) {
        error = message;
        return false;
    }
    int status = 0;
    if (verdict == ReplyVerdict::TimedOut || !child.finish(deadline, status)) {
        out = DecodedImage();
        error = "Image decoder ran out of time. filename: " + fileArgument;
        return false;
    }
    const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (verdict == ReplyVerdict::Malformed || !exitedCleanly) {
        out = DecodedImage();
        error = exitedCleanly ? "Image decoder: " + message + ". filename: " + fileArgument
                              : endedText(status, fileArgument);
        return false;
    }
    if (verdict == ReplyVerdict::Refused) {
        error = message;
        return false;
    }
    return true;
}

} // namespace zk::imagedecoder
