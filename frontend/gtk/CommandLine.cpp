/*
 * Settings come in layers: the environment fills the result first, then each option overwrites its
 * own field, so a later option beats an earlier one. Reading stops at the first mistake or help
 * option, and the outcome tells the caller which it was. The port stays text until all options are
 * read, so only the value that wins is checked.
 */
#include "frontend/gtk/CommandLine.h"

#include "foundation/OptionReader.h"
#include "frontend/gtk/ClientApp.h"

namespace zkfrontend {

CommandLine CommandLine::parse(const std::vector<std::string>& arguments, const Environment& environment)
{
    CommandLine line;
    line.host = environment("QUELORA_HOST");
    line.user = environment("QUELORA_USER");
    line.universeCaFile = line.worldCaFile = environment("QUELORA_CA_FILE");
    std::string port = environment("QUELORA_PORT");
    // Names where the port text in force came from, both for the error message and to tell an
    // empty option from an unset variable.
    std::string portSource = "QUELORA_PORT";

    auto wrong = [&line](std::string message) {
        line.outcome = Outcome::Wrong;
        line.error = std::move(message);
        return line;
    };
    zk::OptionReader options(arguments);
    while (const std::optional<std::string> name = options.next()) {
        const std::string& option = *name;
        // The options that take no value.
        const bool help = option == "--help" || option == "-h";
        if (help || option == "--startup-check") {
            if (!options.noValue())
                return wrong(options.error());
            // Help returns at once: later arguments and the port are not checked.
            if (help) {
                line.outcome = Outcome::Help;
                return line;
            }
            line.startupCheck = true;
            continue;
        }
        // Stays null for --ca alone, which has two fields to fill.
        std::string* value = nullptr;
        if (option == "--host")
            value = &line.host;
        else if (option == "--port")
            value = &port;
        else if (option == "--user")
            value = &line.user;
        else if (option == "--universe-ca")
            value = &line.universeCaFile;
        else if (option == "--world-ca")
            value = &line.worldCaFile;
        else if (option != "--ca")
            return wrong("unknown option " + option);
        const std::optional<std::string> text = options.value();
        if (!text)
            return wrong(options.error());
        // Order counts: "--ca a --world-ca b" gives a for the universe and b for the worlds, while
        // the reverse order gives a for both.
        if (value)
            *value = *text;
        else
            line.universeCaFile = line.worldCaFile = *text;
        if (option == "--port")
            portSource = "--port";
    }
    // An empty QUELORA_PORT is one not set; an empty --port is a wrong one.
    if (!port.empty() || portSource == "--port") {
        // A result of 0 is a refusal here, though in a finished result it means the preference.
        line.port = ClientApp::parsePort(port);
        if (line.port == 0)
            return wrong(portSource + " takes a number from 1 to 65535, not \"" + port + "\"");
    }
    return line;
}

const char* CommandLine::usage()
{
    return "usage: quelora [--host NAME] [--port NUMBER] [--ca FILE] [--universe-ca FILE] [--world-ca FILE]\n"
           "               [--user NAME] [--startup-check]\n"
           "       quelora --help\n"
           "Each option but --startup-check may also come from the environment: QUELORA_HOST,\n"
           "QUELORA_PORT, QUELORA_CA_FILE (both CAs) and QUELORA_USER; the command line wins.\n"
           "Without them the login window shows the preferences. A value may also follow its option\n"
           "after '=', as in --port=57000.\n";
}

} // namespace zkfrontend
