/*
 * Opens loopback TCP connections that each send nothing or part of an HTTP request and keeps them
 * open until destruction, and counts without blocking how many the server has closed;
 * RaiseOpenFileLimit lets a test open enough descriptors first.
 */
#include "support/stalled_peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

namespace support {

std::size_t RaiseOpenFileLimit(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // Only raises: soft 1024 and hard 4096 with wanted 10000 give 4096, and an infinite soft limit
    // is left alone.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY
                             ? static_cast<rlim_t>(wanted)
                             : std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<std::size_t>(limit.rlim_cur);
}

StalledPeers::StalledPeers(std::uint16_t port, std::size_t count, Stall stall) {
    static constexpr std::string_view kHalfHead = "GET /callback?token=x HTTP/1.1\r\nHost: 12";
    static constexpr std::string_view kHalfBody =
        "POST /callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"a\":";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    fds_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "stalled peer " << i << " could not connect";
            if (fd >= 0) ::close(fd);
            // Stops at the first failure; sockets already open stay in fds_ for the destructor.
            return;
        }
        fds_.push_back(fd);
        const std::string_view part = stall == Stall::kHalfHead   ? kHalfHead
                                      : stall == Stall::kHalfBody ? kHalfBody
                                                                  : std::string_view();
        // MSG_NOSIGNAL turns a send on a closed connection into EPIPE rather than SIGPIPE.
        if (!part.empty()) (void)::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    }
}

StalledPeers::~StalledPeers() {
    for (const int fd : fds_) ::close(fd);
}

std::size_t StalledPeers::ClosedByServer() const {
    std::size_t closed = 0;
    for (const int fd : fds_) {
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        // A zero-timeout poll, then a peek: EOF or an error counts as closed, and MSG_PEEK leaves
        // any data unread, so repeated calls agree.
        if (::poll(&entry, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK) <= 0) ++closed;
    }
    return closed;
}

}  // namespace support
