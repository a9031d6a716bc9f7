#pragma once
// Reads a program's command line option by option, as GNU programs take
// long options: a value follows its option as the next argument
// ("--port 80") or after '=' in the same argument ("--port=80"). The
// programs decide which options they have; this only splits and hands out
// the values. Parsing writes nothing: error() says what was wrong, for the
// program to print.
//
// Threads: any (one reader per thread).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zk {

class OptionReader {
public:
    explicit OptionReader(std::vector<std::string> arguments);

    // The next option's name ("--port" of both "--port 80" and "--port=80";
    // any other argument whole), or none when the line is read.
    std::optional<std::string> next();
    // The value of the option next() gave: what followed its '=', else the
    // next argument (used up). None when there is none, or when it is empty
    // (no option of the programs takes an empty value); error() says so.
    std::optional<std::string> value();
    // For an option that takes no value: false when it was given one after
    // '='; error() says so.
    bool noValue();
    // Why the last value() or noValue() failed.
    const std::string& error() const { return error_; }

private:
    std::vector<std::string> arguments_;
    std::size_t next_ = 0;
    std::string name_;
    std::optional<std::string> attached_; // the text after '=' of the current option
    std::string error_;
};

} // namespace zk
