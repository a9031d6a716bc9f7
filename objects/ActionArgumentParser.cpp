/*
 * Splits an argument text at blanks outside quotes and records every non-empty word twice, as a
 * token in order and as an option by key. The index accessors go through tokens_, some of them by
 * way of selectToken() to pass over prefixed words, and the key accessors go through options_.
 * Numbers are read by extract() in a fixed locale, except in intAtIndex(), which uses strtol.
 */
#include "objects/ActionArgumentParser.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "foundation/StringUtil.h"

namespace zk {

namespace {

constexpr const char* kSeparators = " \t\r\n";
constexpr char kQuote = '"';

bool startsWithAny(const std::string& token, const char** skip)
{
    if (!skip)
        return false;
    for (const char** prefix = skip; *prefix; ++prefix) {
        // A token shorter than the prefix does not match, because compare then sees only the
        // shorter text.
        if (token.compare(0, std::strlen(*prefix), *prefix) == 0)
            return true;
    }
    return false;
}

// Stream extraction in the classic locale; false when nothing was read.
template <typename T>
bool extract(const std::string& text, T* out)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    stream >> *out;
    return !stream.fail();
}

} // namespace

ActionArgumentParser::ActionArgumentParser(const std::string& text)
{
    for (std::string& word : util::tokenizeWithQuotedStrings(text, kSeparators, kQuote)) {
        if (word.empty())
            continue;
        // Only the first equals sign splits, so a=b=c gives key a with value b=c. A repeated key
        // keeps its last value, and a later bare word resets it to empty.
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos)
            options_[word].clear();
        else
            options_[word.substr(0, equals)] = word.substr(equals + 1);
        // Moving comes last because the option above is built from the same word.
        tokens_.push_back(std::move(word));
    }
}

std::string ActionArgumentParser::textArgument() const
{
    for (const std::string& token : tokens_) {
        if (token.empty() || token.front() != kQuote)
            continue;
        // The size test stops a lone quote from counting as its own closing quote. A closed token
        // of 4 characters, such as "hi", yields the 2 in the middle.
        if (token.size() > 1 && token.back() == kQuote)
            return token.substr(1, token.size() - 2);
        return token.substr(1);
    }
    return {};
}

// May return a reference to fallback itself, so a caller passing a temporary must copy the result
// within the same expression.
const std::string& ActionArgumentParser::stringAtIndex(std::size_t index, const std::string& fallback) const
{
    return index < tokens_.size() ? tokens_[index] : fallback;
}

const std::string* ActionArgumentParser::selectToken(std::size_t index, const char** skip) const
{
    std::size_t seen = 0;
    for (const std::string& token : tokens_) {
        if (startsWithAny(token, skip))
            continue;
        // The count advances only for tokens that were not skipped. With tokens name=x, 5, 7 and
        // the prefix name=, index 0 is 5 and index 1 is 7.
        if (seen++ == index)
            return &token;
    }
    return nullptr;
}

const std::string& ActionArgumentParser::stringAtIndex(std::size_t index, const std::string& fallback,
                                                       const char** skip) const
{
    const std::string* token = selectToken(index, skip);
    return token ? *token : fallback;
}

int ActionArgumentParser::intAtIndex(std::size_t index, const char** skip) const
{
    const std::string* token = selectToken(index, skip);
    if (!token)
        return 0;
    // Trailing text is ignored, so 12px gives 12, and text without a leading number gives 0. Where
    // long has 64 bits, 4294967297 is narrowed to 1.
    const long value = std::strtol(token->c_str(), nullptr, 10);
    // Narrowed as a C cast would, without the undefined overflow.
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(value)));
}

double ActionArgumentParser::doubleAtIndex(std::size_t index, double fallback) const
{
    double value = 0.0;
    if (index >= tokens_.size() || !extract(tokens_[index], &value))
        return fallback;
    return value;
}

bool ActionArgumentParser::doubleAtIndex(std::size_t index, double* out) const
{
    if (index >= tokens_.size())
        return false;
    return extract(tokens_[index], out);
}

bool ActionArgumentParser::optionAsBool(const std::string& onKey, const std::string& offKey, bool fallback) const
{
    bool value = fallback;
    if (!onKey.empty() && options_.count(onKey))
        value = true;
    // Tested last, so the off key wins when both are present.
    if (!offKey.empty() && options_.count(offKey))
        value = false;
    return value;
}

const std::string& ActionArgumentParser::optionAsString(const std::string& key, const std::string& fallback) const
{
    const auto found = options_.find(key);
    return found == options_.end() ? fallback : found->second;
}

int ActionArgumentParser::optionAsInt(const std::string& key, int fallback) const
{
    const auto found = options_.find(key);
    if (found == options_.end())
        return fallback;
    // The success flag is not needed: with an empty text the stream fails before it stores
    // anything, which leaves the fallback in value, while 99999999999 stores 2147483647.
    int value = fallback;
    extract(found->second, &value);
    return value;
}

double ActionArgumentParser::optionAsDouble(const std::string& key, double fallback) const
{
    const auto found = options_.find(key);
    if (found == options_.end())
        return fallback;
    double value = fallback;
    extract(found->second, &value);
    return value;
}

} // namespace zk
