#include "frontend/gtk/CommandLine.h"

#include "frontend/gtk/ClientApp.h"

namespace zkfrontend {

CommandLine CommandLine::parse(const std::vector<std::string>& arguments, const Environment& environment)
{
    CommandLine line;
    line.host = environment("QUELORA_HOST");
    line.user = environment("QUELORA_USER");
    line.universeCaFile = line.worldCaFile = environment("QUELORA_CA_FILE");
    std::string port = environment("QUELORA_PORT");
    std::string portSource = "QUELORA_PORT";

    auto wrong = [&line](std::string message) {
        line.outcome = Outcome::Wrong;
        line.error = std::move(message);
        return line;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            line.outcome = Outcome::Help;
            return line;
        }
        if (option == "--startup-check") {
            line.startupCheck = true;
            continue;
        }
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
        if (i + 1 >= arguments.size())
            return wrong(option + " needs a value");
        const std::string& text = arguments[++i];
        if (value)
            *value = text;
        else
            line.universeCaFile = line.worldCaFile = text;
        if (option == "--port")
            portSource = "--port";
    }
    if (!port.empty()) {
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
           "Without them the login window shows the preferences.\n";
}

} // namespace zkfrontend
