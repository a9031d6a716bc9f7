// quelora-testserver: runs the test server on loopback until it is idle for a
// while, its lifetime is over, the process it was told to stop with ends or
// it is asked to stop (SIGINT, SIGTERM, SIGHUP), printing the ports it
// listens on. However it stops, it returns from main, so that a demo folder
// it made goes with it.
#include "tools/testserver/CommandLine.h"
#include "tools/testserver/DemoFolder.h"
#include "tools/testserver/DemoWorld.h"
#include "tools/testserver/ProcessWatch.h"
#include "tools/testserver/StopSignals.h"
#include "tools/testserver/TestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quelora::testserver;

namespace {

// A data file of the server: beside an installed program under
// <prefix>/share/quelora/testserver, else in the source tree it was built from.
std::string dataFile(const std::string& installedName, const std::string& sourcePath)
{
    std::array<char, 4096> exe{};
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length > 0) {
        std::string folder(exe.data(), static_cast<size_t>(length));
        folder.erase(folder.find_last_of('/'));
        const std::string installed = folder + "/../share/quelora/testserver/" + installedName;
        struct stat info {};
        if (stat(installed.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return installed;
    }
    return std::string(QUELORA_SOURCE_DIR) + "/" + sourcePath;
}

// Where bash is looked for: by absolute path, so that a PATH the server
// inherits cannot put another program in its place.
constexpr std::array<const char*, 2> kBashPaths = {"/bin/bash", "/usr/bin/bash"};

const char* bashPath()
{
    for (const char* path : kBashPaths) {
        struct stat info {};
        if (stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0)
            return path;
    }
    return nullptr;
}

// Runs the PKI script on the folder without a shell, so no path can change
// the command; its output goes nowhere.
bool makeThrowAwayPki(const std::string& folder)
{
    const std::string script = dataFile("make_test_pki.sh", "tests/support/pki/make_test_pki.sh");
    const char* bash = bashPath();
    if (!bash) {
        std::cerr << "quelora-testserver: no bash at /bin/bash or /usr/bin/bash\n";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The script gets the signals this program blocks or ignores back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t ignored;
    sigemptyset(&ignored);
    sigaddset(&ignored, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &ignored);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::array<char*, 4> argv{const_cast<char*>(bash), const_cast<char*>(script.c_str()),
                              const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, bash, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
try {
    CommandLine line = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (line.outcome == CommandLine::Outcome::Help) {
        std::cout << CommandLine::usage(demo::kObjectPathPort);
        return 0;
    }
    if (line.outcome == CommandLine::Outcome::Wrong) {
        std::cerr << "quelora-testserver: " << line.error << "\n" << CommandLine::usage(demo::kObjectPathPort);
        return 2;
    }
    // A reader of its output that went away (scripts/run reads only the
    // first lines) is no reason to end without removing what it made.
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the command line names is checked before anything is made
    // on disk: the process to stop with, then the files to read.
    std::unique_ptr<TestServer> server; // destroyed after the watches that stop it
    StopSignals stopSignals;            // before any thread is made
    std::unique_ptr<ProcessWatch> watch;
    if (line.stopWith > 0)
        watch = std::make_unique<ProcessWatch>(line.stopWith);
    ServerOptions options;
    options.universePort = line.port;
    options.idleTimeout = line.idle;
    options.maxLifetime = line.lifetime;
    options.log = line.log;
    if (!line.cert.empty())
        options.universeIdentity = {readTextFile(line.cert), readTextFile(line.key)};
    if (!line.worldCert.empty())
        options.worldIdentity = {readTextFile(line.worldCert), readTextFile(line.worldKey)};
    std::string fixtureText;
    if (!line.demo)
        fixtureText = readTextFile(line.fixture.empty()
                                       ? dataFile("default.fixture", "tools/testserver/fixtures/default.fixture")
                                       : line.fixture);

    std::unique_ptr<DemoFolder> demoFolder;
    std::string caPath;
    std::unique_ptr<demo::StaticHttpServer> objectServer;
    std::string objectPathUrl;
    if (line.demo) {
        demoFolder = std::make_unique<DemoFolder>(line.demoDir);
        const std::string& demoDir = demoFolder->path();
        const std::string version = demo::writeVersionedObjectPath(demoDir + "/objects");
        objectServer = std::make_unique<demo::StaticHttpServer>(demoDir + "/objects", demo::kObjectPathPort);
        objectPathUrl = objectServer->url() + version + "/";
        fixtureText = demo::demoFixture(objectPathUrl);
        if (line.cert.empty()) {
            const std::string pki = demoDir + "/pki";
            if (!makeThrowAwayPki(pki))
                throw std::runtime_error("cannot make the demo certificates");
            options.universeIdentity = {readTextFile(pki + "/server-chain.pem"), readTextFile(pki + "/server.key")};
            caPath = pki + "/ca.pem";
        }
    }
    options.fixture = parseFixture(fixtureText);
    server = std::make_unique<TestServer>(std::move(options));
    server->start();
    stopSignals.start([&server] { server->requestStop(); });
    if (watch)
        watch->start([&server] { server->requestStop(); });
    std::cout << "universe 127.0.0.1:" << server->universePort() << "\n";
    for (const auto& w : parseFixture(fixtureText).worlds)
        std::cout << "world " << w.name << " 127.0.0.1:" << server->worldPort(w.name) << (w.tls ? " tls" : " plain")
                  << "\n";
    if (line.demo) {
        std::cout << "objects " << objectPathUrl << " (" << demo::demoObjectCount() << " objects)\n"
                  << "host 127.0.0.1\nport " << server->universePort() << "\nuser " << demo::kUserName << "\npassword "
                  << demo::kUserPassword << "\nworld " << demo::kWorldName << "\n";
        if (!caPath.empty())
            std::cout << "ca " << caPath << "\n";
    }
    std::cout.flush();
    server->join();
    return 0;
} catch (const std::exception& e) {
    std::cerr << "quelora-testserver: " << e.what() << "\n";
    return 1;
}
