#pragma once
// Opening a web address from an object's "url" command in the desktop's
// browser. The world's openUrl reaches the desktop through a launcher, so
// that tests put a recording one in its place and never start a browser.
//
// Threads: open() may be called from any thread; it returns once the
// opener has been started and never waits for it.

#include <functional>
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

// What became of an address given to a launcher.
struct UrlOpening {
    bool opened = false;
    // Why it was not opened, as the log says it: the address refused, the
    // opener missing or not started ("" when opened).
    std::string whyNot;
};

class IUrlLauncher {
public:
    virtual ~IUrlLauncher() = default;
    virtual UrlOpening open(const std::string& url) = 0;
};

// Starts the desktop's opener (xdg-open) with posix_spawnp and the address
// as its one argument: no shell ever sees the text. Addresses that are not
// browser addresses are refused. The child is reaped when it ends; an
// opener that ends with a failure (no browser to open the address, say)
// is reported then, on the thread that waited for it: the log says why
// unless `ended` is given, which gets the sentence instead.
class DesktopUrlLauncher final : public IUrlLauncher {
public:
    static constexpr const char* kDesktopOpener = "xdg-open";
    using OpenerFailed = std::function<void(const std::string& whyNot)>;

    explicit DesktopUrlLauncher(std::string program = kDesktopOpener, OpenerFailed ended = nullptr);
    UrlOpening open(const std::string& url) override;

    // The sentences the log gives for an address not opened (the address
    // as the opener was to get it):
    // refused by the browser check;
    static std::string refusedText(const std::string& url);
    // `program` not started, `error` the errno of posix_spawnp;
    static std::string notStartedText(const std::string& program, const std::string& url, int error);
    // `program` ended, `status` as waitpid gave it: "" when it ended well.
    static std::string endedText(const std::string& program, const std::string& url, int status);

private:
    std::string program_;
    OpenerFailed ended_;
};

} // namespace zkobjects
