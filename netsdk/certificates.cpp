/*
 * Supplies the built-in universe and world CA certificates as PEM text and tests whether a given
 * PEM chain can be parsed. The sizes and the parser share one convention: a length includes the
 * terminating zero byte.
 */
#include "netsdk/internal/Certificates.h"

#include <mbedtls/x509_crt.h>

namespace zksdk {

// Placeholders until the operator's public CA certificates are known: valid
// certificates whose private keys were discarded at creation, so that no
// server can be verified against them by accident. Deployments and tests set
// the real chains with zk_universe_ca_set / zk_world_ca_set.
const char universeCert[] = "-----BEGIN CERTIFICATE-----\n"
                            "MIIB5DCCAYmgAwIBAgIUHVUK3XaP4gBHUgkUdjn3koJdN58wCgYIKoZIzj0EAwIw\n"
                            "RzEQMA4GA1UECgwHUXVlbG9yYTEzMDEGA1UEAwwqUXVlbG9yYSBidWlsdC1pbiB1\n"
                            "bml2ZXJzZSBDQSAocGxhY2Vob2xkZXIpMB4XDTI2MTIxNDA5NTUzM1oXDTM2MTIx\n"
                            "MTA5NTUzM1owRzEQMA4GA1UECgwHUXVlbG9yYTEzMDEGA1UEAwwqUXVlbG9yYSBi\n"
                            "dWlsdC1pbiB1bml2ZXJzZSBDQSAocGxhY2Vob2xkZXIpMFkwEwYHKoZIzj0CAQYI\n"
                            "KoZIzj0DAQcDQgAEVbiHuqQ1bESRxQpQpXx3pvKoE+bNGc8PpaMAuRiLMCUUHRjC\n"
                            "/YH3DnoMe7arL8vv7STYT37unNwy8b8ed8qhzaNTMFEwHQYDVR0OBBYEFJKOkZG7\n"
                            "OcEmagMH04yIPSuhyEZkMB8GA1UdIwQYMBaAFJKOkZG7OcEmagMH04yIPSuhyEZk\n"
                            "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAI19ptYGpUn0Ptie\n"
                            "zWhh/7Pb6VgI3ZLeODEzMRsotkiMAiEAx3bU3VGlA8iWXHEZTweqqgqfvxyYV8wC\n"
                            "rjkdwirYywA=\n"
                            "-----END CERTIFICATE-----\n";
// sizeof counts the string's terminating zero, which strlen would leave out; chainParses() refuses
// a length that does not include it.
const std::size_t universeCertSize = sizeof universeCert;

const char worldCert[] = "-----BEGIN CERTIFICATE-----\n"
                         "MIIB3TCCAYOgAwIBAgIULDq1/5jnPED9BhBMJxs9cqQgEZ4wCgYIKoZIzj0EAwIw\n"
                         "RDEQMA4GA1UECgwHUXVlbG9yYTEwMC4GA1UEAwwnUXVlbG9yYSBidWlsdC1pbiB3\n"
                         "b3JsZCBDQSAocGxhY2Vob2xkZXIpMB4XDTI2MTIxNDA5NTUzM1oXDTM2MTIxMTA5\n"
                         "NTUzM1owRDEQMA4GA1UECgwHUXVlbG9yYTEwMC4GA1UEAwwnUXVlbG9yYSBidWls\n"
                         "dC1pbiB3b3JsZCBDQSAocGxhY2Vob2xkZXIpMFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
                         "AQcDQgAEWzfRDispFV0pmna7n8F29Ogx2x7DdtTGauMmJ07qcJeUj+++oipFr6IG\n"
                         "P8ieUMcSxoEZyx0KVT1WmubDGIQhRqNTMFEwHQYDVR0OBBYEFM1DdBZM38CvdhAh\n"
                         "N13qvzuhulc3MB8GA1UdIwQYMBaAFM1DdBZM38CvdhAhN13qvzuhulc3MA8GA1Ud\n"
                         "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgU7yIlzj375EHEl7Zzt/GqH7M\n"
                         "gwTDMwCyfiXtnymJg9oCIQDn7c95aNWoljyoE7ptPItpePTpI/ovsp8RGbQjH0ms\n"
                         "Og==\n"
                         "-----END CERTIFICATE-----\n";
const std::size_t worldCertSize = sizeof worldCert;

bool chainParses(const char* pem, std::size_t length)
{
    // Mbed TLS recognises PEM only when the last counted byte is zero. Testing the length first
    // also keeps length - 1 from wrapping round at 0.
    if (!pem || length == 0 || pem[length - 1] != '\0')
        return false;
    mbedtls_x509_crt chain;
    // Must precede parsing, so that the free below is valid even if nothing was read.
    mbedtls_x509_crt_init(&chain);
    const int ret = mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(pem), length);
    // A negative result means that nothing could be used, while a positive one counts the
    // certificates that failed beside others that parsed. A chain of three with one unreadable
    // entry gives 1 and is accepted. The version is 0 after initialisation, so a nonzero value
    // shows that the first entry was filled. Signatures and validity dates are not examined.
    const bool ok = ret >= 0 && chain.version != 0;
    // Runs on failure too, and only after version has been read, because freeing clears the
    // structure.
    mbedtls_x509_crt_free(&chain);
    return ok;
}

} // namespace zksdk
