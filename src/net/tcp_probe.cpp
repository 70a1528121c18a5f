#include "net/tcp_probe.hpp"

#include <exception>

#include "net/fanout.hpp"
#include "util/deadline.hpp"

namespace net {

bool CheckTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout) {
    // Nothing can listen outside the range; a port number that wrapped around would probe
    // another port.
    if (port < 1 || port > 65535) return false;
    try {
        return detail::OpensConnection(host, static_cast<std::uint16_t>(port),
                                       util::Deadline(util::Deadline::Clock::now() + timeout));
    } catch (const std::exception&) {
        // Nothing is thrown on purpose; should memory run out, the port counts as closed.
        return false;
    }
}

bool LocalPortOpen(std::int64_t port, std::chrono::milliseconds timeout, const TcpProbe& probe) {
    return port > 0 && port <= 65535 && probe("127.0.0.1", static_cast<int>(port), timeout);
}

}  // namespace net
