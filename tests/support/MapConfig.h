// Device settings from a plain map, for tests that make a real device.
#pragma once

#include <map>
#include <string>

#include "foundation/IConfigSource.h"

namespace zktest {

// Answers typed settings lookups from one public map of strings, converting the text at each read,
// so a changed entry shows at the next call.
class MapConfig final : public zkdeviceinterface::IConfigSource {
public:
    std::map<std::string, std::string> values;

    std::string getString(const std::string& key, const std::string& fallback) const override
    {
        const auto found = values.find(key);
        return found == values.end() ? fallback : found->second;
    }
    int getInteger(const std::string& key, int fallback) const override
    {
        const auto found = values.find(key);
        // Text that does not start with a number makes stoi throw instead of giving the fallback;
        // "12px" reads as 12.
        return found == values.end() ? fallback : std::stoi(found->second);
    }
    float getFloat(const std::string& key, float fallback) const override
    {
        const auto found = values.find(key);
        return found == values.end() ? fallback : std::stof(found->second);
    }
    bool getBool(const std::string& key, bool fallback) const override
    {
        const auto found = values.find(key);
        // Exactly "1" is true: a stored "true" gives false, whatever the fallback.
        return found == values.end() ? fallback : found->second == "1";
    }
    void setBool(const std::string& key, bool value) override { values[key] = value ? "1" : "0"; }
};

} // namespace zktest
