// The option reader both programs' command lines use: a value after its
// option or after '=' in the same argument, and the faults named.
#include "foundation/OptionReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// Reads a line where "--flag" and "-f" take no value and every other option
// takes one; each option comes out as "name" or "name:value", a fault as
// "!" and its message, which ends the reading.
std::vector<std::string> read(const std::string& line)
{
    zk::OptionReader options(words(line));
    std::vector<std::string> read;
    const auto fault = [&] {
        read.push_back("!" + options.error());
        return read;
    };
    while (const std::optional<std::string> name = options.next()) {
        if (*name == "--flag" || *name == "-f") {
            if (!options.noValue())
                return fault();
            read.push_back(*name);
            continue;
        }
        const std::optional<std::string> value = options.value();
        if (!value)
            return fault();
        read.push_back(*name + ":" + *value);
    }
    return read;
}

TEST(OptionReader, AValueFollowsItsOptionOrItsEqualsSign)
{
    using Read = std::vector<std::string>;
    struct Row {
        const char* line;
        Read read;
    };
    const Row rows[] = {
        {"", {}},
        {"--port 80", {"--port:80"}},
        {"--port=80", {"--port:80"}},
        // An empty value is none.
        {"--port= --host h", {"!--port needs a value, not an empty one"}},
        // Only the first '=' splits; the rest belongs to the value.
        {"--ca=a=b.pem", {"--ca:a=b.pem"}},
        // A value taken from the next argument is taken whole, '=' and all.
        {"--ca a=b.pem", {"--ca:a=b.pem"}},
        {"--host --port", {"--host:--port"}},
        {"--flag --port=1 --flag", {"--flag", "--port:1", "--flag"}},
        // Short options and plain words are never split.
        {"-f", {"-f"}},
        {"-p=1 x", {"-p=1:x"}},
        {"a=b c", {"a=b:c"}},
        {"--port", {"!--port needs a value"}},
        {"--flag --host", {"--flag", "!--host needs a value"}},
        {"--flag=yes", {"!--flag takes no value, not \"yes\""}},
        {"--flag=", {"!--flag takes no value, not \"\""}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(read(row.line), row.read) << row.line;
}

} // namespace
