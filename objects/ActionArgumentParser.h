#pragma once
// The parsed argument text of one action command: the words in text order
// (quotes kept) and the key=value options, where a bare word is an option
// with an empty value. Every accessor has a defined answer for missing or
// malformed input; nothing here reports an error.
//
// Threads: built and read by the thread that runs one action; immutable
// after construction.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zk {

class ActionArgumentParser {
public:
    explicit ActionArgumentParser(const std::string& text);

    const std::vector<std::string>& tokens() const { return tokens_; }
    const std::map<std::string, std::string>& options() const { return options_; }

    // The first token that begins with a double quote, without it and (when
    // longer than one character and closed) without its closing quote.
    std::string textArgument() const;

    const std::string& stringAtIndex(std::size_t index, const std::string& fallback) const;
    // The index-th token among those that begin with none of the prefixes
    // of skip (a null-terminated array of C strings).
    const std::string& stringAtIndex(std::size_t index, const std::string& fallback, const char** skip) const;
    // That token read like strtol in base 10, narrowed to int; 0 when absent.
    int intAtIndex(std::size_t index, const char** skip) const;
    // Token index as a double in the classic locale; fallback when absent
    // or unreadable.
    double doubleAtIndex(std::size_t index, double fallback) const;
    // False (out untouched) when absent; otherwise reads into out and tells
    // whether that worked (a failed read leaves 0).
    bool doubleAtIndex(std::size_t index, double* out) const;

    // fallback, then true when onKey is present, then false when offKey is
    // present (empty keys are never looked up).
    bool optionAsBool(const std::string& onKey, const std::string& offKey, bool fallback) const;
    const std::string& optionAsString(const std::string& key, const std::string& fallback) const;
    // Stream extraction in the classic locale: an empty value keeps the
    // fallback, an unreadable one gives 0, one out of range the nearest limit.
    int optionAsInt(const std::string& key, int fallback) const;
    double optionAsDouble(const std::string& key, double fallback) const;

private:
    const std::string* selectToken(std::size_t index, const char** skip) const;

    std::vector<std::string> tokens_;
    std::map<std::string, std::string> options_;
};

} // namespace zk
