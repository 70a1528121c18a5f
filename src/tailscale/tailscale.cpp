/*
 * Gets the tailnet's state by running `tailscale status --json` through the injected CommandRunner
 * and parsing its output into a StatusDocument, which RunStatusJson caches as a shared, read-only
 * snapshot. RunningStatus adds the checks that the binary exists and that the backend is
 * "Running". GetIp and GetPeers build on it and return errors. GetStatus and GetAndroidPeers read
 * the snapshot directly and never fail: GetStatus turns every outcome into a BackendState with its
 * error, and GetAndroidPeers returns an empty list. The cache is plain member state with no lock
 * around it.
 */
#include "tailscale/tailscale.hpp"

#include <algorithm>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "util/strings.hpp"

namespace tailscale {

namespace {

// Within this lifetime of the last successful parse, RunStatusJson returns the same document
// without running the command. Failed runs and failed parses are never cached.
constexpr auto kCacheLifetime = std::chrono::seconds(5);

}  // namespace

std::string_view BackendStateName(BackendState state) {
    switch (state) {
        case BackendState::kConnected:
            return "connected";
        case BackendState::kNoIp:
            return "no_ip";
        case BackendState::kStopped:
            return "stopped";
        case BackendState::kNotLoggedIn:
            return "not_logged_in";
        case BackendState::kNotInstalled:
            return "not_installed";
        case BackendState::kUnknown:
            break;
    }
    return "unknown";
}

// Each entry of the "Peer" object is appended to status.peer before its fields are read. The
// entry's map key is ignored.
util::Result<StatusDocument> ParseStatus(std::string_view text) {
    auto document = json::Parse(text);
    if (!document) return document.error();
    StatusDocument status;
    auto read_peer = [&](const std::string&, const json::Document& value) {
        PeerEntry& entry = status.peer.emplace_back();
        return json::ReadRecord(value, {
                                           {"TailscaleIPs", &entry.tailscale_ips},
                                           {"OS", &entry.os},
                                           {"HostName", &entry.host_name},
                                           {"DNSName", &entry.dns_name},
                                           {"Online", &entry.online},
                                       });
    };
    auto read = json::ReadRecord(*document, {
                                                {"BackendState", &status.backend_state},
                                                {"TailscaleIPs", &status.tailscale_ips},
                                                json::Field::Map("Peer", read_peer),
                                            });
    if (!read) return read.error();
    return status;
}

std::string Ipv4(const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        if (address.find(':') == std::string::npos) return address;
    }
    return "";
}

// The runner is held by reference, so it must outlive the client. An empty clock falls back to the
// steady clock.
Client::Client(platform::CommandRunner& runner, Clock now)
    : runner_(runner), now_(now ? std::move(now) : Clock(&std::chrono::steady_clock::now)) {}

util::Result<Client::Shared> Client::RunStatusJson(const util::Context* context) {
    // cached_ starts empty, so the first call always runs the command. cached_at_ is stamped only
    // after a successful parse.
    if (cached_ && now_() - cached_at_ < kCacheLifetime) return cached_;
    auto output = runner_.Run("tailscale", {"status", "--json"}, {context});
    if (!output) return output.error();
    auto parsed = ParseStatus(*output);
    if (!parsed) return parsed.error().Wrap("failed to parse tailscale status");
    cached_ = std::make_shared<const StatusDocument>(std::move(*parsed));
    cached_at_ = now_();
    return cached_;
}

util::Result<Client::Shared> Client::RunningStatus(const util::Context* context) {
    if (!Installed()) return util::Error("tailscale is not installed");
    auto status = RunStatusJson(context);
    if (!status) return status.error().Wrap("tailscale is not running");
    // Any state other than "Running" becomes an error carrying the lower-cased name, e.g.
    // "Stopped" gives "tailscale service is stopped".
    if ((*status)->backend_state != "Running") {
        return util::Errorf("tailscale service is {}", util::AsciiLower((*status)->backend_state));
    }
    return status;
}

bool Client::Installed() {
    return runner_.Exists("tailscale");
}

util::Result<std::string> Client::GetIp(const util::Context* context) {
    auto status = RunningStatus(context);
    if (!status) return status.error();
    std::string ip = Ipv4((*status)->tailscale_ips);
    if (ip.empty())
        return util::Error("no tailscale IPv4 address obtained (possibly not logged in)");
    return ip;
}

StatusReport Client::GetStatus(const util::Context* context) {
    if (!Installed()) {
        return {BackendState::kNotInstalled, "", util::Error("tailscale is not installed")};
    }
    auto status = RunStatusJson(context);
    if (!status) return {BackendState::kUnknown, "", status.error()};
    const std::string& state = (*status)->backend_state;
    // A running backend without an IPv4 address is reported as kNoIp, not as connected.
    if (state == "Running") {
        std::string ip = Ipv4((*status)->tailscale_ips);
        if (ip.empty())
            return {BackendState::kNoIp, "", util::Error("tailscale has no IPv4 address")};
        return {BackendState::kConnected, std::move(ip), util::Ok()};
    }
    if (state == "Stopped") {
        return {BackendState::kStopped, "", util::Error("tailscale service is stopped")};
    }
    if (state == "NeedsLogin") {
        return {BackendState::kNotLoggedIn, "", util::Error("tailscale is not logged in")};
    }
    // States not named above, such as "Starting", fall through to kUnknown with the raw state in
    // the error.
    return {BackendState::kUnknown, "", util::Errorf("tailscale state: {}", state)};
}

util::Result<std::vector<Peer>> Client::GetPeers(const util::Context* context) {
    auto status = RunningStatus(context);
    if (!status) return status.error();
    std::vector<Peer> peers;
    for (const PeerEntry& entry : (*status)->peer) {
        std::string ip = Ipv4(entry.tailscale_ips);
        // Peers that have only IPv6 addresses are left out.
        if (ip.empty()) continue;
        std::string dns = entry.dns_name;
        // The trailing dot of a fully qualified name is dropped, so "host.example.ts.net." becomes
        // "host.example.ts.net".
        if (!dns.empty() && dns.back() == '.') dns.pop_back();
        peers.push_back({entry.host_name, std::move(dns), std::move(ip), entry.os, entry.online});
    }
    // Online peers come first, then peers are ordered by host name, ascending.
    std::sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
        if (a.online != b.online) return a.online;
        return a.host_name < b.host_name;
    });
    return peers;
}

std::vector<std::string> Client::GetAndroidPeers(const util::Context* context) {
    if (!Installed()) return {};
    auto status = RunStatusJson(context);
    // A missing binary, a failed run or a backend that is not running all give an empty list
    // rather than an error.
    if (!status || (*status)->backend_state != "Running") return {};
    std::vector<std::string> addresses;
    for (const PeerEntry& entry : (*status)->peer) {
        if (entry.os != "android") continue;
        std::string ip = Ipv4(entry.tailscale_ips);
        if (!ip.empty()) addresses.push_back(std::move(ip));
    }
    return addresses;
}

std::string GetHelpFor(std::string_view os, BackendState state) {
    // Every state except kNotInstalled gets "tailscale up". `os` must match these lower-case names
    // exactly, and any other value gets the install script.
    if (state != BackendState::kNotInstalled) return "tailscale up";
    if (os == "darwin") return "brew install tailscale";
    if (os == "freebsd") return "pkg install tailscale";
    return "curl -fsSL https://tailscale.com/install.sh | sh";
}

}  // namespace tailscale
