/*
 * Turns the address argument of a url command into a checked web address and hands such an address
 * to a desktop program in a new process. Both the command parser and the launcher put the address
 * through zk::browserAddress and go on with the string it returns, not the one they were given. A
 * launch fails at once when the address is refused or the process can't be spawned. Later failures
 * come from a detached thread that waits for the process and reports through the callback, or the
 * log without one.
 */
#include "objects/commands/UrlLauncher.h"

#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/TextCase.h"
#include "foundation/WebAddress.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zkobjects {

namespace {

constexpr const char* kHttp = "http://";
constexpr const char* kHttps = "https://";
constexpr const char* kOptionMark = "=";
constexpr const char* kGlobalFlag = "global";

// What the desktop opener's exit statuses mean (its manual page).
constexpr std::pair<int, const char*> kDesktopOpenerFailures[] = {
    {1, "it did not understand its command line"},
    {2, "it found nothing at the address"},
    {3, "a program it needs, such as a web browser, was not found"},
    {4, "opening failed"},
};

// In any case, as the browser check reads the scheme.
bool startsWithHttp(const std::string& url)
{
    return zk::util::startsWithNoCase(url, kHttp) || zk::util::startsWithNoCase(url, kHttps);
}

bool isFlagWord(const std::string& word)
{
    std::string lower = word;
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // byte above 127 would be where char is signed.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == kGlobalFlag;
}

// Spawn file actions that leave the new program the standard descriptors
// only: the opener and the browser it may start get none of ours
// (sockets, files, pipes without close-on-exec).
class StandardDescriptorsOnly {
public:
    // error_ keeps the first failure of the two calls, so the caller has one value to test before
    // spawning. Closing starts at descriptor 3, just above standard error.
    StandardDescriptorsOnly()
    {
        error_ = posix_spawn_file_actions_init(&actions_);
        initialised_ = error_ == 0;
        if (initialised_)
            error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    ~StandardDescriptorsOnly()
    {
        // Only a successfully initialised object may be destroyed, even if adding the close action
        // failed afterwards.
        if (initialised_)
            posix_spawn_file_actions_destroy(&actions_);
    }
    // A copy would destroy the same actions twice.
    StandardDescriptorsOnly(const StandardDescriptorsOnly&) = delete;
    StandardDescriptorsOnly& operator=(const StandardDescriptorsOnly&) = delete;

    // 0 when ready, else the error number.
    int error() const { return error_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool initialised_ = false;
    int error_ = 0;
};

} // namespace

bool isBrowserAddress(const std::string& url)
{
    return zk::browserAddress(url).has_value();
}

std::string urlCommandAddress(const std::string& arguments)
{
    const std::vector<std::string> words = zk::util::tokenize(arguments, " ");
    std::string address = words.empty() ? std::string() : words.front();
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (zk::util::tokenize(words[i], kOptionMark).size() < 2 && !isFlagWord(words[i]))
            address = words[i];
    }
    if (address.empty())
        return address;
    // Compared as written: "HTTP://a" gets "http://" in front like a name.
    if (address.rfind(kHttp, 0) != 0 && address.rfind(kHttps, 0) != 0)
        address = kHttp + address;
    std::optional<std::string> plain = zk::browserAddress(address);
    if (!plain) {
        LOG_DEBUG("Object address refused (not a plain http or https address): %s", address.c_str());
        return std::string();
    }
    return std::move(*plain);
}

DesktopUrlLauncher::DesktopUrlLauncher(std::string program, OpenerFailed ended)
    : program_(std::move(program)), ended_(std::move(ended))
{
}

std::string DesktopUrlLauncher::refusedText(const std::string& url)
{
    if (!startsWithHttp(url))
        return "Not opened: \"" + url + "\" is not an http or https address";
    return "Not opened: \"" + url + "\" is not a plain address (it could show as another one than it opens)";
}

// Takes the error number returned by the spawn calls; errno isn't consulted.
std::string DesktopUrlLauncher::notStartedText(const std::string& program, const std::string& url, int error)
{
    std::string why = "Could not open " + url + ": ";
    if (error == ENOENT) {
        why += program + " was not found";
        if (program == kDesktopOpener)
            why += " (the package xdg-utils installs it)";
        return why;
    }
    return why + program + " could not be started: " + std::strerror(error);
}

// Takes the raw waitpid status. An empty result means nothing to report, as after exit status 0.
// The desktop opener's status 3 adds the missing-program explanation, while a status outside the
// table gives only the number.
std::string DesktopUrlLauncher::endedText(const std::string& program, const std::string& url, int status)
{
    const std::string why = "Could not open " + url + ": ";
    if (WIFSIGNALED(status)) {
        // strsignal may return null, hence the fallback word.
        const char* signal = strsignal(WTERMSIG(status));
        return why + program + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               (signal ? signal : "unknown") + ")";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 0)
        return {};
    const int code = WEXITSTATUS(status);
    std::string text = why + program + " ended with status " + std::to_string(code);
    if (program == kDesktopOpener) {
        for (const auto& [known, meaning] : kDesktopOpenerFailures)
            if (code == known)
                text += std::string(" (") + meaning + ")";
    }
    return text;
}

UrlOpening DesktopUrlLauncher::open(const std::string& url)
{
    const std::optional<std::string> plain = zk::browserAddress(url);
    if (!plain)
        return {false, refusedText(url)};
    // argv needs writable, null-terminated strings, so both are copied into buffers that live
    // until the spawn call has returned.
    std::vector<char> program(program_.begin(), program_.end());
    program.push_back('\0');
    std::vector<char> address(plain->begin(), plain->end());
    address.push_back('\0');
    char* argv[] = {program.data(), address.data(), nullptr};
    const StandardDescriptorsOnly actions;
    pid_t child = 0;
    // If the descriptor actions could not be prepared, nothing is spawned. posix_spawnp looks up a
    // program name without a slash in PATH and returns its error number directly.
    const int error = actions.error() != 0
                          ? actions.error()
                          : posix_spawnp(&child, program.data(), actions.get(), nullptr, argv, environ);
    if (error != 0)
        return {false, notStartedText(program_, *plain, error)};
    // The opener may run as long as the browser it starts; wait for it
    // apart so that it leaves no zombie behind, and say when it could not
    // open the address (xdg-open with no browser to hand it to).
    std::thread([child, program = program_, url = *plain, ended = ended_] {
        int status = 0;
        pid_t waited = -1;
        // A signal can interrupt the wait, which is then simply repeated.
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        // Without the child's status there is nothing to judge, so the thread ends silently.
        if (waited != child)
            return;
        const std::string why = endedText(program, url, status);
        if (why.empty())
            return;
        // Runs on the waiting thread, possibly after the launcher is gone, which is why the thread
        // holds its own copies. The callback must tolerate both.
        if (ended)
            ended(why);
        else
            LOG_WARNING("%s", why.c_str());
    }).detach();
    // Success here means only that the program was started.
    return {true, {}};
}

} // namespace zkobjects
