// quelora-testserver: runs the test server on loopback until it is idle for a
// while or its lifetime is over, printing the ports it listens on.
#include "tools/testserver/TestServer.h"

#include <cstdlib>
#include <iostream>
#include <string>

using namespace quelora::testserver;

namespace {

void usage()
{
    std::cerr << "usage: quelora-testserver --cert FILE --key FILE [--world-cert FILE --world-key FILE]\n"
                 "         [--fixture FILE] [--port N] [--idle SECONDS] [--lifetime SECONDS] [--log]\n"
                 "Listens on 127.0.0.1 only. The certificate must be for localhost/127.0.0.1 and signed\n"
                 "by the CA the client is given.\n";
}

} // namespace

int main(int argc, char** argv)
try {
    std::string fixture = QUELORA_SOURCE_DIR "/tools/testserver/fixtures/default.fixture";
    std::string cert, key, worldCert, worldKey;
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
        else {
            usage();
            return 2;
        }
    }
    if (cert.empty() || key.empty()) {
        usage();
        return 2;
    }
    {
        options.fixture = loadFixture(fixture);
        options.universeIdentity = {readTextFile(cert), readTextFile(key)};
        if (!worldCert.empty())
            options.worldIdentity = {readTextFile(worldCert), readTextFile(worldKey)};
        TestServer server(std::move(options));
        server.start();
        std::cout << "universe 127.0.0.1:" << server.universePort() << "\n";
        for (const auto& w : loadFixture(fixture).worlds)
            std::cout << "world " << w.name << " 127.0.0.1:" << server.worldPort(w.name) << (w.tls ? " tls" : " plain")
                      << "\n";
        std::cout.flush();
        server.join();
    }
    return 0;
} catch (const std::exception& e) {
    std::cerr << "quelora-testserver: " << e.what() << "\n";
    return 1;
}
