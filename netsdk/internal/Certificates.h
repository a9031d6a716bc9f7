// The built-in pinned CA chains (PEM with their terminating NUL). The caller
// may replace them per instance (zk_universe_ca_set, zk_world_ca_set).
#pragma once

#include <cstddef>

namespace zksdk {

extern const char universeCert[];
extern const std::size_t universeCertSize; // includes the NUL
extern const char worldCert[];
extern const std::size_t worldCertSize;

// Whether pem holds at least one certificate that parses (length counts the NUL).
bool chainParses(const char* pem, std::size_t length);

} // namespace zksdk
