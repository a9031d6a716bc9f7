/*
 * Settles on the demo's folder at construction, making one when none is named, and at destruction
 * removes it only if it was made here.
 */
#include "tools/testserver/DemoFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quelora::testserver {

namespace {

constexpr const char* kDemoFolderPattern = "/quelora-demo-XXXXXX";
constexpr const char* kDefaultTemporaryFolder = "/tmp";

} // namespace

DemoFolder::DemoFolder(const std::string& named) : path_(named)
{
    if (!path_.empty())
        return;
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = (temporary && temporary[0] == '/') ? temporary : kDefaultTemporaryFolder;
    pattern += kDemoFolderPattern;
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy that ends in a
    // zero.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!mkdtemp(path.data()))
        throw std::runtime_error("cannot make a demo folder like " + pattern + ": " + std::strerror(errno));
    path_ = path.data();
    made_ = true;
}

DemoFolder::~DemoFolder()
{
    if (!made_)
        return;
    // A destructor must not throw, so a failed removal is passed over.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace quelora::testserver
