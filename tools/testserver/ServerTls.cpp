/*
 * Wraps mbedTLS for the server: a configuration holding one identity, and sessions that run over a
 * caller's transport. A TlsServerConfig seeds its random generator, parses certificate and key,
 * and then ties them into the configuration that each TlsSession is set up from. mbedTLS keeps
 * pointers and not copies, so a configuration must outlive its sessions and a transport must
 * outlive the session that uses it.
 */
#include "tools/testserver/ServerTls.h"

#include <mbedtls/error.h>

#include <stdexcept>

namespace quelora::testserver {

namespace {

constexpr unsigned char kPersonalisation[] = "quelora-testserver";

int sendThunk(void* ctx, const unsigned char* data, size_t n)
{
    return static_cast<TlsTransport*>(ctx)->transportSend(data, n);
}

int recvThunk(void* ctx, unsigned char* data, size_t n)
{
    return static_cast<TlsTransport*>(ctx)->transportRecv(data, n);
}

// Takes every value but 0 as failure. That includes the positive count mbedtls_x509_crt_parse
// returns when some certificates of a chain did not parse, so a partly read chain throws too.
void check(int rc, const char* what)
{
    if (rc != 0)
        throw std::runtime_error(std::string(what) + ": " + mbedtlsErrorText(rc));
}

} // namespace

std::string mbedtlsErrorText(int code)
{
    char text[160];
    mbedtls_strerror(code, text, sizeof text);
    return text;
}

// All five contexts are initialised before the first step that can fail, so the catch block can
// free them all wherever it stopped. It has to, because the destructor does not run when a
// constructor throws.
TlsServerConfig::TlsServerConfig(const TlsIdentity& identity)
{
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_x509_crt_init(&cert_);
    mbedtls_pk_init(&key_);
    mbedtls_ssl_config_init(&conf_);
    try {
        check(mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, kPersonalisation,
                                    sizeof kPersonalisation - 1),
              "random generator");
        // The parsers want the terminating NUL counted for PEM text.
        check(mbedtls_x509_crt_parse(&cert_, reinterpret_cast<const unsigned char*>(identity.certPem.c_str()),
                                     identity.certPem.size() + 1),
              "server certificate");
        check(mbedtls_pk_parse_key(&key_, reinterpret_cast<const unsigned char*>(identity.keyPem.c_str()),
                                   identity.keyPem.size() + 1, nullptr, 0),
              "server key");
        check(mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT),
              "TLS configuration");
        // The configuration points at drbg_ here, and at cert_ and key_ below, which is why it is
        // freed before them.
        mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
        mbedtls_ssl_conf_min_version(&conf_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
        check(mbedtls_ssl_conf_own_cert(&conf_, &cert_, &key_), "own certificate");
    } catch (...) {
        mbedtls_ssl_config_free(&conf_);
        mbedtls_pk_free(&key_);
        mbedtls_x509_crt_free(&cert_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
        throw;
    }
}

TlsServerConfig::~TlsServerConfig()
{
    mbedtls_ssl_config_free(&conf_);
    mbedtls_pk_free(&key_);
    mbedtls_x509_crt_free(&cert_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
}

TlsSession::TlsSession(const TlsServerConfig& config, TlsTransport& transport)
{
    mbedtls_ssl_init(&ssl_);
    const int rc = mbedtls_ssl_setup(&ssl_, config.get());
    if (rc != 0) {
        // As above, no destructor will run after this throw.
        mbedtls_ssl_free(&ssl_);
        throw std::runtime_error("TLS session: " + mbedtlsErrorText(rc));
    }
    mbedtls_ssl_set_bio(&ssl_, &transport, sendThunk, recvThunk, nullptr);
}

TlsSession::~TlsSession()
{
    mbedtls_ssl_free(&ssl_);
}

} // namespace quelora::testserver
