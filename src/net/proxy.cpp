#include "net/proxy.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace net {
namespace {

// Upper case is tried first, and an empty value counts as unset, so HTTP_PROXY="" next to a set
// http_proxy uses the lower-case one.
std::string FirstSet(const ProxyEnvironment& env, const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const auto it = env.find(name);
        if (it != env.end() && !it->second.empty()) return it->second;
    }
    return {};
}

struct Cidr {
    IpBytes ip;
    int bits;  // over the 16-byte form
};

std::optional<Cidr> ParseCidr(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto ip = ParseIp(text.substr(0, slash));
    const std::string_view bits_text = text.substr(slash + 1);
    // Three digits at most: "0032" is refused, not read as 32.
    if (!ip || bits_text.size() > 3) return std::nullopt;
    unsigned bits = 0;
    const char* const end = bits_text.data() + bits_text.size();
    if (const auto [stop, error] = std::from_chars(bits_text.data(), end, bits);
        error != std::errc() || stop != end)
        return std::nullopt;
    const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
    if (bits > (v4 ? 32 : 128)) return std::nullopt;
    return Cidr{*ip, static_cast<int>(v4 ? bits + 96 : bits)};
}

bool Contains(const Cidr& cidr, const IpBytes& ip) {
    for (int i = 0; i < 16; ++i) {
        // This is the number of prefix bits that fall in byte i, from 0 to 8. With 104 bits, bytes
        // 0 to 12 get 8 and the rest get 0. With 20 bits, byte 2 gets 4, and the cast cuts 0xff <<
        // 4 to 0xf0.
        const int bits = std::min(8, std::max(0, cidr.bits - i * 8));
        const auto mask = static_cast<std::uint8_t>(bits == 0 ? 0 : 0xff << (8 - bits));
        if ((cidr.ip[i] & mask) != (ip[i] & mask)) return false;
    }
    return true;
}

// Whether NO_PROXY exempts host:port (host already lower case).
bool Exempt(std::string_view no_proxy, const std::string& host, const std::string& port) {
    // The host is parsed once, and CIDR and address entries can only match when it is an IP
    // literal.
    const auto ip = ParseIp(host);
    while (!no_proxy.empty()) {
        const auto comma = no_proxy.find(',');
        const std::string entry =
            util::AsciiLower(util::TrimUnicodeSpace(no_proxy.substr(0, comma)));
        no_proxy =
            comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (const auto cidr = ParseCidr(entry)) {
            if (ip && Contains(*cidr, *ip)) return true;
            continue;
        }
        std::string entry_host = entry;
        std::string entry_port;
        if (auto split = SplitHostPort(entry)) {
            // An entry like ":8080" names no host and matches nothing.
            if (split->first.empty()) continue;
            entry_host = split->first;
            entry_port = split->second;
        }
        if (const auto entry_ip = ParseIp(entry_host)) {
            if (ip && *ip == *entry_ip && (entry_port.empty() || entry_port == port)) return true;
            continue;
        }
        // "*.example.com" and ".example.com" both become ".example.com", which matches only
        // subdomains. A bare "example.com" also gets the dot, but through the second test it
        // matches the host itself too.
        if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
        const bool match_host = entry_host[0] != '.';
        if (match_host) entry_host = "." + entry_host;
        const bool matches =
            host.ends_with(entry_host) ||
            (match_host && std::string_view(host) == std::string_view(entry_host).substr(1));
        if (matches && (entry_port.empty() || entry_port == port)) return true;
    }
    return false;
}

}  // namespace

// Unset variables are left out of the map. FirstSet treats them the same as empty ones.
ProxyEnvironment ProxyEnvironmentFromProcess() {
    ProxyEnvironment env;
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
        if (const char* value = std::getenv(name)) env.emplace(name, value);
    }
    return env;
}

util::Result<std::optional<Url>> ProxyFor(const Url& url, const ProxyEnvironment& env) {
    std::string proxy;
    // Any other scheme leaves proxy empty, so the connection is direct.
    if (url.scheme == "https") {
        proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy");
    } else if (url.scheme == "http") {
        proxy = FirstSet(env, "HTTP_PROXY", "http_proxy");
    }
    if (proxy.empty()) return std::optional<Url>();

    const std::string host = util::AsciiLower(url.host);
    if (host == "localhost") return std::optional<Url>();
    if (const auto ip = ParseIp(host); ip && IsLoopback(*ip)) return std::optional<Url>();
    if (Exempt(FirstSet(env, "NO_PROXY", "no_proxy"), host, std::to_string(url.EffectivePort())))
        return std::optional<Url>();

    auto parsed = ParseUrl(proxy);
    if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
        auto with_scheme = ParseUrl("http://" + proxy);
        if (with_scheme) return std::optional<Url>(std::move(*with_scheme));
        if (!parsed)
            return util::Errorf("invalid proxy address \"{}\": {}", proxy,
                                parsed.error().Message());
    }
    return std::optional<Url>(std::move(*parsed));
}

}  // namespace net
