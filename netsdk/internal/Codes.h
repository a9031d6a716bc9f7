// Named values of the network SDK that the public C header leaves as plain
// numbers: the special results of the back-end table, result codes that only
// pass a server's outcome on, the maps from the servers' result bytes to
// result codes, and the fixed values of the wire protocol. Constants only;
// usable from any thread.
#pragma once

#include "netsdk/zksdk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace zksdk {

// ---- The back-end table (zk_net_config) ----

// connect: the attempt goes on; send: it would block; recv: nothing to read yet.
constexpr int kBackendPending = -2;
// connect, send, recv or wait failed.
constexpr int kBackendFailed = -1;
// Socket::noteConnectFailure: the host name resolved to no address (the
// other reasons are the system's error numbers).
constexpr int kConnectNotFound = -3;
// timeout(connection, kTimerOff) cancels the connection's timer.
constexpr int kTimerOff = -1;
// PosixStream::resolve: the addresses come later, through addressesResolved.
constexpr int kResolveLater = 1;
// Highest TCP port number.
constexpr int kMaxPort = 65535;

// ---- Attributes and C functions ----

// ZK_PROXY_TYPE value that connects through the proxy.
constexpr int kProxyTypeSocks4a = 1;
// zk_world_tls_state without a world connection.
constexpr int kNoWorldConnection = -1;

// ---- Result codes that only pass a server's outcome on ----
// The public header gives these no name and no meaning; the client shows the
// number. The comments say which outcomes produce each one.
constexpr int kRcServerOutcome13 = 13; // object 2, object load 2, setting/permission 1, permission list 1
constexpr int kRcServerOutcome14 = 14; // login 2, object 1, object get 2, object load 1, setting/permission 2
constexpr int kRcServerOutcome15 = 15; // join 3, invitation 3
constexpr int kRcServerOutcome19 = 19; // object get 1
constexpr int kRcServerOutcome23 = 23; // login 3
constexpr int kRcServerOutcome26 = 26; // setting/permission 3
constexpr int kRcServerOutcome29 = 29; // object 3, object load 3 and above

// ---- Server result bytes to result codes ----

// Byte n gives the n-th listed code; a byte past the list gives `otherwise`.
class ResultMap {
public:
    static constexpr std::size_t kMaxListed = 5;

    constexpr ResultMap(std::initializer_list<int> listed, int otherwise) : otherwise_(otherwise)
    {
        for (int code : listed)
            codes_[count_++] = code;
    }
    constexpr int operator()(std::uint8_t byte) const { return byte < count_ ? codes_[byte] : otherwise_; }

private:
    std::array<int, kMaxListed> codes_{};
    std::size_t count_ = 0;
    int otherwise_;
};

inline constexpr ResultMap kLoginResults{{ZK_RC_SUCCESS, ZK_RC_INVALID_LOGIN, kRcServerOutcome14, kRcServerOutcome23},
                                         ZK_RC_SERVER_ERROR};
// Friends, add and delete friend, world list.
inline constexpr ResultMap kUniverseTransactionResults{{ZK_RC_SUCCESS}, ZK_RC_SERVER_ERROR};
inline constexpr ResultMap kJoinResults{{ZK_RC_SUCCESS, ZK_RC_JOIN_DECLINED, ZK_RC_TIMEOUT, kRcServerOutcome15},
                                        ZK_RC_SERVER_ERROR};
// The byte is read signed, so 128-255 (negative) fall to `otherwise` as well.
inline constexpr ResultMap kInviteResults{{ZK_RC_SUCCESS, ZK_RC_INVITE_DECLINED, ZK_RC_TIMEOUT, kRcServerOutcome15},
                                          ZK_RC_SERVER_ERROR};
// Object add, change and delete.
inline constexpr ResultMap kObjectResults{{ZK_RC_SUCCESS, kRcServerOutcome14, kRcServerOutcome13, kRcServerOutcome29},
                                          ZK_RC_SERVER_ERROR};
inline constexpr ResultMap kObjectGetResults{{ZK_RC_SUCCESS, kRcServerOutcome19, kRcServerOutcome14},
                                             ZK_RC_SERVER_ERROR};
inline constexpr ResultMap kObjectLoadResults{{ZK_RC_SUCCESS, kRcServerOutcome14, kRcServerOutcome13},
                                              kRcServerOutcome29};
// Permission of a user or session set, world setting set.
inline constexpr ResultMap kSettingResults{{ZK_RC_SUCCESS, kRcServerOutcome13, kRcServerOutcome14, kRcServerOutcome26},
                                           ZK_RC_SERVER_ERROR};
// My permissions, permissions of a user, all permissions.
inline constexpr ResultMap kPermissionListResults{{ZK_RC_SUCCESS, kRcServerOutcome13}, ZK_RC_SERVER_ERROR};

// ---- Fixed values of the wire protocol ----

// Refused byte of the enter reply, the world's TLS go-ahead and world login
// reply, and result byte of a transaction reply: success.
constexpr std::uint8_t kAccepted = 0;
// Login status of a successful universe login.
constexpr std::uint8_t kLoginOk = 0;
// First field of the universe login.
constexpr std::uint8_t kLoginLeadingByte = 0;
// Flags of the enter reply: the world speaks TLS.
constexpr std::uint8_t kWorldFlagTls = 0x01;
// Join and invitation answers, permission switches.
constexpr std::uint8_t kAnswerAccept = 1;
constexpr std::uint8_t kAnswerDecline = 0;
constexpr std::uint8_t kPermissionOn = 1;
constexpr std::uint8_t kPermissionOff = 0;
// Chat type of a console message, which carries effects and colour.
constexpr std::uint8_t kChatTypeConsole = 1;
// Body of a keep-alive and the field after the node of a terrain node set.
constexpr std::int32_t kZeroField = 0;
// Terrain node revision of a node the reply leaves out.
constexpr std::int32_t kNoRevision = -1;
// World port of an enter reply cut before its port field.
constexpr int kDefaultWorldPort = 57002;
constexpr std::size_t kSessionTokenSize = 32;
constexpr std::size_t kIpv4AddressSize = 4;

} // namespace zksdk
