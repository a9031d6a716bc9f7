#include "objects/commands/UrlLauncher.h"

#include "foundation/Log.h"
#include "foundation/StringUtil.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zkobjects {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool isBrowserAddress(const std::string& url)
{
    std::size_t schemeLength = 0;
    if (startsWithNoCase(url, "http://"))
        schemeLength = 7;
    else if (startsWithNoCase(url, "https://"))
        schemeLength = 8;
    if (schemeLength == 0 || url.size() <= schemeLength)
        return false;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f)
            return false;
    }
    return !zk::containsBidiControl(url);
}

DesktopUrlLauncher::DesktopUrlLauncher(std::string program) : program_(std::move(program)) {}

bool DesktopUrlLauncher::open(const std::string& url)
{
    if (!isBrowserAddress(url)) {
        LOG_WARNING("Not opening \"%s\": only http and https addresses go to the browser\n", url.c_str());
        return false;
    }
    std::vector<char> program(program_.begin(), program_.end());
    program.push_back('\0');
    std::vector<char> address(url.begin(), url.end());
    address.push_back('\0');
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t child = 0;
    const int error = posix_spawnp(&child, program.data(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        LOG_ERROR("Could not start %s: %s\n", program_.c_str(), std::strerror(error));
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
