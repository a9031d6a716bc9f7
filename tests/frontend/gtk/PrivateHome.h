#pragma once
// A home folder of this test process for the window tests that read and
// write preferences and caches: HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
// point into it and OpenAL uses no sound card. The folder goes with the
// holder; the environment stays pointed at it. Test thread only.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/Paths.h"

namespace zktest {

class PrivateHome {
public:
    // <QUELORA_TEST_TMP or /tmp>/<name>-<process id>
    explicit PrivateHome(const std::string& name)
    {
        const char* root = std::getenv("QUELORA_TEST_TMP");
        path_ = std::string(root && *root ? root : "/tmp") + "/" + name + "-" + std::to_string(getpid());
        zk::paths::createFolders(path_ + "/config", 0700);
        zk::paths::createFolders(path_ + "/cache", 0700);
        setenv("HOME", path_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (path_ + "/cache").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
    }
    ~PrivateHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace zktest
