/*
 * Checks how ProxyFor picks a proxy for a URL from an environment map handed to it. The map's
 * variables cover the scheme's proxy setting, values without a scheme, loopback hosts, NO_PROXY
 * forms (wildcards, domain suffixes, ports, address ranges) and an unreadable proxy value. Choice
 * turns each result into one string, so every case in the table is a single comparison. When both
 * spellings of NO_PROXY are set, the upper-case one wins even if it matches nothing:
 * "NO_PROXY_UPPER" hides no_proxy=example.com and the proxy is kept.
 */
#include "net/proxy.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

// The proxy chosen for a URL, "direct", or "error: ...".
std::string Choice(const std::string& url, const ProxyEnvironment& env) {
    // Choice expects a URL that parses, since the result of ParseUrl is dereferenced as it stands.
    auto proxy = ProxyFor(*ParseUrl(url), env);
    if (!proxy) return "error: " + proxy.error().Message();
    return *proxy ? (*proxy)->Str() : "direct";
}

TEST(ProxyFor, FollowsGoProxyFromEnvironment) {
    struct Case {
        const char* url;
        // Variable name to value, given to ProxyFor directly, so the cases never depend on the
        // process's real environment.
        ProxyEnvironment env;
        const char* expected;
    };
    const Case cases[] = {
        // Scheme picks the variable; upper case first, lower case as fallback.
        {"http://example.com/", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
        {"http://example.com/", {{"http_proxy", "http://lower:1"}}, "http://lower:1"},
        {"http://example.com/",
         {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
         "http://up:1"},
        {"http://example.com/",
         {{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}},
         "http://low:1"},
        {"https://example.com/", {{"HTTP_PROXY", "http://p:1"}}, "direct"},
        {"https://example.com/", {{"https_proxy", "http://s:2"}}, "http://s:2"},
        {"http://example.com/", {{"HTTPS_PROXY", "http://s:2"}}, "direct"},
        {"http://example.com/", {}, "direct"},
        // A value without a scheme is an http proxy.
        {"http://example.com/", {{"HTTP_PROXY", "proxy.corp:3128"}}, "http://proxy.corp:3128"},
        {"http://example.com/", {{"HTTP_PROXY", "10.0.0.1:3128"}}, "http://10.0.0.1:3128"},
        // Loopback never goes through a proxy.
        {"http://localhost:8080/", {{"HTTP_PROXY", "http://p:1"}}, "direct"},
        {"http://127.0.0.1:8080/", {{"HTTP_PROXY", "http://p:1"}}, "direct"},
        {"http://[::1]:8080/", {{"HTTP_PROXY", "http://p:1"}}, "direct"},
        // NO_PROXY forms.
        {"http://example.com/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "direct"},
        {"http://example.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "example.com"}},
         "direct"},
        {"http://api.example.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
         "direct"},
        {"http://api.example.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}},
         "direct"},
        {"http://example.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}},
         "http://p:1"},
        {"http://a.example.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}},
         "direct"},
        {"http://notexample.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
         "http://p:1"},
        {"http://EXAMPLE.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", " foo.org , Example.COM "}},
         "direct"},
        {"http://example.com:8080/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8080"}},
         "direct"},
        {"http://example.com/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8080"}},
         "http://p:1"},
        {"http://100.64.1.2:19721/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/8"}},
         "direct"},
        {"http://101.64.1.2:19721/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/8"}},
         "http://p:1"},
        // Prefix lengths: up to three digits, none beyond the address's bits, no sign.
        {"http://100.64.1.2/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/008"}},
         "direct"},
        {"http://100.64.1.2/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/0008"}},
         "http://p:1"},
        {"http://100.64.1.2/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/+8"}},
         "http://p:1"},
        {"http://100.64.1.2/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/-8"}},
         "http://p:1"},
        {"http://100.64.1.2/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/"}},
         "http://p:1"},
        {"http://100.64.1.2/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/33"}},
         "http://p:1"},
        {"http://100.64.1.2/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "100.0.0.0/8x"}},
         "http://p:1"},
        {"http://10.1.2.3/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3"}}, "direct"},
        {"http://10.1.2.3:81/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3:80"}},
         "http://p:1"},
        {"http://[2001:db8::1]/",
         {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "2001:db8::/32"}},
         "direct"},
        {"http://example.com/",
         {{"HTTP_PROXY", "http://p:1"},
          {"NO_PROXY", "NO_PROXY_UPPER"},
          {"no_proxy", "example.com"}},
         "http://p:1"},
        // A proxy value that cannot be read.
        {"http://example.com/",
         {{"HTTP_PROXY", "http://p\x01"}},
         "error: invalid proxy address \"http://p\x01\": parse \"http://p\x01\": net/url: invalid "
         "control character in URL"},
    };
    for (const auto& c : cases) {
        std::string env_text;
        for (const auto& [k, v] : c.env) env_text += k + "=" + v + " ";
        // Streams the URL and its variables so a failing case can be found in the table.
        EXPECT_EQ(Choice(c.url, c.env), c.expected) << c.url << " with " << env_text;
    }
}

}  // namespace
}  // namespace net
