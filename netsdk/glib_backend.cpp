// The GLib main-loop back end, for programs driven by a GLib (GTK) main loop.
// Socket readiness and the one-shot timer are GSources on the
// caller's GMainContext; there is no wait function, the main loop drives all.
//
// The messages one read brings may be handed over a slice at a time
// (zk_glib_slice_set; off unless asked for), so that a burst (a crowd
// entering a world) never holds the loop longer than a slice:
// the first slice runs at the default priority, as readiness does; what it
// leaves waits below GTK's repainting but ahead of a view's frames, until
// nothing more urgent is ready, or kLongestWaitMilliseconds (or as long as
// the slice took, if longer) at most. A view's frame is due all the time
// when its rate is fast for its frames (a "maxfps" of 1000 on a software
// renderer): below it, a burst would go on only once overdue, a slice per
// 50 ms of frames, and a world's answers would come in late. The view's
// pacer (world/FramePacer.h) draws a frame that waited too long between two
// slices instead, so that the frames get the loop as they need it and the
// network keeps the rest. A read that took half a slice or more is a
// burst's too: the next one waits likewise, so that reads and the work they
// hand over never follow one another at the default priority with no turn
// of the loop between. Meanwhile the connection is not read, so a burst
// holds no more memory than the reads already made. A slice that waited
// runs as long as what ran meanwhile (an overdue frame above all), up to
// kLongestSliceMilliseconds: slow frames (a software renderer, a large
// world) then take half the loop from a world's answers rather than nearly
// all of it, and the network still never holds the loop longer than a frame
// did. A connection whose messages wait for their next slice is counted
// (zk_glib_waiting): the view's pacer then lets slow frames take a smaller
// share still.
#include "netsdk/internal/Clock.h"
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/PosixStream.h"
#include "netsdk/internal/SdkLog.h"
#include "netsdk/zksdk.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zksdk {

namespace {

// The slice's length in milliseconds; 0: a read's messages all at once.
std::atomic<int> sliceMilliseconds{0};
// Connections whose received messages wait for their next slice.
std::atomic<int> waitingConnections{0};
constexpr gint64 kLongestWaitMilliseconds = 50;
// The longest a slice that waited behind slow work may run.
constexpr std::int64_t kLongestSliceMilliseconds = 100;
constexpr gint64 kMicrosecondsPerMillisecond = 1000;
// What a slice left waits below GTK's repainting (G_PRIORITY_HIGH_IDLE +
// 20) but ahead of a view's frames (+ 22, drawn between two slices once
// their pacer finds them overdue) and GTK's idle work (a tree view measuring
// its rows at + 25 while a long list fills), which would otherwise keep it
// until overdue, when it runs at the default priority in one pass with the
// rest that waited as long. Apart from the GUI queue's leftovers (+ 24), so
// that the two never run in one pass either.
constexpr int kResumePriority = G_PRIORITY_HIGH_IDLE + 21;

class GlibStream final : public PosixStream {
public:
    GlibStream(zk_socket* owner, GMainContext* context) : PosixStream(owner), context_(context) {}
    ~GlibStream() override
    {
        if (pending_) {
            // The lookup's completion still runs later; it only frees the record.
            pending_->stream = nullptr;
            g_cancellable_cancel(pending_->cancellable);
        }
        dropSource(readSource_);
        dropSource(writeSource_);
        dropSource(timerSource_);
        dropSource(resumeBelowFrames_);
        dropSource(resumeOverdue_);
        setResuming(false);
    }

    void setTimeout(int seconds) override
    {
        dropSource(timerSource_);
        if (seconds < 0)
            return;
        timerSource_ = g_timeout_source_new(static_cast<guint>(seconds) * 1000u);
        g_source_set_callback(timerSource_, onTimerSource, this, nullptr);
        g_source_attach(timerSource_, context_);
    }

protected:
    // Resolves in the background so that a slow name server does not stall the main loop.
    int resolve(const char* host, int port, std::vector<Address>& addresses) override
    {
        // Address literals (and the empty name) need no name server.
        if (!*host || g_hostname_is_ip_address(host))
            return PosixStream::resolve(host, port, addresses);
        pending_ = new PendingLookup{this, g_cancellable_new(), host, port};
        GMainContext* context = context_ ? context_ : g_main_context_default();
        g_main_context_push_thread_default(context); // the completion runs on our context
        GResolver* resolver = g_resolver_get_default();
        g_resolver_lookup_by_name_async(resolver, host, pending_->cancellable, onResolved, pending_);
        g_object_unref(resolver);
        g_main_context_pop_thread_default(context);
        return kResolveLater;
    }

    void interestChanged() override
    {
        updateSource(readSource_, wantsRead() && !resuming_, G_IO_IN | G_IO_HUP | G_IO_ERR, onReadSource);
        updateSource(writeSource_, wantsWrite(), G_IO_OUT | G_IO_HUP | G_IO_ERR, onWriteSource);
    }

    void descriptorClosing() override
    {
        dropSource(readSource_);
        dropSource(writeSource_);
    }

private:
    struct PendingLookup {
        GlibStream* stream; // null once the stream is gone
        GCancellable* cancellable;
        std::string host;
        int port;
    };

    static void onResolved(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* pending = static_cast<PendingLookup*>(data);
        GError* error = nullptr;
        GList* list = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
        std::vector<Address> addresses;
        for (GList* item = list; item; item = item->next) {
            GSocketAddress* socketAddress = g_inet_socket_address_new(G_INET_ADDRESS(item->data),
                                                                      static_cast<guint16>(pending->port));
            Address address{};
            const gssize size = g_socket_address_get_native_size(socketAddress);
            if (size > 0 && static_cast<std::size_t>(size) <= sizeof address.storage &&
                g_socket_address_to_native(socketAddress, &address.storage, sizeof address.storage, nullptr)) {
                address.length = static_cast<socklen_t>(size);
                addresses.push_back(address);
            }
            g_object_unref(socketAddress);
        }
        g_resolver_free_addresses(list);
        GlibStream* stream = pending->stream;
        if (stream && error)
            sdkLog(ZK_LOG_WARNING, "netsdk: cannot resolve %s: %s\n", pending->host.c_str(), error->message);
        if (error)
            g_error_free(error);
        g_object_unref(pending->cancellable);
        delete pending;
        if (!stream)
            return;
        stream->pending_ = nullptr;
        // An empty list reports the failed connect (once).
        stream->addressesResolved(std::move(addresses));
    }

    static void dropSource(GSource*& source)
    {
        if (!source)
            return;
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }

    void updateSource(GSource*& source, bool wanted, int condition, GUnixFDSourceFunc callback)
    {
        if (!wanted || descriptor() < 0) {
            dropSource(source);
            return;
        }
        if (source)
            return;
        source = g_unix_fd_source_new(descriptor(), static_cast<GIOCondition>(condition));
        g_source_set_callback(source, G_SOURCE_FUNC(callback), this, nullptr);
        g_source_attach(source, context_);
    }

    static gboolean onReadSource(gint /*fd*/, GIOCondition condition, gpointer data)
    {
        auto* self = static_cast<GlibStream*>(data);
        if (condition & (G_IO_IN | G_IO_HUP))
            self->readSlice(false);
        else
            self->onError();
        return G_SOURCE_CONTINUE;
    }

    // One slice of a report: a new one, or one that goes on with what an
    // earlier slice left.
    void readSlice(bool resume)
    {
        const auto alive = aliveFlag();
        const gint64 start = g_get_monotonic_time();
        const std::int64_t startMilliseconds = monotonicMilliseconds(); // the slices' clock
        const int asked = sliceMilliseconds.load(std::memory_order_relaxed);
        const int slice = resume ? sliceAfterWait(asked, startMilliseconds) : asked;
        const bool more = resume ? resumeReading(slice) : onReadable(slice);
        if (!*alive)
            return;
        // A report that took half a slice or more is a burst's, whose next
        // bytes are likely there already: the next read waits for the frames
        // too, rather than following at the default priority with the work
        // this one handed over.
        const bool burst = asked > 0 && (monotonicMilliseconds() - startMilliseconds) * 2 >= asked && wantsRead();
        if (more || burst) {
            waitToResume(g_get_monotonic_time() - start);
        } else if (resuming_) {
            setResuming(false);
            interestChanged();
        }
    }

    // The slice of one that waited since waitStartMilliseconds_: as long as
    // what ran meanwhile, at least the slice asked for, at most the longest.
    int sliceAfterWait(int asked, std::int64_t now) const
    {
        if (asked <= 0)
            return asked;
        const std::int64_t waited = now - waitStartMilliseconds_;
        return static_cast<int>(
            std::clamp<std::int64_t>(waited, asked, std::max<std::int64_t>(asked, kLongestSliceMilliseconds)));
    }

    void waitToResume(gint64 sliceMicroseconds)
    {
        waitStartMilliseconds_ = monotonicMilliseconds();
        if (!resuming_) {
            setResuming(true);
            interestChanged(); // no reading until what was received is handed over
        }
        resumeBelowFrames_ = g_idle_source_new();
        g_source_set_priority(resumeBelowFrames_, kResumePriority);
        g_source_set_callback(resumeBelowFrames_, onResumeSource, this, nullptr);
        g_source_attach(resumeBelowFrames_, context_);
        const gint64 wait = std::max(kLongestWaitMilliseconds, sliceMicroseconds / kMicrosecondsPerMillisecond);
        resumeOverdue_ = g_timeout_source_new(static_cast<guint>(wait));
        g_source_set_priority(resumeOverdue_, G_PRIORITY_DEFAULT);
        g_source_set_callback(resumeOverdue_, onResumeSource, this, nullptr);
        g_source_attach(resumeOverdue_, context_);
    }

    void setResuming(bool resuming)
    {
        if (resuming != resuming_)
            waitingConnections.fetch_add(resuming ? 1 : -1, std::memory_order_relaxed);
        resuming_ = resuming;
    }

    // Whichever of the two comes first goes on and removes both.
    static gboolean onResumeSource(gpointer data)
    {
        auto* self = static_cast<GlibStream*>(data);
        dropSource(self->resumeBelowFrames_);
        dropSource(self->resumeOverdue_);
        self->readSlice(true);
        return G_SOURCE_REMOVE;
    }

    static gboolean onWriteSource(gint /*fd*/, GIOCondition /*condition*/, gpointer data)
    {
        static_cast<GlibStream*>(data)->onWritable();
        return G_SOURCE_CONTINUE;
    }

    static gboolean onTimerSource(gpointer data)
    {
        auto* self = static_cast<GlibStream*>(data);
        // One-shot: GLib destroys the source when this returns.
        g_source_unref(self->timerSource_);
        self->timerSource_ = nullptr;
        self->onTimer();
        return G_SOURCE_REMOVE;
    }

    GMainContext* context_;
    GSource* readSource_ = nullptr;
    GSource* writeSource_ = nullptr;
    GSource* timerSource_ = nullptr;
    GSource* resumeBelowFrames_ = nullptr;
    GSource* resumeOverdue_ = nullptr;
    bool resuming_ = false;                  // a report stopped at its slice's end and goes on
    std::int64_t waitStartMilliseconds_ = 0; // when the slice now waiting began to wait (the slices' clock)
    PendingLookup* pending_ = nullptr;
};

void* backendCreate(zk_socket* socket, void* context)
{
    return new GlibStream(socket, static_cast<GMainContext*>(context));
}

void backendDestroy(void* connection)
{
    delete static_cast<GlibStream*>(connection);
}

int backendConnect(void* connection, const char* host, int port)
{
    return static_cast<GlibStream*>(connection)->connect(host, port);
}

int backendSend(void* connection, const void* bytes, int count)
{
    return static_cast<GlibStream*>(connection)->send(bytes, count);
}

int backendRecv(void* connection, void* buffer, int capacity)
{
    return static_cast<GlibStream*>(connection)->recv(buffer, capacity);
}

void backendTimeout(void* connection, int seconds)
{
    static_cast<GlibStream*>(connection)->setTimeout(seconds);
}

} // namespace

} // namespace zksdk

extern "C" void zk_glib_slice_set(int milliseconds)
{
    zksdk::sliceMilliseconds.store(std::max(0, milliseconds), std::memory_order_relaxed);
}

extern "C" int zk_glib_waiting(void)
{
    return zksdk::waitingConnections.load(std::memory_order_relaxed);
}

int zk_glib_init(zk_net_config* config, void* main_context)
{
    if (!config)
        return ZK_RC_INVALID_INDEX;
    config->create = zksdk::backendCreate;
    config->destroy = zksdk::backendDestroy;
    config->connect = zksdk::backendConnect;
    config->send = zksdk::backendSend;
    config->recv = zksdk::backendRecv;
    config->timeout = zksdk::backendTimeout;
    config->wait = nullptr;
    config->context = main_context;
    return ZK_RC_SUCCESS;
}
