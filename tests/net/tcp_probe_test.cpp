#include "net/tcp_probe.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "test_peers.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CheckTcpPort, OpenAndClosedPorts) {
    std::uint16_t port = 0;
    const int listener = testing::Listen127(port);
    EXPECT_TRUE(CheckTcpPort("127.0.0.1", port, 2s));
    // A name is looked up first; where it also names ::1, on which nothing listens, the next
    // address is tried.
    EXPECT_TRUE(CheckTcpPort("localhost", port, 2s));
    // Not a port at all, though it would wrap around to the open one.
    EXPECT_FALSE(CheckTcpPort("127.0.0.1", 65536 + port, 2s));
    close(listener);
    const auto start = Clock::now();
    EXPECT_FALSE(CheckTcpPort("127.0.0.1", port, 2s));
    EXPECT_LT(Clock::now() - start, 1s);  // refused at once
    EXPECT_FALSE(CheckTcpPort("not a host name", 22, 2s));
}

// The port is often sshd's: the probe leaves it nothing to read, not even a request line, and
// hangs up before it returns.
TEST(CheckTcpPort, SendsNothingAndHangsUp) {
    std::uint16_t port = 0;
    const int listener = testing::Listen127(port);
    ASSERT_TRUE(CheckTcpPort("127.0.0.1", port, 2s));
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    pollfd readable{accepted, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 0), 1);  // already ended: no wait for it
    char byte = 0;
    EXPECT_EQ(recv(accepted, &byte, 1, 0), 0);
    close(accepted);
    close(listener);
}

TEST(CheckTcpPort, GivesUpOnAHangingConnectAtTheTimeout) {
    const testing::HangingPort hanging;
    if (!hanging.Hangs()) GTEST_SKIP() << testing::HangingPort::kNoHang;
    const auto start = Clock::now();
    EXPECT_FALSE(CheckTcpPort("127.0.0.1", hanging.Port(), 200ms));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2s);
}

TEST(LocalPortOpen, ProbesLoopbackOnlyForTcpPorts) {
    std::vector<std::string> probed;
    const TcpProbe probe = [&](const std::string& host, int port,
                               std::chrono::milliseconds timeout) {
        probed.push_back(fmt::format("{}:{} {}ms", host, port, timeout.count()));
        return port != 2222;
    };
    for (const std::int64_t port : {0LL, -22LL, 65536LL, (1LL << 32) + 22})
        EXPECT_FALSE(LocalPortOpen(port, 2s, probe)) << port;
    EXPECT_TRUE(LocalPortOpen(1, 2s, probe));
    EXPECT_TRUE(LocalPortOpen(65535, 1500ms, probe));
    EXPECT_FALSE(LocalPortOpen(2222, 2s, probe));
    EXPECT_EQ(probed, (std::vector<std::string>{"127.0.0.1:1 2000ms", "127.0.0.1:65535 1500ms",
                                                "127.0.0.1:2222 2000ms"}));
}

}  // namespace
}  // namespace net
