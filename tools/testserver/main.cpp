// quelora-testserver: runs the test server on loopback until it is idle for a
// while or its lifetime is over, printing the ports it listens on.
#include "tools/testserver/DemoWorld.h"
#include "tools/testserver/TestServer.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <iostream>
#include <stdexcept>
#include <string>

using namespace quelora::testserver;

namespace {

void usage()
{
    std::cerr << "usage: quelora-testserver --cert FILE --key FILE [--world-cert FILE --world-key FILE]\n"
                 "         [--fixture FILE] [--port N] [--idle SECONDS] [--lifetime SECONDS] [--log]\n"
                 "       quelora-testserver --demo [--demo-dir DIR] [--port N] [--idle SECONDS] [--log]\n"
                 "--demo serves the demo village and its object path (over HTTP on loopback), makes a\n"
                 "throw-away CA and server certificate when none is given, and prints how to log in.\n"
                 "Listens on 127.0.0.1 only. The certificate must be for localhost/127.0.0.1 and signed\n"
                 "by the CA the client is given.\n";
}

} // namespace

int main(int argc, char** argv)
try {
    std::string fixture = QUELORA_SOURCE_DIR "/tools/testserver/fixtures/default.fixture";
    std::string cert, key, worldCert, worldKey;
    bool demo = false;
    std::string demoDir = "/tmp/quelora-demo-" + std::to_string(getpid());
    std::string caPath;
    ServerOptions options;
    options.idleTimeout = std::chrono::seconds(600);
    options.maxLifetime = std::chrono::seconds(3600);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--fixture") fixture = value();
        else if (a == "--cert") cert = value();
        else if (a == "--key") key = value();
        else if (a == "--world-cert") worldCert = value();
        else if (a == "--world-key") worldKey = value();
        else if (a == "--port") options.universePort = static_cast<uint16_t>(std::stoi(value()));
        else if (a == "--idle") options.idleTimeout = std::chrono::seconds(std::stoi(value()));
        else if (a == "--lifetime") options.maxLifetime = std::chrono::seconds(std::stoi(value()));
        else if (a == "--log") options.log = true;
        else if (a == "--demo") demo = true;
        else if (a == "--demo-dir") demoDir = value();
        else {
            usage();
            return 2;
        }
    }
    std::unique_ptr<demo::StaticHttpServer> objectServer;
    std::string fixtureText;
    if (demo) {
        demo::writeObjectPath(demoDir + "/objects");
        objectServer = std::make_unique<demo::StaticHttpServer>(demoDir + "/objects");
        fixtureText = demo::demoFixture(objectServer->url());
        if (cert.empty()) {
            const std::string pki = demoDir + "/pki";
            const std::string command = "bash '" QUELORA_SOURCE_DIR "/tests/support/pki/make_test_pki.sh' '" + pki +
                                        "' >/dev/null";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("cannot make the demo certificates");
            cert = pki + "/server-chain.pem";
            key = pki + "/server.key";
            caPath = pki + "/ca.pem";
        }
    } else {
        fixtureText = readTextFile(fixture);
    }
    if (cert.empty() || key.empty()) {
        usage();
        return 2;
    }
    {
        options.fixture = parseFixture(fixtureText);
        options.universeIdentity = {readTextFile(cert), readTextFile(key)};
        if (!worldCert.empty())
            options.worldIdentity = {readTextFile(worldCert), readTextFile(worldKey)};
        TestServer server(std::move(options));
        server.start();
        std::cout << "universe 127.0.0.1:" << server.universePort() << "\n";
        for (const auto& w : parseFixture(fixtureText).worlds)
            std::cout << "world " << w.name << " 127.0.0.1:" << server.worldPort(w.name) << (w.tls ? " tls" : " plain")
                      << "\n";
        if (demo) {
            std::cout << "objects " << objectServer->url() << " (" << demo::demoObjectCount() << " objects)\n"
                      << "host 127.0.0.1\nport " << server.universePort() << "\nuser " << demo::kUserName
                      << "\npassword " << demo::kUserPassword << "\nworld " << demo::kWorldName << "\n";
            if (!caPath.empty())
                std::cout << "ca " << caPath << "\n";
        }
        std::cout.flush();
        server.join();
    }
    return 0;
} catch (const std::exception& e) {
    std::cerr << "quelora-testserver: " << e.what() << "\n";
    return 1;
}
