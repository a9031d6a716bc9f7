// A plain TCP peer on 127.0.0.1 driven from the test's own thread: listen on
// an ephemeral port, accept without blocking, read and write raw bytes.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zksdk::testing {

class LoopbackPeer {
public:
    LoopbackPeer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer()
    {
        closeClient();
        if (listener_ >= 0)
            ::close(listener_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    bool accepted() const { return client_ >= 0; }
    void stopListening()
    {
        ::close(listener_);
        listener_ = -1;
    }

    // One non-blocking step: accept a pending client, collect what it sent.
    void step()
    {
        if (client_ < 0 && listener_ >= 0)
            client_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client_ < 0)
            return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void send(const std::string& bytes) { ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void closeClient()
    {
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }
    // Closes with a reset instead of an orderly end.
    void resetClient()
    {
        linger l{1, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        closeClient();
    }

    std::string received;

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
};

} // namespace zksdk::testing
