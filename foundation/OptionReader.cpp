/*
 * Walks the argument list with one index that next() and value() both advance. next() splits a
 * long option at its '=' and keeps the text behind it; the caller then asks value() or noValue()
 * about that same option before moving on.
 */
#include "foundation/OptionReader.h"

#include <string_view>
#include <utility>

namespace zk {

namespace {

// Only long options carry their value after '='.
constexpr std::string_view kLongOptionStart = "--";
constexpr char kValueSeparator = '=';

} // namespace

OptionReader::OptionReader(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

std::optional<std::string> OptionReader::next()
{
    // Drops a value the caller never asked for, so it cannot pass to the next option.
    attached_.reset();
    error_.clear();
    if (next_ >= arguments_.size())
        return std::nullopt;
    name_ = arguments_[next_++];
    if (std::string_view(name_).substr(0, kLongOptionStart.size()) == kLongOptionStart) {
        // Splits at the first '=': "--a=b=c" gives "--a" and "b=c".
        const std::size_t separator = name_.find(kValueSeparator, kLongOptionStart.size());
        if (separator != std::string::npos) {
            attached_ = name_.substr(separator + 1);
            name_.erase(separator);
        }
    }
    return name_;
}

std::optional<std::string> OptionReader::value()
{
    // Takes the attached value away; a second call would read the next argument.
    std::optional<std::string> value = std::exchange(attached_, std::nullopt);
    if (!value && next_ < arguments_.size())
        value = arguments_[next_++];
    if (!value) {
        error_ = name_ + " needs a value";
        return std::nullopt;
    }
    if (value->empty()) {
        error_ = name_ + " needs a value, not an empty one";
        return std::nullopt;
    }
    return value;
}

bool OptionReader::noValue()
{
    if (!attached_)
        return true;
    error_ = name_ + " takes no value, not \"" + *attached_ + "\"";
    return false;
}

} // namespace zk
