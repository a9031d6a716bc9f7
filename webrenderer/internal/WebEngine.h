#pragma once
// The web engine of one renderer application: WebKitGTK's web context with
// its caches under the client's cache folder, the sandbox decision, the
// limits that keep strangers' pages in bounds, and the list of open views
// that a shutdown closes. User-interface thread, except where noted.

#include "webrenderer/internal/EngineRules.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GdkCursor GdkCursor;

namespace webkitplugin {

// What the engine's shutdown reaches of an open view (WebViewHost).
class TrackedView {
public:
    virtual void close() = 0;

protected:
    ~TrackedView() = default;
};

// Limits of every view; process-wide. A time limit is read when its timer
// starts (a load starts, a page process stops answering), the memory limit
// when the engine starts. Tests shorten them.
struct EngineLimits {
    // A page still loading after this is stopped (what it painted stays).
    std::chrono::milliseconds loadTimeout{std::chrono::seconds(30)};
    // A page process that has answered nothing for this long is ended.
    std::chrono::milliseconds unresponsiveLimit{std::chrono::seconds(15)};
    // Memory one page process may use before the engine ends it (MiB).
    unsigned processMemoryLimitMiB = 1024;
};
EngineLimits& engineLimits();

class WebEngine {
public:
    // Starts the engine with its caches under cacheFolder (made 0700 when
    // missing). Null, with the reason in the log, when it cannot.
    static std::shared_ptr<WebEngine> start(const std::string& cacheFolder, SandboxChoice sandbox);
    ~WebEngine();
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;

    // Any thread.
    bool running() const { return running_.load(); }
    const std::string& cacheFolder() const { return cacheFolder_; }
    bool sandboxed() const { return sandboxed_; }

    WebKitWebContext* context() const { return context_; }
    // The cursor kind of a cursor the engine set on a view (identity with the
    // display's named cursors); arrow for anything else.
    int cursorKind(GdkCursor* cursor) const;
    void track(const std::shared_ptr<TrackedView>& host);
    // Closes every open view and lets the web context go.
    void shutDown();

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Made only by start().
    explicit WebEngine(Key) {}

private:
    std::atomic<bool> running_{false};
    std::string cacheFolder_;
    bool sandboxed_ = true;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::pair<GdkCursor*, int>> cursors_;
    std::vector<std::weak_ptr<TrackedView>> hosts_;
};

} // namespace webkitplugin
