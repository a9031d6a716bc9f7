// Server side of TLS on mbedTLS: one configuration per identity, one
// session per connection, both owning their mbedTLS objects.
#pragma once

#include "tools/testserver/TestServer.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <string>

namespace quelora::testserver {

class TlsServerConfig {
public:
    // Throws std::runtime_error when the certificate or key does not parse.
    explicit TlsServerConfig(const TlsIdentity& identity);
    ~TlsServerConfig();
    TlsServerConfig(const TlsServerConfig&) = delete;
    TlsServerConfig& operator=(const TlsServerConfig&) = delete;

    const mbedtls_ssl_config* get() const { return &conf_; }

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    mbedtls_x509_crt cert_;
    mbedtls_pk_context key_;
    mbedtls_ssl_config conf_;
};

// Transport for a session: returns bytes moved, or the mbedTLS WANT codes.
class TlsTransport {
public:
    virtual ~TlsTransport() = default;
    virtual int transportSend(const unsigned char* data, size_t n) = 0;
    virtual int transportRecv(unsigned char* data, size_t n) = 0;
};

class TlsSession {
public:
    TlsSession(const TlsServerConfig& config, TlsTransport& transport);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    mbedtls_ssl_context* get() { return &ssl_; }

private:
    mbedtls_ssl_context ssl_;
};

std::string mbedtlsErrorText(int code);

} // namespace quelora::testserver
