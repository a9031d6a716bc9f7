#pragma once
// Reading a world's avatar list file (YAML) without trusting it: the file
// is refused beyond kMaxBytes before it is read, and a first pass over the
// parser's events refuses nesting deeper than kMaxDepth and documents of
// more than kMaxNodes nodes before any tree is built, so a hostile file
// can neither exhaust the stack (the parser recurses once per level) nor
// memory. Only what passes is parsed into a document.
//
// Every refusal and parse failure is reported in the log as
// "YAML parsing error: " and a message, and gives an empty document, with
// which the avatar manager shows every avatar as the default model.
//
// Threads: any (the world reads the file on an object-path loader thread).

#include <cstddef>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace zk {

class AvatarListReader {
public:
    static constexpr std::size_t kMaxBytes = 256 * 1024;
    static constexpr int kMaxDepth = 32;
    static constexpr std::size_t kMaxNodes = 50000;

    struct Result {
        YAML::Node document; // Null when refused
        std::string error;   // empty when the text was read
        bool ok() const { return error.empty(); }
    };

    // The first document of the text; errors are reported as above.
    static Result parse(std::string_view text);
    // Reads the file (refused when larger than kMaxBytes), then parse().
    static Result readFile(const std::string& path);
    // The same without writing anything to the log.
    static Result parseQuietly(std::string_view text);
};

// Writes "YAML parsing error: " + message and a line end to the log.
void reportYamlError(const std::string& message);

} // namespace zk
