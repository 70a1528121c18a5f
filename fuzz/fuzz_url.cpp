// URL and query parsing as the HTTP layer meets it: absolute URLs, Location references, the
// form queries of the sign-in callback and the key endpoint, IP literals and host:port texts.
// The first byte picks how the rest is split; every parse must end without a crash, and what
// parses must print into a text that parses back to the same URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    const std::string_view first = text.substr(0, newline);
    const std::string_view second =
        newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    if (auto url = net::ParseUrl(first)) {
        const std::string printed = url->Str();
        auto again = net::ParseUrl(printed);
        Check(again.Ok());
        Check(again->Str() == printed);
        (void)url->Authority();
        (void)url->HostPort();
        (void)url->EffectivePort();
        // Only a URL with a host is ever sent; one written without an authority ("l:(")
        // keeps its path as written.
        const std::string target = url->RequestTarget();
        Check(!target.empty() && (url->host.empty() || target.front() == '/'));
        if (auto next = net::ResolveReference(*url, second)) (void)next->Str();
    }

    for (const auto& [key, value] : net::ParseQuery(text))
        (void)net::FirstValue({{key, value}}, key);
    (void)net::QueryUnescape(text);
    (void)net::PathUnescape(text);

    const std::string clean = net::CleanPath(first);
    Check(!clean.empty() && clean.front() == '/');
    Check(net::CleanPath(clean) == clean);

    if (auto ip = net::ParseIp(first)) (void)net::IsLoopback(*ip);
    (void)net::SplitHostPort(first);
    return 0;
}
