#include "platform/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "util/deadline.hpp"

namespace platform {

bool CheckTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout) {
    // Started before resolution, so the timeout bounds the connect waits together rather than each
    // address.
    const util::Deadline deadline(std::chrono::steady_clock::now() + timeout);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) {
        return false;
    }
    bool reached = false;
    for (addrinfo* address = addresses; address != nullptr && !reached;
         address = address->ai_next) {
#if defined(__APPLE__)
        const int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0) continue;
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
#else
        const int fd =
            socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address->ai_protocol);
        if (fd < 0) continue;
#endif
        // EINPROGRESS leads to a poll for writability and a SO_ERROR check; other errors try the
        // next address.
        if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            reached = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            while (!deadline.Passed()) {
                const int ready = poll(&waiting, 1, deadline.PollTimeout());
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 1) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    reached =
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                }
                break;
            }
        }
        ::close(fd);
    }
    freeaddrinfo(addresses);
    return reached;
}

bool LocalPortOpen(std::int64_t port, std::chrono::milliseconds timeout, const TcpProbe& probe) {
    // Checked on the 64-bit value before narrowing, so 4294967376 is rejected rather than probed
    // as 80.
    return port > 0 && port <= 65535 && probe("127.0.0.1", static_cast<int>(port), timeout);
}

}  // namespace platform
