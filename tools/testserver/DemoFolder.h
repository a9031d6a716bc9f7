// The folder a demo run keeps its village in: the one the command line
// names, or a new one only this user may enter. A new one holds throw-away
// keys and is removed with this object, whether the run failed to start or
// ended; a folder the user named is never removed.
//
// Threads: one.
#pragma once

#include <string>

namespace quelora::testserver {

class DemoFolder {
public:
    // `named` empty: a new folder (mkdtemp: mode 0700, never a folder or link
    // that was already there) under $TMPDIR when that is an absolute path,
    // else /tmp. Throws std::runtime_error when it cannot be made.
    explicit DemoFolder(const std::string& named);
    ~DemoFolder();
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false; // made here: removed with this object
};

} // namespace quelora::testserver
