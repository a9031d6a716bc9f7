// World names (object, texture and sound names, object path URLs, action
// text) become cache file names and request paths: whatever the bytes, a
// file name must stay one harmless path component and a request path must
// stay below the object path.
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
    // Whatever a name holds, what goes after the object path has no dot
    // segment left and nothing that ends the path.
    if (const auto path = zk::cachenames::pathBelowRoot(name)) {
        if (path->find_first_of("?#\\") != std::string::npos)
            std::abort();
        size_t start = 0;
        for (size_t i = 0; i <= path->size(); ++i) {
            if (i < path->size() && (*path)[i] != '/')
                continue;
            const std::string segment = path->substr(start, i - start);
            if (segment == "." || segment == "..")
                std::abort();
            start = i + 1;
        }
        const auto url = zk::cachenames::urlBelowRoot("http://h/zk/", name);
        if (url && url->rfind("http://h/zk/", 0) != 0)
            std::abort();
    }
    return 0;
}
