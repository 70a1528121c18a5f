#include "tailscale/tailscale.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "json/reader.hpp"
#include "json/record_reader.hpp"

namespace tailscale {

namespace {

constexpr auto kCacheLifetime = std::chrono::seconds(5);

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string_view StatusName(Status status) {
    switch (status) {
        case Status::Connected:
            return "connected";
        case Status::NoIP:
            return "no_ip";
        case Status::Stopped:
            return "stopped";
        case Status::NotLoggedIn:
            return "not_logged_in";
        case Status::NotInstalled:
            return "not_installed";
        case Status::Unknown:
            break;
    }
    return "unknown";
}

util::Result<StatusDocument> ParseStatus(std::string_view text) {
    auto document = json::Parse(text);
    if (!document) return document.error();
    StatusDocument status;
    auto readPeer = [&](const std::string&, const json::Document& value) {
        PeerEntry& entry = status.Peer.emplace_back();
        return json::ReadRecord(value, {
                                           {"TailscaleIPs", &entry.TailscaleIPs},
                                           {"OS", &entry.OS},
                                           {"HostName", &entry.HostName},
                                           {"DNSName", &entry.DNSName},
                                           {"Online", &entry.Online},
                                       });
    };
    auto read = json::ReadRecord(*document, {
                                                {"BackendState", &status.BackendState},
                                                {"TailscaleIPs", &status.TailscaleIPs},
                                                json::Field::Map("Peer", readPeer),
                                            });
    if (!read) return read.error();
    return status;
}

std::string ipv4(const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        if (address.find(':') == std::string::npos) return address;
    }
    return "";
}

util::Result<Client::Shared> Client::runStatusJSON(const util::Context* context) {
    auto fresh = [&] { return cached_ && now_() - cached_at_ < kCacheLifetime; };
    {
        std::shared_lock lock(mutex_);
        if (fresh()) return cached_;
    }
    std::unique_lock lock(mutex_);
    if (fresh()) return cached_;
    auto output = runner_.Run("tailscale", {"status", "--json"}, {context});
    if (!output) return output.error();
    auto parsed = ParseStatus(*output);
    if (!parsed) return parsed.error().wrap("failed to parse tailscale status");
    cached_ = std::make_shared<const StatusDocument>(std::move(*parsed));
    cached_at_ = now_();
    return cached_;
}

util::Result<Client::Shared> Client::runningStatus(const util::Context* context) {
    if (!installed()) return util::Error("tailscale is not installed");
    auto status = runStatusJSON(context);
    if (!status) return status.error().wrap("tailscale is not running");
    if ((*status)->BackendState != "Running") {
        return util::errorf("tailscale service is {}", lower((*status)->BackendState));
    }
    return status;
}

bool Client::installed() {
    return runner_.Exists("tailscale");
}

util::Result<std::string> Client::GetIP(const util::Context* context) {
    auto status = runningStatus(context);
    if (!status) return status.error();
    std::string ip = ipv4((*status)->TailscaleIPs);
    if (ip.empty())
        return util::Error("no tailscale IPv4 address obtained (possibly not logged in)");
    return ip;
}

StatusReport Client::GetStatus(const util::Context* context) {
    if (!installed()) {
        return {Status::NotInstalled, "", util::Error("tailscale is not installed")};
    }
    auto status = runStatusJSON(context);
    if (!status) return {Status::Unknown, "", status.error()};
    const std::string& state = (*status)->BackendState;
    if (state == "Running") {
        std::string ip = ipv4((*status)->TailscaleIPs);
        if (ip.empty()) return {Status::NoIP, "", util::Error("tailscale has no IPv4 address")};
        return {Status::Connected, std::move(ip), util::Ok()};
    }
    if (state == "Stopped") {
        return {Status::Stopped, "", util::Error("tailscale service is stopped")};
    }
    if (state == "NeedsLogin") {
        return {Status::NotLoggedIn, "", util::Error("tailscale is not logged in")};
    }
    return {Status::Unknown, "", util::errorf("tailscale state: {}", state)};
}

util::Result<std::vector<Peer>> Client::GetPeers(const util::Context* context) {
    auto status = runningStatus(context);
    if (!status) return status.error();
    std::vector<Peer> peers;
    for (const PeerEntry& entry : (*status)->Peer) {
        std::string ip = ipv4(entry.TailscaleIPs);
        if (ip.empty()) continue;
        std::string dns = entry.DNSName;
        if (!dns.empty() && dns.back() == '.') dns.pop_back();
        peers.push_back({entry.HostName, std::move(dns), std::move(ip), entry.OS, entry.Online});
    }
    std::sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
        if (a.Online != b.Online) return a.Online;
        return a.HostName < b.HostName;
    });
    return peers;
}

std::vector<std::string> Client::GetAndroidPeers(const util::Context* context) {
    if (!installed()) return {};
    auto status = runStatusJSON(context);
    if (!status || (*status)->BackendState != "Running") return {};
    std::vector<std::string> addresses;
    for (const PeerEntry& entry : (*status)->Peer) {
        if (entry.OS != "android") continue;
        std::string ip = ipv4(entry.TailscaleIPs);
        if (!ip.empty()) addresses.push_back(std::move(ip));
    }
    return addresses;
}

Client& Default() {
    static Client client(platform::SystemRunner());
    return client;
}

util::Result<std::string> GetIP() {
    return Default().GetIP();
}
StatusReport GetStatus() {
    return Default().GetStatus();
}
util::Result<std::vector<Peer>> GetPeers() {
    return Default().GetPeers();
}
std::vector<std::string> GetAndroidPeers() {
    return Default().GetAndroidPeers();
}

std::string GetHelpFor(std::string_view os, Status status) {
    if (status != Status::NotInstalled) return "tailscale up";
    if (os == "darwin") return "brew install tailscale";
    if (os == "freebsd") return "pkg install tailscale";
    return "curl -fsSL https://tailscale.com/install.sh | sh";
}

std::string GetHelp(Status status) {
    return GetHelpFor(platform::OSName(), status);
}

}  // namespace tailscale
