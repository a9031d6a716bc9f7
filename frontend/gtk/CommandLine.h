#pragma once
// The program's command line. Options (each also from the environment)
// point it at a universe without touching the user's preferences:
//   --host NAME        QUELORA_HOST
//   --port NUMBER      QUELORA_PORT
//   --ca FILE          QUELORA_CA_FILE   (the universe's and the worlds' CA)
//   --universe-ca FILE, --world-ca FILE  (each on its own)
//   --user NAME        QUELORA_USER      (the login window's user name)
//   --startup-check    drives the program through logging in, every menu
//                      item, walking, chat and selecting, then quits (for
//                      tests; see StartupCheck.h)
//   --help             the usage text
// A value follows its option or comes after '=' in the same argument
// (--port=57000), as GNU programs take them (foundation/OptionReader.h).
// The toolkit's own options (--display, ...) are taken off before this reads
// the rest. Parsing writes nothing: the program prints what it says.
//
// Threads: any.

#include <functional>
#include <string>
#include <vector>

namespace zkfrontend {

struct CommandLine {
    enum class Outcome {
        Run,   // start with these settings
        Help,  // the usage text on standard output, status 0
        Wrong, // `error` says why; the usage text on standard error, status 2
    };
    // The value of an environment variable, empty when it is not set.
    using Environment = std::function<std::string(const char* name)>;

    Outcome outcome = Outcome::Run;
    std::string error;

    std::string host;
    int port = 0; // 0: the preference
    std::string user;
    std::string universeCaFile;
    std::string worldCaFile;
    bool startupCheck = false;

    // The arguments after the program's name.
    static CommandLine parse(const std::vector<std::string>& arguments, const Environment& environment);
    static const char* usage();
};

} // namespace zkfrontend
