// Whether a TCP port answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// True when a TCP connection to host:port opens within `timeout` (closed at once).
bool CheckTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout);
// CheckTcpPort or a stand-in for it.
using TcpProbe =
    std::function<bool(const std::string& host, int port, std::chrono::milliseconds timeout)>;

// True when `port` is a TCP port (1 to 65535) and `probe` finds 127.0.0.1:`port` open
// within `timeout`. Nothing can listen on a port outside the range, so it is not probed.
bool LocalPortOpen(std::int64_t port, std::chrono::milliseconds timeout, const TcpProbe& probe);

}  // namespace platform
