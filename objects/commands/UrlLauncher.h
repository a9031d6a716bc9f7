#pragma once
// Opening a web address from an object's "url" command in the desktop's
// browser. The world's openUrl reaches the desktop through a launcher, so
// that tests put a recording one in its place and never start a browser.
//
// Threads: open() may be called from any thread; it returns once the
// opener has been started and never waits for it.

#include <string>

namespace zkobjects {

// An address that may go to the desktop or be a link: the one check,
// zk::browserAddress (http or https, plain text, an ASCII host).
bool isBrowserAddress(const std::string& url);

// The address a "url" command names, in the form it may be a link or be
// opened in (zk::browserAddress; "http://" put in front of an address that
// does not start with "http://" or "https://" in lower case): the last word that is neither an option (a word
// that '=' cuts into two or more pieces) nor the "global" flag, else the
// first word. Empty when there is none or it may not be a link.
std::string urlCommandAddress(const std::string& arguments);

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
