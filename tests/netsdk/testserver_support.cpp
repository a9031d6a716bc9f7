/*
 * Builds what the server tests start from: certificates made by running shell commands in a new
 * folder, the default fixture, and a started server. The certificates are made at the first call
 * of testPki() and shared by all later ones in the process. defaultOptions() joins them with the
 * fixture, and startServer() takes such options, possibly changed by the test, and hands over a
 * running server that the caller owns.
 */
#include "tests/netsdk/testserver_support.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quelora::testserver::test {

namespace {

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

TestPki makePki()
{
    const char* tmp = std::getenv("QUELORA_TEST_TMP");
    std::filesystem::path base = tmp ? tmp : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(base);
    std::string pattern = (base / "testserver-pki-XXXXXX").string();
    // mkdtemp writes the name it chose over the X letters in place, so the pattern is the folder's
    // path from here on.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    const std::string dir = pattern;
    run("bash '" QUELORA_SOURCE_DIR "/tests/support/pki/make_test_pki.sh' '" + dir + "'");
    // A server certificate from the second CA, for the foreign-CA fault.
    run("cd '" + dir +
        "' && printf 'subjectAltName=DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1\\n' > foreign.ext && "
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout foreign-server.key "
        "-out foreign.csr -subj '/O=Quelora tests/CN=localhost' 2>/dev/null && "
        "openssl x509 -req -in foreign.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial "
        "-out foreign-server.pem -days 2 -extfile foreign.ext 2>/dev/null && rm -f foreign.csr foreign.ext "
        "other-ca.srl");
    TestPki pki;
    pki.dir = dir;
    pki.caPem = readTextFile(dir + "/ca.pem");
    pki.otherCaPem = readTextFile(dir + "/other-ca.pem");
    pki.server = {readTextFile(dir + "/server-chain.pem"), readTextFile(dir + "/server.key")};
    pki.foreignServer = {readTextFile(dir + "/foreign-server.pem"), readTextFile(dir + "/foreign-server.key")};
    return pki;
}

} // namespace

const TestPki& testPki()
{
    // The language makes this once even when threads ask together; if making it throws, the next
    // call tries again.
    static const TestPki pki = makePki();
    return pki;
}

Fixture defaultFixture()
{
    return loadFixture(QUELORA_SOURCE_DIR "/tools/testserver/fixtures/default.fixture");
}

ServerOptions defaultOptions()
{
    ServerOptions o;
    o.fixture = defaultFixture();
    o.universeIdentity = testPki().server;
    o.foreignIdentity = testPki().foreignServer;
    // The test that owns the server stops it; a limit of the server's own
    // would end it under a test that a loaded machine makes slow.
    o.idleTimeout = std::chrono::milliseconds(0);
    o.maxLifetime = std::chrono::milliseconds(0);
    return o;
}

std::unique_ptr<TestServer> startServer(ServerOptions options)
{
    // The options are moved into the server, so later changes to the caller's copy do not reach
    // it.
    auto server = std::make_unique<TestServer>(std::move(options));
    server->start();
    return server;
}

} // namespace quelora::testserver::test
