/*
 * Turns the test server's argument list into a CommandLine value and supplies the usage text.
 * parse() reads the options in one pass, storing each value in the result as it goes, and checks
 * which options belong together only after the last one, so their order does not matter. The first
 * problem ends parsing with Outcome::Wrong and a message; a help option ends it with
 * Outcome::Help.
 */
#include "tools/testserver/CommandLine.h"

#include "foundation/OptionReader.h"

#include <charconv>
#include <climits>
#include <optional>

namespace quelora::testserver {

namespace {

constexpr std::int64_t kMaxPort = 65535;

// A whole decimal number from `low` to `high`: digits only, no sign, no
// blanks, nothing after it.
std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t low, std::int64_t high)
{
    // from_chars would accept a leading minus for a signed type, so the first character is checked
    // here. Leading zeros pass: "007" gives 7.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit, so "80x" parses as 80 with `end` short of
    // the text; a number too big for 64 bits shows up in `error` instead.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments)
{
    CommandLine line;
    // Returns a copy of `line`, so a failed result still carries the options stored before the
    // error.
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
        // Stays null for help and for options that take a value; the latter fall through to the
        // code below.
        bool* flag = option == "--log" ? &line.log : option == "--demo" ? &line.demo : nullptr;
        if (help || flag) {
            if (!options.noValue())
                return wrong(options.error());
            if (help) {
                // Returning here skips the certificate checks after the loop, so --help works on
                // its own. A wrong option before it is still reported first.
                line.outcome = Outcome::Help;
                return line;
            }
            *flag = true;
            continue;
        }
        // Stays null for the four numeric options, which are converted further down.
        std::string* text = nullptr;
        if (option == "--fixture")
            text = &line.fixture;
        else if (option == "--cert")
            text = &line.cert;
        else if (option == "--key")
            text = &line.key;
        else if (option == "--world-cert")
            text = &line.worldCert;
        else if (option == "--world-key")
            text = &line.worldKey;
        else if (option == "--demo-dir")
            text = &line.demoDir;
        else if (option != "--port" && option != "--idle" && option != "--lifetime" && option != "--stop-with")
            return wrong("unknown option " + option);
        const std::optional<std::string> given = options.value();
        if (!given)
            return wrong(options.error());
        const std::string& value = *given;
        if (text) {
            *text = value;
        } else if (option == "--port") {
            // The range makes the cast to uint16_t lossless. 0 is refused; the default port is had
            // by leaving the option out.
            const auto port = wholeNumber(value, 1, kMaxPort);
            if (!port)
                return wrong("--port takes a number from 1 to 65535, not \"" + value + "\"");
            line.port = static_cast<uint16_t>(*port);
        } else if (option == "--stop-with") {
            const auto pid = wholeNumber(value, 1, INT_MAX);
            if (!pid)
                return wrong("--stop-with takes a process id, not \"" + value + "\"");
            line.stopWith = static_cast<pid_t>(*pid);
        } else {
            // Only --idle and --lifetime get this far; unlike the other numbers they accept 0.
            const auto seconds = wholeNumber(value, 0, kMaxSeconds);
            if (!seconds)
                return wrong(option + " takes a number of seconds from 0 (no limit) to " + std::to_string(kMaxSeconds) +
                             ", not \"" + value + "\"");
            (option == "--idle" ? line.idle : line.lifetime) = std::chrono::seconds(*seconds);
        }
    }
    // True when exactly one of the two is empty; an empty file name counts as not given.
    if (line.cert.empty() != line.key.empty())
        return wrong("--cert and --key go together");
    // The pair check above has already matched key to cert, so testing cert alone covers both.
    if (!line.demo && line.cert.empty())
        return wrong("--cert and --key are needed (or --demo)");
    if (line.worldCert.empty() != line.worldKey.empty())
        return wrong("--world-cert and --world-key go together");
    return line;
}

// The port range and the default times are written out in the text, so a change to those values
// has to be repeated here.
std::string CommandLine::usage(uint16_t objectPathPort)
{
    return "usage: quelora-testserver --cert FILE --key FILE [--world-cert FILE --world-key FILE]\n"
           "         [--fixture FILE] [--port N] [--idle SECONDS] [--lifetime SECONDS] [--stop-with PID] [--log]\n"
           "       quelora-testserver --demo [--demo-dir DIR] [--port N] [--idle SECONDS] [--lifetime SECONDS]\n"
           "         [--stop-with PID] [--log]\n"
           "       quelora-testserver --help\n"
           "--port is from 1 to 65535 (default: one the system chooses). The server stops after --idle\n"
           "seconds without a connection (default 600), after --lifetime seconds in any case (default\n"
           "3600), and when the process --stop-with names ends; 0 seconds means no limit. SIGINT,\n"
           "SIGTERM and SIGHUP stop it as cleanly.\n"
           "A value may also follow its option after '=', as in --port=57000.\n"
           "--demo serves the demo village and its object path (over HTTP on loopback, on port\n" +
           std::to_string(objectPathPort) +
           " when it is free, so that runs share the client's cache), makes a throw-away CA\n"
           "and server certificate when none is given, and prints how to log in. Without\n"
           "--demo-dir its files go to a new folder under $TMPDIR or /tmp, removed when it stops.\n"
           "Listens on 127.0.0.1 only. The certificate must be for localhost/127.0.0.1 and signed\n"
           "by the CA the client is given.\n";
}

} // namespace quelora::testserver
