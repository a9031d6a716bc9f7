/*
 * Builds one WebKit context with its folders, memory limit, sandbox choice and cursor table, and
 * takes it down again. start() fills the engine completely before it sets running_. Views register
 * through track() as weak pointers, so the engine does not keep them alive. shutDown() closes
 * those still living before it gives up its cursors and context, and the destructor hands over
 * what is left when shutDown() has not run.
 */
#include "webrenderer/internal/WebEngine.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "webrenderer/internal/UiThread.h"

#include <webkit2/webkit2.h>

#include <cstdio>

namespace webkitplugin {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr const char* kDataFolder = "/data";
constexpr const char* kPreferredLanguages[] = {"en-US", nullptr};
constexpr const char* kCursorNames[] = {"pointer", "crosshair", "wait", "progress", "text", "vertical-text"};

// Pages of strangers never save files: a response the engine would offer
// as a download is refused before it starts (decide-policy), and anything
// that still becomes a download is cancelled here.
void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    webkit_download_cancel(download);
}

const char* sandboxReasonText(SandboxReason reason)
{
    return reason == SandboxReason::Container ? "inside a container" : "QUELORA_WEB_SANDBOX=0";
}

} // namespace

EngineLimits& engineLimits()
{
    // One instance for the process, handed out by reference, so a changed limit counts from the
    // next time it is read.
    static EngineLimits limits;
    return limits;
}

std::shared_ptr<WebEngine> WebEngine::start(const std::string& cacheFolder, SandboxChoice sandbox)
{
    if (!zk::paths::createFolders(cacheFolder, kPrivateFolder)) {
        LOG_ERROR("Web pages off: cannot make the browser cache folder %s\n", cacheFolder.c_str());
        return nullptr;
    }
    auto engine = std::make_shared<WebEngine>(Key{});
    engine->cacheFolder_ = cacheFolder;
    engine->sandboxed_ = sandbox.enabled;

    const std::string dataFolder = cacheFolder + kDataFolder;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-cache-directory", cacheFolder.c_str(), "base-data-directory", dataFolder.c_str(), nullptr);
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, engineLimits().processMemoryLimitMiB);
    // Both settings go in as construction properties. The context keeps its own copy or reference,
    // so the local ones are released right after.
    engine->context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                       "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);

    // WebKit wants this choice made before the context starts its first page process.
    webkit_web_context_set_sandbox_enabled(engine->context_, sandbox.enabled);
    if (!sandbox.enabled)
        LOG_WARNING("Web page sandbox off (%s)\n", sandboxReasonText(sandbox.reason));
    webkit_web_context_set_preferred_languages(engine->context_, kPreferredLanguages);
    webkit_web_context_set_cache_model(engine->context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    g_signal_connect(engine->context_, "download-started", G_CALLBACK(cancelDownload), nullptr);

    // The display hands out one cursor object per name; the engine sets
    // cursors by name, so a view's cursor is recognised by identity.
    if (GdkDisplay* display = gdk_display_get_default()) {
        // A name the display has no cursor for is left out; cursorKind() then treats that cursor
        // like an unknown one.
        for (const char* name : kCursorNames)
            if (GdkCursor* cursor = gdk_cursor_new_from_name(display, name))
                engine->cursors_.emplace_back(cursor, cursorKindForName(name));
    }
    engine->running_.store(true);
    return engine;
}

WebEngine::~WebEngine()
{
    if (!context_ && cursors_.empty())
        return;
    // Whatever shutDown() has not let go yet goes on the user-interface thread.
    WebKitWebContext* context = context_;
    // The task gets its own copies of the pointers, because the engine is already gone when a
    // queued task runs.
    auto cursors = std::move(cursors_);
    UiThread::run([context, cursors] {
        for (const auto& entry : cursors)
            g_object_unref(entry.first);
        if (context)
            g_object_unref(context);
    });
}

int WebEngine::cursorKind(GdkCursor* cursor) const
{
    for (const auto& entry : cursors_)
        if (entry.first == cursor)
            return entry.second;
    return cursorKindForName("");
}

void WebEngine::track(const std::shared_ptr<TrackedView>& host)
{
    // Dropping dead entries on each registration keeps the list from growing with views that came
    // and went.
    std::erase_if(hosts_, [](const std::weak_ptr<TrackedView>& weak) { return weak.expired(); });
    hosts_.push_back(host);
}

void WebEngine::shutDown()
{
    // Only the first call gets past this line. running_ is false before any view closes, so
    // WebViewHost::open() refuses from here on.
    if (!running_.exchange(false))
        return;
    // The loop walks a local list, so nothing a close() sets off can change it underway.
    auto hosts = std::move(hosts_);
    for (const std::weak_ptr<TrackedView>& weak : hosts)
        if (std::shared_ptr<TrackedView> host = weak.lock())
            host->close();
    for (const auto& entry : cursors_)
        g_object_unref(entry.first);
    cursors_.clear();
    if (context_) {
        // Others may still hold the context, so the handler is taken off explicitly, with the same
        // function and null data it was connected with.
        g_signal_handlers_disconnect_by_func(context_, reinterpret_cast<gpointer>(cancelDownload), nullptr);
        g_object_unref(context_);
        context_ = nullptr;
    }
}

} // namespace webkitplugin
