// The SDK instance and the life-cycle, attribute and handler functions of the C interface.
#include "netsdk/internal/Instance.h"

#include "netsdk/internal/Certificates.h"
#include "netsdk/internal/Clock.h"
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/MessageTable.h"
#include "netsdk/internal/SdkLog.h"
#include "netsdk/internal/SelectWaiter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace zksdk {

// A null source unsets the entry, whereas a count of 0 with a non-null source leaves it present
// but empty. Capacity is kept when shorter data follows: 10 bytes and then 4 leave capacity 10 and
// length 4, and 12 after that allocates anew.
void DataEntry::set(const void* source, std::uint64_t count)
{
    if (!source) {
        bytes.reset();
        capacity = 0;
        length = 0;
        return;
    }
    if (!bytes || count > capacity) {
        // Copy before freeing: the source may be this entry's own bytes.
        const std::uint64_t size = std::max<std::uint64_t>(count, 1);
        // At least one byte is allocated, so an empty entry still has a non-null pointer and
        // zk_data can tell it from an unset one.
        auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        if (count)
            std::memcpy(copy.get(), source, count);
        bytes = std::move(copy);
        capacity = size;
    } else if (count) {
        std::memmove(bytes.get(), source, count); // may overlap: the entry's own bytes
    }
    length = count;
}

// The certificate sizes count the terminating NUL, which the chain strings must not contain, hence
// the - 1.
ZKInstance_::ZKInstance_(const zk_net_config* config)
    : universeChain_(universeCert, universeCertSize - 1), worldChain_(worldCert, worldCertSize - 1)
{
    if (config) {
        netConfig = *config;
    } else {
        // ownConfig records that the configuration was set up here, so that the destructor tears
        // down this one and leaves a caller's alone.
        SelectWaiter::initNetConfig(&netConfig);
        ownConfig = true;
    }
}

ZKInstance_::~ZKInstance_()
{
    // Sockets first: their back-end connections belong to the back end freed last.
    universeSocket.reset();
    worldSocket.reset();
    queuedReplies.clear();
    worldTransactions.clear();
    universeTransactions.clear();
    if (ownConfig)
        SelectWaiter::destroyNetConfig(&netConfig);
}

// An event out of range or without a handler is dropped, and ZK_CURRENT_EVENT then keeps its
// earlier value.
void ZKInstance_::callEvent(int event)
{
    if (event < 0 || event >= kEvents || !eventHandlers[event])
        return;
    // Set before the call so that the handler can read which event it is serving.
    ints[ZK_CURRENT_EVENT] = event;
    eventHandlers[event](this);
}

// Returns whether a handler ran. completeBlocking relies on false to know that the result must be
// queued instead.
bool ZKInstance_::callCallback(int callback, int result, int reference)
{
    if (callback < 0 || callback >= kCallbacks || !callbackHandlers[callback])
        return false;
    ints[ZK_CURRENT_CALLBACK] = callback;
    callbackHandlers[callback](this, result, reference);
    return true;
}

// Delivers a result in one of two ways: to the registered handler, or, without one, as a Response
// with id 0 that waitForResponse finds by its type and that id.
void ZKInstance_::completeBlocking(int callback, int responseType, int result)
{
    if (!callCallback(callback, result, 0))
        queuedReplies.push_back(std::make_unique<Response>(responseType, 0, result));
}

// Records a request before it is sent, under a fresh id from the chosen connection's own counter.
// The reference number is taken now, so changing ZK_REFERENCE_NUMBER afterwards does not alter a
// request already filed.
int ZKInstance_::fileTransaction(Connection which, int callback)
{
    const std::uint32_t next = which == Connection::Universe ? getNextUniverseTransactionID()
                                                             : getNextWorldTransactionID();
    const int id = static_cast<int>(next);
    transactions(which)[id] = std::make_unique<CallbackInfo>(id, callback, ints[ZK_REFERENCE_NUMBER]);
    return id;
}

// Same as fileTransaction, but the record also keeps the object id for use when the reply arrives.
int ZKInstance_::fileObjectTransaction(Connection which, int callback, int objectId)
{
    const std::uint32_t next = which == Connection::Universe ? getNextUniverseTransactionID()
                                                             : getNextWorldTransactionID();
    const int id = static_cast<int>(next);
    transactions(which)[id] = std::make_unique<ObjectCallbackInfo>(id, callback, ints[ZK_REFERENCE_NUMBER], objectId);
    return id;
}

// Expects transactionId to be filed already. A failed send removes the record again, since no
// reply will come to take it.
int ZKInstance_::sendTransaction(Connection which, int transactionId, PacketWriter& writer)
{
    const int result = which == Connection::Universe ? sendToUniverse(writer) : sendToWorld(writer);
    if (result != ZK_RC_SUCCESS)
        transactions(which).erase(transactionId);
    return result;
}

// Hands ownership of the record to the caller and removes it from the map, so a second reply with
// the same id yields null. rawResult serves the log message alone.
std::unique_ptr<CallbackInfo> ZKInstance_::takeTransaction(Connection which, int transactionId, std::uint8_t rawResult)
{
    TransactionMap& map = transactions(which);
    auto it = map.find(transactionId);
    if (it == map.end()) {
        sdkLog(ZK_LOG_WARNING, "Unknown transaction ID %d with result %d\n", transactionId, rawResult);
        return nullptr;
    }
    std::unique_ptr<CallbackInfo> record = std::move(it->second);
    map.erase(it);
    return record;
}

// Removes queued replies of this type whatever their id. A leftover could otherwise match a later
// waitForResponse for the same type and id.
void ZKInstance_::discardResponses(int type)
{
    std::erase_if(queuedReplies, [type](const std::unique_ptr<Response>& r) { return r->type == type; });
}

// Runs the back end's wait function once. Back ends driven by an outside main loop, such as the
// GLib one, leave it null and get ZK_RC_NO_WAIT.
int ZKInstance_::runWait(int milliseconds)
{
    if (!netConfig.wait)
        return ZK_RC_NO_WAIT;
    // A handler running inside the wait may call back into here; the flag refuses that nested
    // wait. The instance must outlive the wait, because the flag is cleared afterwards.
    if (inWait)
        return ZK_RC_RECURSIVE_WAIT;
    inWait = true;
    const int result = netConfig.wait(netConfig.context, milliseconds);
    inWait = false;
    return result != 0 ? ZK_RC_CONNECTION_ERROR : ZK_RC_SUCCESS;
}

// Alternates short waits with a search of queuedReplies. The first wait runs even when seconds is
// 0 or the reply is already queued, and *result is written only on success.
int ZKInstance_::waitForResponse(int type, int id, int seconds, int* result)
{
    const std::int64_t start = monotonicSeconds();
    for (;;) {
        const int waited = runWait(kWaitStepMilliseconds);
        if (waited != ZK_RC_SUCCESS)
            return waited;
        for (auto it = queuedReplies.begin(); it != queuedReplies.end(); ++it) {
            if ((*it)->type == type && (*it)->id == id) {
                *result = (*it)->result;
                // Erasing invalidates the iterator, so the function returns at once.
                queuedReplies.erase(it);
                return ZK_RC_SUCCESS;
            }
        }
        // Checked after the search, so a reply that came in during the last step still counts.
        if (monotonicSeconds() - start >= seconds)
            return ZK_RC_TIMEOUT;
    }
}

// Proxy host and port matter only when the type is kProxyTypeSocks4a; other values connect
// directly.
int ZKInstance_::connectSocket(Socket& socket, const char* host, int port)
{
    if (ints[ZK_PROXY_TYPE] == kProxyTypeSocks4a)
        return socket.connectToHostSocks4a(host, port, strings[ZK_PROXY_HOST].c_str(), ints[ZK_PROXY_PORT]);
    return socket.connectToHost(host, port);
}

std::unique_ptr<Socket> ZKInstance_::makeSocket(const ConnectionHandlers& handlers)
{
    return std::make_unique<Socket>(netConfig, handlers, this);
}

// Pending world requests are forgotten without calling their callbacks, and a late reply would
// find no record. The universe connection and queuedReplies stay as they are.
void ZKInstance_::closeWorldConnection()
{
    worldSocket.reset();
    worldReady = false;
    worldEntered = false;
    worldTransactions.clear();
}

// Closes the world connection as well, but leaves queuedReplies in place, so results already
// queued can still be collected.
void ZKInstance_::closeConnections()
{
    universeSocket.reset();
    closeWorldConnection();
    universeReady = false;
    universeTransactions.clear();
}

// An open socket is not enough: universeReady must be set too, or the packet is refused without
// being sent.
int ZKInstance_::sendToUniverse(PacketWriter& writer)
{
    if (!universeSocket || !universeReady)
        return ZK_RC_NOT_IN_UNIVERSE;
    return universeSocket->Send(writer);
}

int ZKInstance_::sendToWorld(PacketWriter& writer)
{
    if (!worldSocket || !worldReady)
        return ZK_RC_NOT_IN_WORLD;
    return worldSocket->Send(writer);
}

// Null restores the built-in chain. Text that does not parse is refused before the assignment, so
// the previous chain stays in force.
int ZKInstance_::setChain(std::string& chain, const char* pem, bool world)
{
    if (!pem) {
        chain = world ? std::string(worldCert, worldCertSize - 1) : std::string(universeCert, universeCertSize - 1);
        return ZK_RC_SUCCESS;
    }
    // chainParses wants the length with the NUL counted, unlike the stored string.
    if (!chainParses(pem, std::strlen(pem) + 1))
        return ZK_RC_TLS_ERROR;
    chain = pem;
    return ZK_RC_SUCCESS;
}

// Reads the leading type byte and passes the rest of the packet to that type's handler. A packet
// too short to hold the type is ignored silently.
void MessageTable::dispatch(ZKInstance_& instance, PacketReader& reader, bool secured) const
{
    std::uint8_t type;
    if (!reader.readUInt8(&type))
        return;
    // The byte indexes the table unchecked, so handlers_ must cover 0 to 255.
    const Entry& entry = handlers_[type];
    // Tested before the handler is looked at, so an unsecured message cannot reach a handler not
    // marked for it.
    if (!secured && !entry.acceptedBeforeTls) {
        sdkLog(ZK_LOG_WARNING, "netsdk: %s message %d before TLS dropped\n", connection_, type);
        return;
    }
    if (entry.handler) {
        entry.handler(instance, reader);
        return;
    }
    sdkLog(ZK_LOG_WARNING, "Unknown message type: %d\n", type);
}

} // namespace zksdk

using zksdk::ZKInstance_;

namespace {

// Passes null through, which lets each function below answer a null handle with its own failure
// value.
ZKInstance_* get(zk_instance* handle)
{
    return handle ? ZKInstance_::fromHandle(handle) : nullptr;
}

// The upper bound is exclusive: with a count of 3, indexes 0 to 2 pass and -1 and 3 fail.
bool inRange(int n, int count)
{
    return n >= 0 && n < count;
}

} // namespace

extern "C" {

// Needs an exact version match and sets up no state.
int zk_init(int version)
{
    return version == ZK_SDK_VERSION ? ZK_RC_SUCCESS : ZK_RC_VERSION_MISMATCH;
}

// Returns null if the instance cannot be allocated. The caller owns the handle and releases it
// with zk_destroy.
zk_instance* zk_create(const zk_net_config* config)
{
    auto* instance = new (std::nothrow) ZKInstance_(config);
    return instance ? instance->handle() : nullptr;
}

// A null handle is harmless, as deleting null does nothing.
int zk_destroy(zk_instance* handle)
{
    delete get(handle);
    return ZK_RC_SUCCESS;
}

int zk_wait(zk_instance* handle, int milliseconds)
{
    ZKInstance_* instance = get(handle);
    return instance ? instance->runWait(milliseconds) : ZK_RC_CONNECTION_ERROR;
}

// The pointer is merely stored; the destructor does not free what it points to.
void zk_user_data_set(zk_instance* handle, void* data)
{
    if (ZKInstance_* instance = get(handle))
        instance->userData = data;
}

void* zk_user_data(zk_instance* handle)
{
    ZKInstance_* instance = get(handle);
    return instance ? instance->userData : nullptr;
}

int zk_universe_ca_set(zk_instance* handle, const char* pem)
{
    ZKInstance_* instance = get(handle);
    return instance ? instance->setUniverseChain(pem) : ZK_RC_TLS_ERROR;
}

int zk_world_ca_set(zk_instance* handle, const char* pem)
{
    ZKInstance_* instance = get(handle);
    return instance ? instance->setWorldChain(pem) : ZK_RC_TLS_ERROR;
}

// The text belongs to the instance and can become invalid when connectError changes or the
// instance is destroyed.
const char* zk_connect_error(zk_instance* handle)
{
    ZKInstance_* instance = get(handle);
    return instance ? instance->connectError.c_str() : "";
}

int zk_world_tls_state(zk_instance* handle)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !instance->worldSocket)
        return zksdk::kNoWorldConnection;
    return instance->worldSocket->tlsState();
}

// A bad handle or index gives 0, just like a stored 0; zk_int_get tells the two apart.
int zk_int(zk_instance* handle, int n)
{
    ZKInstance_* instance = get(handle);
    return instance && inRange(n, zksdk::kIntAttributes) ? instance->ints[n] : 0;
}

int zk_int_set(zk_instance* handle, int n, int value)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(n, zksdk::kIntAttributes))
        return ZK_RC_INVALID_INDEX;
    instance->ints[n] = value;
    return ZK_RC_SUCCESS;
}

int zk_int_get(zk_instance* handle, int n, int* value)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !value || !inRange(n, zksdk::kIntAttributes))
        return ZK_RC_INVALID_INDEX;
    *value = instance->ints[n];
    return ZK_RC_SUCCESS;
}

float zk_float(zk_instance* handle, int n)
{
    ZKInstance_* instance = get(handle);
    return instance && inRange(n, zksdk::kNumericAttributes) ? static_cast<float>(instance->numbers[n]) : 0.0f;
}

// Float and double functions share the same numbers array, so 0.1f stored here reads back through
// zk_double as about 0.100000001.
int zk_float_set(zk_instance* handle, int n, float value)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(n, zksdk::kNumericAttributes))
        return ZK_RC_INVALID_INDEX;
    instance->numbers[n] = value;
    return ZK_RC_SUCCESS;
}

// On failure *value is left untouched.
int zk_float_get(zk_instance* handle, int n, float* value)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !value || !inRange(n, zksdk::kNumericAttributes))
        return ZK_RC_INVALID_INDEX;
    *value = static_cast<float>(instance->numbers[n]);
    return ZK_RC_SUCCESS;
}

double zk_double(zk_instance* handle, int n)
{
    ZKInstance_* instance = get(handle);
    return instance && inRange(n, zksdk::kNumericAttributes) ? instance->numbers[n] : 0.0;
}

int zk_double_set(zk_instance* handle, int n, double value)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(n, zksdk::kNumericAttributes))
        return ZK_RC_INVALID_INDEX;
    instance->numbers[n] = value;
    return ZK_RC_SUCCESS;
}

int zk_double_get(zk_instance* handle, int n, double* value)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !value || !inRange(n, zksdk::kNumericAttributes))
        return ZK_RC_INVALID_INDEX;
    *value = instance->numbers[n];
    return ZK_RC_SUCCESS;
}

// The pointer goes into the instance's own string, so copy the text before setting that attribute
// again.
const char* zk_string(zk_instance* handle, int n)
{
    ZKInstance_* instance = get(handle);
    return instance && inRange(n, zksdk::kStringAttributes) ? instance->strings[n].c_str() : nullptr;
}

// Null text empties the string, after which zk_string returns "" rather than null. A bad index is
// ignored without report.
void zk_string_set(zk_instance* handle, int n, const char* text)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(n, zksdk::kStringAttributes))
        return;
    if (text)
        instance->strings[n] = text;
    else
        instance->strings[n].clear();
}

int zk_string_get(zk_instance* handle, int n, const char** text)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !text || !inRange(n, zksdk::kStringAttributes))
        return ZK_RC_INVALID_INDEX;
    *text = instance->strings[n].c_str();
    return ZK_RC_SUCCESS;
}

// Returns null for an unset entry too, but then with *length set to 0; for a bad handle or index
// *length is not written.
const char* zk_data(zk_instance* handle, int n, unsigned* length)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(n, zksdk::kDataAttributes))
        return nullptr;
    const zksdk::DataEntry& entry = instance->data[n];
    if (length)
        *length = static_cast<unsigned>(entry.length);
    return reinterpret_cast<const char*>(entry.bytes.get());
}

int zk_data_set(zk_instance* handle, int n, unsigned length, const char* bytes)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(n, zksdk::kDataAttributes))
        return ZK_RC_INVALID_INDEX;
    // Lengths from 2147483648 up turn negative as an int and are refused.
    if (static_cast<int>(length) < 0)
        return ZK_RC_NEGATIVE_LENGTH;
    // bytes may come from zk_data on the same entry, since set copes with overlap.
    instance->data[n].set(bytes, length);
    return ZK_RC_SUCCESS;
}

// A null handler removes the registration, and callEvent then skips the event.
int zk_event_set(zk_instance* handle, int event, zk_event_handler handler)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(event, zksdk::kEvents))
        return ZK_RC_INVALID_INDEX;
    instance->eventHandlers[event] = handler;
    return ZK_RC_SUCCESS;
}

// A null handler removes the registration; completeBlocking then queues results for this callback.
int zk_callback_set(zk_instance* handle, int callback, zk_callback_handler handler)
{
    ZKInstance_* instance = get(handle);
    if (!instance || !inRange(callback, zksdk::kCallbacks))
        return ZK_RC_INVALID_INDEX;
    instance->callbackHandlers[callback] = handler;
    return ZK_RC_SUCCESS;
}

} // extern "C"
