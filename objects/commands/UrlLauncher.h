#pragma once
// Opening a web address from an object's "url" command in the desktop's
// browser. The world's openUrl reaches the desktop through a launcher, so
// that tests put a recording one in its place and never start a browser.
//
// Threads: open() may be called from any thread; it returns once the
// opener has been started and never waits for it.

#include <string>

namespace zkobjects {

// An address that may go to the desktop: "http://" or "https://" (in any
// case) and more, without control characters, blanks or bidirectional
// controls (zk::containsBidiControl).
bool isBrowserAddress(const std::string& url);

class IUrlLauncher {
public:
    virtual ~IUrlLauncher() = default;
    // True when the address was handed on.
    virtual bool open(const std::string& url) = 0;
};

// Starts the desktop's opener (xdg-open) with posix_spawnp and the address
// as its one argument: no shell ever sees the text. Addresses that are not
// browser addresses are refused. The child is reaped when it ends.
class DesktopUrlLauncher final : public IUrlLauncher {
public:
    explicit DesktopUrlLauncher(std::string program = "xdg-open");
    bool open(const std::string& url) override;

private:
    std::string program_;
};

} // namespace zkobjects
