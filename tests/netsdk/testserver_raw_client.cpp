/*
 * Connects to a server on the loopback address and exchanges frames with it, first in plain and,
 * after a successful startTls(), through mbedTLS. Bytes take one path in: fill() reads from the
 * socket or the TLS session and appends to the assembler, from which read() and its relatives take
 * whole messages. The TLS library reaches the socket through two callbacks that lead back into the
 * client. The deadline is shared state: it has to be set before any TLS call that may read, since
 * the receiving callback waits until that moment.
 */
#include "tests/netsdk/testserver_raw_client.h"

#include <mbedtls/net_sockets.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quelora::testserver::test {

namespace {

int sendThunk(void* ctx, const unsigned char* d, size_t n)
{
    return static_cast<RawClient*>(ctx)->transportSend(d, n);
}
int recvThunk(void* ctx, unsigned char* d, size_t n)
{
    return static_cast<RawClient*>(ctx)->transportRecv(d, n);
}

// Never negative, because poll() takes a negative time as no limit at all: a deadline already past
// gives 0, which just looks whether data is there.
int msLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

RawClient::RawClient(uint16_t port)
{
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_x509_crt_init(&ca_);
    mbedtls_ssl_config_init(&conf_);
    mbedtls_ssl_init(&ssl_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to the test server");
    // Small frames go out at once instead of waiting for the acknowledgement of earlier ones.
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient()
{
    // Freed from the user to the used: the session refers to the configuration, that to the
    // certificates and the random generator, and the generator to the entropy source.
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&conf_);
    mbedtls_x509_crt_free(&ca_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
    if (fd_ >= 0)
        ::close(fd_);
}

int RawClient::transportSend(const unsigned char* data, size_t n)
{
    // A connection the peer has closed gives an error here instead of a SIGPIPE that would end the
    // test program.
    const ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL);
    return sent >= 0 ? static_cast<int>(sent) : MBEDTLS_ERR_NET_SEND_FAILED;
}

int RawClient::transportRecv(unsigned char* data, size_t n)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline_)) <= 0)
        return MBEDTLS_ERR_SSL_TIMEOUT;
    const ssize_t got = ::recv(fd_, data, n, 0);
    if (got > 0)
        return static_cast<int>(got);
    // Zero bytes mean that the peer ended the stream. It gets an error code of its own, since a
    // plain 0 would not tell the library that.
    return got == 0 ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
}

void RawClient::send(const std::string& frame)
{
    std::size_t done = 0;
    // One call may take just a part of the frame, so the rest is offered again from where it
    // stopped.
    while (done < frame.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(frame.data() + done);
        const int n = tls_ ? mbedtls_ssl_write(&ssl_, p, frame.size() - done)
                           : static_cast<int>(::send(fd_, p, frame.size() - done, MSG_NOSIGNAL));
        if (n <= 0)
            throw std::runtime_error("send to the test server failed");
        done += static_cast<std::size_t>(n);
    }
}

int RawClient::startTls(const std::string& caPem, const std::string& host)
{
    static const unsigned char personal[] = "rawclient";
    deadline_ = std::chrono::steady_clock::now() + 10s;
    int rc = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, personal, sizeof personal - 1);
    // The length includes the closing null byte, which the parser requires for PEM text.
    if (rc == 0)
        rc = mbedtls_x509_crt_parse(&ca_, reinterpret_cast<const unsigned char*>(caPem.c_str()), caPem.size() + 1);
    if (rc == 0)
        rc = mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0)
        return rc;
    mbedtls_ssl_conf_authmode(&conf_, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&conf_, &ca_, nullptr);
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
    if ((rc = mbedtls_ssl_setup(&ssl_, &conf_)) != 0 || (rc = mbedtls_ssl_set_hostname(&ssl_, host.c_str())) != 0)
        return rc;
    mbedtls_ssl_set_bio(&ssl_, this, sendThunk, recvThunk, nullptr);
    // Whatever arrived in plain after the go-ahead belongs to the handshake.
    if (assembler_.buffered() != 0)
        return -1;
    rc = mbedtls_ssl_handshake(&ssl_);
    // Set after success alone, so a failed handshake leaves send() and fill() on the plain path.
    if (rc == 0)
        tls_ = true;
    return rc;
}

uint32_t RawClient::verifyFlags() const
{
    return mbedtls_ssl_get_verify_result(&ssl_);
}

bool RawClient::fill(std::chrono::steady_clock::time_point deadline)
{
    if (closed_)
        return false;
    deadline_ = deadline;
    unsigned char buf[16384];
    int n;
    if (tls_) {
        n = mbedtls_ssl_read(&ssl_, buf, sizeof buf);
        if (n == MBEDTLS_ERR_SSL_TIMEOUT)
            return false;
    } else {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0)
            return false;
        n = static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
    }
    // A timeout has returned before this point. What remains, an orderly end or an error, counts
    // as closed, and no later call reads again.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    assembler_.append(std::string_view(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)));
    return true;
}

std::optional<Message> RawClient::read(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Messages already received come first, so they can still be read after the peer has
        // closed.
        if (auto m = assembler_.next())
            return m;
        if (!fill(deadline))
            return std::nullopt;
    }
}

std::optional<Message> RawClient::readType(uint8_t type, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The time left shrinks with each skipped message, so a stream of other types cannot
        // stretch the limit. Skipped messages are lost to later reads.
        auto m = read(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!m || m->type == type)
            return m;
    }
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
        // Messages that arrive while waiting are thrown away, so that the end of the stream behind
        // them is reached.
        while (assembler_.next()) {
        }
        if (!fill(deadline) && !closed_)
            break;
    }
    return closed_;
}

} // namespace quelora::testserver::test
