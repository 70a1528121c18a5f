// Whether a TCP port answers: the client's own lookup and dial open a connection and close it
// at once, without a byte sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace net {

// True when a TCP connection to host:port opens within `timeout` (closed at once). A host
// name is looked up as a request's is, on a thread of its own; an IP address needs none.
bool CheckTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout);
// CheckTcpPort or a stand-in for it.
using TcpProbe =
    std::function<bool(const std::string& host, int port, std::chrono::milliseconds timeout)>;

// True when `port` is a TCP port (1 to 65535) and `probe` finds 127.0.0.1:`port` open
// within `timeout`. Nothing can listen on a port outside the range, so it is not probed.
bool LocalPortOpen(std::int64_t port, std::chrono::milliseconds timeout, const TcpProbe& probe);

}  // namespace net
