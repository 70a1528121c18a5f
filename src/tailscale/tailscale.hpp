// Questions about the local Tailscale client, all answered from one run of
// `tailscale status --json` that is shared for 5 seconds: pair asks for the address and then
// the state, the hook for the address and then the Android peers, and neither should pay for
// a second run of the client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace tailscale {

enum class BackendState { kConnected, kNoIp, kStopped, kNotLoggedIn, kNotInstalled, kUnknown };

// "connected", "no_ip", "stopped", "not_logged_in", "not_installed", "unknown".
std::string_view BackendStateName(BackendState state);

struct Peer {
    std::string host_name;
    std::string dns_name;  // without its one trailing dot
    std::string ip;        // first IPv4 address
    std::string os;
    bool online = false;
};

struct StatusReport {
    BackendState status = BackendState::kUnknown;
    std::string ip;      // only with BackendState::kConnected
    util::Status error;  // set for every status but kConnected
};

// The fields of the client's document that the queries read.
struct PeerEntry {
    std::vector<std::string> tailscale_ips;
    std::string os;
    std::string host_name;
    std::string dns_name;
    bool online = false;
};
struct StatusDocument {
    std::string backend_state;
    std::vector<std::string> tailscale_ips;
    std::vector<PeerEntry> peer;  // the values of the "Peer" object, keys dropped
};

// Decodes the client's output; errors are the JSON reader's.
util::Result<StatusDocument> ParseStatus(std::string_view text);

// The first address without a ":", or "".
std::string Ipv4(const std::vector<std::string>& addresses);

// The queries over one status cache. The runner and the clock are seams for tests. A client
// belongs to the command that made it and is used on that command's thread alone: the hook,
// `notify test`, `pair` and `doctor` ask it one question after another, and none of the
// threads they start (the key endpoint's, the sign-in's, the signal thread) asks it.
class Client {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // An empty clock is the steady clock.
    explicit Client(platform::CommandRunner& runner, Clock now = {});
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A run of the client that these start ends when `context` is cancelled (the query then
    // fails as for any failed run); null: never.
    util::Result<std::string> GetIp(const util::Context* context = nullptr);
    StatusReport GetStatus(const util::Context* context = nullptr);
    util::Result<std::vector<Peer>> GetPeers(const util::Context* context = nullptr);
    // Addresses of the peers whose OS is "android", online or not; empty on any failure.
    std::vector<std::string> GetAndroidPeers(const util::Context* context = nullptr);

  private:
    using Shared = std::shared_ptr<const StatusDocument>;
    util::Result<Shared> RunStatusJson(const util::Context* context);
    // Steps shared by GetIp and GetPeers: installed, run, backend "Running".
    util::Result<Shared> RunningStatus(const util::Context* context);

    bool Installed();

    platform::CommandRunner& runner_;
    Clock now_;
    Shared cached_;
    std::chrono::steady_clock::time_point cached_at_;
};

// The command to suggest to the user for a state on `os` ("darwin", "linux", "freebsd").
std::string GetHelpFor(std::string_view os, BackendState state);

}  // namespace tailscale
