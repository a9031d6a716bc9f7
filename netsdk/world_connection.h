// The universe and world message functions, and the hand-over from the
// universe connection to the world connection (the enter reply starts the
// world socket here). Runs on the SDK's thread.
#pragma once

#include <string>

namespace zksdk {

class ZKInstance_;
class PacketReader;

// Message functions of the two connections (user is the instance; the
// reader starts at the message's type byte).
void HandleUniverseData(void* user, PacketReader& reader);
void HandleWorldData(void* user, PacketReader& reader);

// Creates the world socket (TLS or plain by the enter reply's flag), replacing
// any earlier one, and connects it to host and port; completes the enter with
// 9 when the connect fails at once.
void startWorldConnection(ZKInstance_& instance, const std::string& host, int port, bool tls);

} // namespace zksdk
