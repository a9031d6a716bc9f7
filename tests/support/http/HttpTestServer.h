#pragma once

#include <string>
#include <sys/types.h>

namespace quelora::test {

// Runs tests/support/http/http_server.py on an ephemeral loopback port for
// the lifetime of the object. The server also quits when this process dies
// (its stdin closes) or after its own lifetime limit.
class HttpTestServer {
public:
    struct Options {
        int padBytes = 0;       // extra bytes appended to every /ok body
        long bigSize = 1 << 20; // size of /big bodies
        double lifetimeSeconds = 600;
        std::string filesFolder; // served as /files/<name>; none when empty
        // A folder made by tests/support/pki/make_test_pki.sh: every path is
        // then also served over https (tlsUrl); none when empty.
        std::string tlsFolder;
    };

    HttpTestServer();
    explicit HttpTestServer(const Options& options);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (path starts with "/").
    std::string url(const std::string& path) const;
    // "https://localhost:<tls port>" + path, when started with a tlsFolder.
    std::string tlsUrl(const std::string& path) const;
    int tlsPort() const { return tlsPort_; }
    // The path of a 302 answer that sends the client to `target`.
    static std::string redirectPath(const std::string& rest, const std::string& target);

    // Control queries; -1 / empty when the server cannot be reached.
    int requestCount(const std::string& path) const;
    int totalRequests() const;
    std::string requestLog() const;
    void releaseGate() const;
    void reset() const;

    // GET of an arbitrary path on the server, body returned; empty on error.
    std::string fetch(const std::string& path) const;

private:
    void launch(const Options& options);
    void shutdown();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
    int tlsPort_ = 0;
};

} // namespace quelora::test
