// Shared set-up for tests against the loopback test server: a throw-away PKI
// made once per test process, and a server started from the default fixture.
#pragma once

#include "tools/testserver/TestServer.h"

#include <memory>
#include <string>

namespace quelora::testserver::test {

struct TestPki {
    std::string dir;
    std::string caPem;         // the CA the client pins
    std::string otherCaPem;    // a CA that signed only the foreign server certificate
    TlsIdentity server;        // localhost / 127.0.0.1, signed by caPem
    TlsIdentity foreignServer; // localhost / 127.0.0.1, signed by otherCaPem
};

// Made on first use with tests/support/pki/make_test_pki.sh and openssl.
const TestPki& testPki();

Fixture defaultFixture();
// The default fixture and the test PKI's identities; no idle or lifetime limit.
ServerOptions defaultOptions();
std::unique_ptr<TestServer> startServer(ServerOptions options);

} // namespace quelora::testserver::test
