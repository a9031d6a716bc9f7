#pragma once

#include <string>

namespace zkdeviceinterface {

// The narrow settings interface the rendering devices read and adjust their
// settings through. Devices get a non-owning pointer for the duration of a
// call and never delete through it (hence the protected destructor).
// Implementations must be safe to read from several threads.
class IConfigSource {
public:
    virtual std::string getString(const std::string& key, const std::string& defaultValue) const = 0;
    virtual int getInteger(const std::string& key, int defaultValue) const = 0;
    virtual float getFloat(const std::string& key, float defaultValue) const = 0;
    virtual bool getBool(const std::string& key, bool defaultValue) const = 0;
    virtual void setBool(const std::string& key, bool value) = 0;

protected:
    IConfigSource() = default;
    IConfigSource(const IConfigSource&) = default;
    IConfigSource& operator=(const IConfigSource&) = default;
    ~IConfigSource() = default;
};

} // namespace zkdeviceinterface
