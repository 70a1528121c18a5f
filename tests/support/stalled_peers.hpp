// Peers that hold a server's connections without finishing a request: they connect to
// 127.0.0.1 and send nothing, half a request head, or a whole head and half its body, and
// stay connected until destroyed. For tests of what a server does when they fill it up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

enum class Stall { kSilent, kHalfHead, kHalfBody };

// Raises the soft limit on open descriptors towards `wanted`, as far as the hard limit
// allows, and returns the limit in force afterwards.
std::size_t RaiseOpenFileLimit(std::size_t wanted);

class StalledPeers {
  public:
    // Fails the test (ADD_FAILURE) for a connection that cannot be made.
    StalledPeers(std::uint16_t port, std::size_t count, Stall stall);
    ~StalledPeers();
    StalledPeers(const StalledPeers&) = delete;
    StalledPeers& operator=(const StalledPeers&) = delete;

    std::size_t size() const { return fds_.size(); }
    // How many of them the server has closed (without an answer) by now.
    std::size_t ClosedByServer() const;

  private:
    std::vector<int> fds_;
};

}  // namespace support
