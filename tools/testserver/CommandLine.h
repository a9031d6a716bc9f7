// The command line of quelora-testserver: what it serves, where, and when it
// stops. Parsing writes nothing; the program prints the usage text and the
// message a wrong command line gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quelora::testserver {

struct CommandLine {
    enum class Outcome {
        Run,   // serve with these settings
        Help,  // --help: the usage text on standard output, status 0
        Wrong, // `error` says why; the usage text on standard error, status 2
    };
    // The longest --idle or --lifetime: a year (0 is "no limit").
    static constexpr std::int64_t kMaxSeconds = 366LL * 24 * 60 * 60;
    static constexpr std::int64_t kDefaultIdleSeconds = 600;
    static constexpr std::int64_t kDefaultLifetimeSeconds = 3600;

    Outcome outcome = Outcome::Run;
    std::string error;

    std::string fixture; // empty: the default fixture
    std::string cert;
    std::string key;
    std::string worldCert;
    std::string worldKey;
    bool demo = false;
    std::string demoDir; // empty: a new folder under $TMPDIR or /tmp
    uint16_t port = 0;   // 0: one the system chooses
    // Zero: no limit.
    std::chrono::seconds idle{kDefaultIdleSeconds};
    std::chrono::seconds lifetime{kDefaultLifetimeSeconds};
    pid_t stopWith = 0; // > 0: stop when this process ends
    bool log = false;

    // The arguments after the program's name.
    static CommandLine parse(const std::vector<std::string>& arguments);
    // The usage text; `objectPathPort` is the demo's preferred HTTP port.
    static std::string usage(uint16_t objectPathPort);
};

} // namespace quelora::testserver
