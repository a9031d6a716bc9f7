// A minimal blocking client for testing the test server on its own: speaks
// frames in plain or over mbedTLS, with a deadline on every read.
#pragma once

#include "tools/testserver/Wire.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quelora::testserver::test {

using namespace std::chrono_literals;

class RawClient {
public:
    explicit RawClient(uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const std::string& frame);
    // Handshake against caPem with host as the expected server name.
    // Returns 0 or the mbedTLS error; verifyFlags() tells why verification failed.
    int startTls(const std::string& caPem, const std::string& host);
    uint32_t verifyFlags() const;

    // The next message, or nothing when none came in time or the peer closed.
    std::optional<Message> read(std::chrono::milliseconds timeout = 5s);
    // Reads the next message of one type, skipping others; nothing on timeout.
    std::optional<Message> readType(uint8_t type, std::chrono::milliseconds timeout = 5s);
    // Whether the peer closed (end of stream) within the time.
    bool waitClosed(std::chrono::milliseconds timeout = 5s);
    // Bytes received that do not (yet) form a whole frame.
    std::size_t partialBytes() const { return assembler_.buffered(); }
    bool peerClosed() const { return closed_; }

    int transportSend(const unsigned char* data, size_t n);
    int transportRecv(unsigned char* data, size_t n);

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool tls_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point deadline_;
    FrameAssembler assembler_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    mbedtls_x509_crt ca_;
    mbedtls_ssl_config conf_;
    mbedtls_ssl_context ssl_;
};

} // namespace quelora::testserver::test
