#include "objects/commands/UrlLauncher.h"

#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/WebAddress.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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

bool isFlagWord(const std::string& word)
{
    std::string lower = word;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == kGlobalFlag;
}

// Spawn file actions that leave the new program the standard descriptors
// only: the opener and the browser it may start get none of ours
// (sockets, files, pipes without close-on-exec).
class StandardDescriptorsOnly {
public:
    StandardDescriptorsOnly()
    {
        error_ = posix_spawn_file_actions_init(&actions_);
        initialised_ = error_ == 0;
        if (initialised_)
            error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    ~StandardDescriptorsOnly()
    {
        if (initialised_)
            posix_spawn_file_actions_destroy(&actions_);
    }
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

DesktopUrlLauncher::DesktopUrlLauncher(std::string program) : program_(std::move(program)) {}

bool DesktopUrlLauncher::open(const std::string& url)
{
    const std::optional<std::string> plain = zk::browserAddress(url);
    if (!plain) {
        LOG_WARNING("Not opening \"%s\": only plain http and https addresses go to the browser", url.c_str());
        return false;
    }
    std::vector<char> program(program_.begin(), program_.end());
    program.push_back('\0');
    std::vector<char> address(plain->begin(), plain->end());
    address.push_back('\0');
    char* argv[] = {program.data(), address.data(), nullptr};
    const StandardDescriptorsOnly actions;
    pid_t child = 0;
    const int error = actions.error() != 0
                          ? actions.error()
                          : posix_spawnp(&child, program.data(), actions.get(), nullptr, argv, environ);
    if (error != 0) {
        LOG_ERROR("Could not start %s: %s", program_.c_str(), std::strerror(error));
        return false;
    }
    // The opener may run as long as the browser it starts; wait for it
    // apart so that it leaves no zombie behind.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace zkobjects
