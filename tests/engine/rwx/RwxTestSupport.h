#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/RWXLoader.h"

namespace rwxtest {

// A loader run over a text, with its errors as "line: message".
struct Loaded {
    std::unique_ptr<CRWXLoader> loader;
    std::vector<std::string> errors;

    const CRWXLoader* operator->() const { return loader.get(); }
};

inline Loaded load(const std::string& text)
{
    auto errors = std::make_shared<std::vector<std::string>>();
    std::istringstream input(text);
    Loaded result;
    result.loader = std::make_unique<CRWXLoader>(input, [errors](int line, const std::string& message) {
        errors->push_back(std::to_string(line) + ": " + message);
    });
    result.errors = *errors;
    return result;
}

} // namespace rwxtest
