/*
 * Starts a Python HTTP server as a child process, learns its ports from the first line it prints,
 * and talks to it over loopback. launch keeps the write end of the child's stdin open; closing it
 * is the signal to quit, and shutdown does so before waiting for the child and killing it if it
 * lingers. A port_ of 0 marks a server that is not running, and the control calls then return
 * empty or -1 without opening a socket. Counting, log, gate and reset calls are all plain GETs
 * through fetch.
 */
#include "tests/support/http/HttpTestServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; it passes the parent's environment on to the
// child.
extern char** environ;

namespace quelora::test {
namespace {

// Bounds for a hung server only: the start waits for the port line (or the
// end of the server's output), and a loaded machine may take many seconds
// to start Python at all.
constexpr int kStartupTimeoutMs = 120000;
constexpr int kIoTimeoutMs = 60000;
constexpr int kStopGraceMs = 3000;

const char* scriptPath()
{
    // The macro must expand to a string literal, as the path is formed by joining adjacent
    // literals.
    return QUELORA_SOURCE_DIR "/tests/support/http/http_server.py";
}

// Reads one line from fd within the time limit; empty on failure.
std::string readLine(int fd, int timeoutMs)
{
    std::string line;
    // Lines of 256 bytes or more count as a failure, which bounds the read if the output has no
    // newline.
    while (line.size() < 256) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return {};
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        // End of file means the child closed its output, for example by dying at startup, so the
        // caller learns of it at once instead of waiting for the timeout.
        if (n <= 0)
            return {};
        if (c == '\n')
            return line;
        line.push_back(c);
    }
    return {};
}

// Plain HTTP/1.0 GET over a loopback socket: the control endpoints must
// work without the library under test.
std::string httpGet(int port, const std::string& path)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE could end the test process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            // With HTTP/1.0 and no keep-alive the server closes the connection after its answer,
            // so reading until recv returns 0 collects it all without parsing Content-Length.
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, kIoTimeoutMs) <= 0)
                    break;
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                response.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    // The blank line ends the headers and the body starts 4 characters after it. An answer cut off
    // before that point gives an empty string.
    const auto split = response.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : response.substr(split + 4);
}

// A query value with everything but unreserved characters and '/' escaped.
std::string encodedForQuery(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string query;
    // unsigned char matters: a negative char would be invalid for isalnum and would index outside
    // kHex. "/a b%" becomes "/a%20b%25", as a space is 0x20 and "%" is 0x25.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            query += static_cast<char>(c);
        } else {
            query += '%';
            query += kHex[c >> 4];
            query += kHex[c & 0xf];
        }
    }
    return query;
}

} // namespace

HttpTestServer::HttpTestServer()
{
    launch(Options{});
}
HttpTestServer::HttpTestServer(const Options& options)
{
    launch(options);
}
HttpTestServer::~HttpTestServer()
{
    shutdown();
}

// Returns with port_ still 0 on any failure, which callers see through running().
void HttpTestServer::launch(const Options& options)
{
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the original pipe ends out of spawned programs. If the child inherited
    // the write end of its own stdin, it would never see end of file there. The dup2 copies made
    // below on descriptors 0 and 1 do stay open in it.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);

    const std::string pad = std::to_string(options.padBytes);
    const std::string big = std::to_string(options.bigSize);
    const std::string lifetime = std::to_string(options.lifetimeSeconds);
    std::vector<std::string> args = {"python3", scriptPath(), "--pad", pad, "--big-size", big, "--lifetime", lifetime};
    if (!options.filesFolder.empty()) {
        args.push_back("--files");
        args.push_back(options.filesFolder);
    }
    if (!options.tlsFolder.empty()) {
        args.push_back("--tls");
        args.push_back(options.tlsFolder);
    }
    // argv points into the strings of args, so args must not change between here and the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. Keeping fromChild[1] open would stop readLine from seeing
    // end of file when the child dies.
    close(toChild[0]);
    close(fromChild[1]);
    if (rc != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return;
    }
    // Stored before waiting for the port line, so that shutdown can stop the child if startup
    // fails.
    pid_ = pid;
    stdinFd_ = toChild[1];
    const std::string line = readLine(fromChild[0], kStartupTimeoutMs);
    close(fromChild[0]);
    // For "PORT 41234 TLS 41235", atoi reads from offset 5 and stops at the space, giving 41234; "
    // TLS " is found at 10, so the second number starts at 15.
    if (line.rfind("PORT ", 0) == 0)
        port_ = std::atoi(line.c_str() + 5);
    if (const auto tls = line.find(" TLS "); tls != std::string::npos)
        tlsPort_ = std::atoi(line.c_str() + tls + 5);
    // When a TLS folder was given, a missing TLS port counts as a failed start too, even if plain
    // HTTP works.
    if (port_ <= 0 || (!options.tlsFolder.empty() && tlsPort_ <= 0)) {
        std::fprintf(stderr, "HttpTestServer: the server did not start\n");
        shutdown();
    }
}

// May be called again after a failed launch, as the destructor does: the -1 values make the second
// call skip the closed descriptor and the reaped process.
void HttpTestServer::shutdown()
{
    if (stdinFd_ >= 0) {
        close(stdinFd_); // the server quits on EOF
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        bool exited = false;
        // Polls every 20 ms, 150 times for the 3000 ms grace period.
        for (int waited = 0; waited < kStopGraceMs; waited += 20) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                break;
            }
            usleep(20 * 1000);
        }
        if (!exited) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends, and it reaps the child so
            // that no zombie remains.
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    port_ = 0;
    tlsPort_ = 0;
}

std::string HttpTestServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpTestServer::tlsUrl(const std::string& path) const
{
    return "https://localhost:" + std::to_string(tlsPort_) + path;
}

std::string HttpTestServer::redirectPath(const std::string& rest, const std::string& target)
{
    return "/redirect-to/" + rest + "?to=" + encodedForQuery(target);
}

// The path goes into the request line unchanged, so the caller must have escaped it already.
std::string HttpTestServer::fetch(const std::string& path) const
{
    return port_ > 0 ? httpGet(port_, path) : std::string();
}

int HttpTestServer::requestCount(const std::string& path) const
{
    // The server compares raw request paths, so "%" and friends are escaped.
    const std::string body = fetch("/control/count?path=" + encodedForQuery(path));
    // An empty body means that no answer came, reported as -1 to keep it apart from a true count
    // of 0.
    return body.empty() ? -1 : std::atoi(body.c_str());
}

int HttpTestServer::totalRequests() const
{
    const std::string body = fetch("/control/total");
    return body.empty() ? -1 : std::atoi(body.c_str());
}

std::string HttpTestServer::requestLog() const
{
    return fetch("/control/log");
}
void HttpTestServer::releaseGate() const
{
    fetch("/control/release");
}
void HttpTestServer::reset() const
{
    fetch("/control/reset");
}

} // namespace quelora::test
