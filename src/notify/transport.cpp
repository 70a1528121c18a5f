#include "notify/transport.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "net/client.hpp"
#include "net/http.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"

namespace notify {

namespace {

// Phones are reached directly on their tailnet address whatever the proxy variables say;
// any other host follows the environment as every other client of the tool does.
net::ProxyFunc SenderProxy() {
    net::ProxyFunc environment = net::EnvironmentProxy(net::ProxyEnvironmentFromProcess());
    return [environment](const net::Url& url) -> util::Result<std::optional<net::Url>> {
        if (IsTailscaleIp(url.host)) return std::optional<net::Url>();
        return environment(url);
    };
}

// All of a command's requests to the phones go out from one thread that waits on all their
// sockets at once (a proxied address takes the client's general path).
class HttpTransport final : public Transport {
  public:
    HttpTransport() : client_(Options()) {}

    void SendAll(const util::Context& context, const std::vector<Call>& calls,
                 const Done& done) override {
        std::vector<net::Request> requests;
        std::vector<std::size_t> indexes;  // of the calls that were sent
        // The answer counts once its head is in; the body is only drained, so a body cut
        // short does not undo a delivery.
        std::vector<std::optional<HttpAnswer>> heads(calls.size());
        requests.reserve(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& call = calls[i];
            // A request that cannot be built is reported as such, not as one without an
            // answer.
            if (auto parsed = net::ParseUrl(call.url); !parsed) {
                done(i, parsed.error().Wrap("create request"));
                continue;
            }
            net::Request& request = requests.emplace_back();
            request.method = std::string(call.method);
            request.url = call.url;
            request.body = std::string(call.body);
            if (!call.content_type.empty())
                request.headers.push_back({"Content-Type", std::string(call.content_type)});
            request.on_head = [&head = heads[i]](const net::Response& response) {
                head = HttpAnswer{response.status, response.StatusText()};
                return util::Ok();
            };
            request.on_body = [](std::string_view) { return util::Ok(); };
            request.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
            indexes.push_back(i);
        }
        client_.DoAll(requests, &context, [&](std::size_t n, util::Result<net::Response> response) {
            const std::size_t i = indexes[n];
            if (heads[i]) return done(i, *heads[i]);
            if (!response) return done(i, response.error());
            done(i, HttpAnswer{response->status, response->StatusText()});
        });
    }

  private:
    static net::ClientOptions Options() {
        net::ClientOptions options;
        options.timeout = kRequestTimeout;
        options.proxy = SenderProxy();
        return options;
    }

    net::Client client_;
};

}  // namespace

bool IsTailscaleIp(std::string_view host) {
    // An IPv4 literal in dotted-decimal form; an IPv6 one (also the mapped form) never counts.
    if (host.find(':') != std::string_view::npos || !net::ParseIp(host)) return false;
    return host.substr(0, host.find('.')) == "100";
}

std::shared_ptr<Transport> NewTransport() {
    return std::make_shared<HttpTransport>();
}

}  // namespace notify
