// World names (object, texture and sound names, object path URLs, action
// text) become cache file names: whatever the bytes, the result must stay one
// harmless path component.
#include "objectpath/CacheNames.h"
#include "objectpath/ObjectPath.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    for (const std::string& mapped :
         {ObjectPath::urlToFileName(name), ObjectPath::urlToFileName(ObjectPath::getModelFilename(name))}) {
        const bool safe = !mapped.empty() && mapped != "." && mapped.find('/') == std::string::npos &&
                          mapped.find("..") == std::string::npos && mapped.find('\0') == std::string::npos &&
                          mapped.size() <= zk::cachenames::kMaxFileNameBytes;
        if (!safe)
            std::abort();
    }
    const std::string encoded = zk::cachenames::encodeForRequest(name);
    for (unsigned char c : encoded)
        if (c == ' ' || c >= 0x7f)
            std::abort();
    (void)zk::cachenames::isFetchableUrl(name);
    return 0;
}
