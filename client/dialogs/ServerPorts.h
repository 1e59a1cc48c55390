#pragma once
// The server's two ports as the client's settings give them (config.cfg,
// section CFGFORMSETING: RequestPort and HeartbeatPort, keys the server reads too), so that a client can
// reach a server that listens elsewhere (tests run servers on free ports).
// A missing, empty or unusable value gives the protocol's port.
//
// Thread-safe.

namespace client {

inline constexpr int kDefaultRequestPort = 5764;
inline constexpr int kDefaultHeartbeatPort = 5774;

int RequestPort();
int HeartbeatPort();

}  // namespace client
