#include <atomic>
#include <limits>
#include <mutex>

#include "net/client.hpp"
#include "net/url.hpp"
#include "notify/remote.hpp"

namespace notify {

namespace {

// Phones are reached directly on their tailnet address whatever the proxy variables say;
// any other host follows the environment as every other client of the tool does.
net::ProxyFunc senderProxy() {
    net::ProxyFunc environment = net::EnvironmentProxy(net::ProxyEnvironmentFromProcess());
    return [environment](const net::Url& url) -> util::Result<std::optional<net::Url>> {
        if (isTailscaleIP(url.host)) return std::optional<net::Url>();
        return environment(url);
    };
}

class HttpTransport final : public Transport {
  public:
    HttpTransport() : client_(options()) {}

    util::Result<HttpAnswer> Send(const util::Context& context, std::string_view method,
                                  const std::string& url, std::string_view body,
                                  std::string_view content_type) override {
        // A request that cannot be built is reported as such, not as one without an answer.
        if (auto parsed = net::ParseUrl(url); !parsed) return parsed.error().wrap("create request");
        net::Request request;
        request.method = std::string(method);
        request.url = url;
        request.body = std::string(body);
        if (!content_type.empty())
            request.headers.push_back({"Content-Type", std::string(content_type)});
        // The answer counts once its head is in; the body is only drained, so a body cut
        // short does not undo a delivery.
        std::optional<HttpAnswer> head;
        request.on_head = [&](const net::Response& response) {
            head = HttpAnswer{response.status, response.status_text()};
            return util::Ok();
        };
        request.on_body = [](std::string_view) { return util::Ok(); };
        request.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
        auto response = client_.Do(request, &context);
        if (head) return *head;
        if (!response) return response.error();
        return HttpAnswer{response->status, response->status_text()};
    }

  private:
    static net::ClientOptions options() {
        net::ClientOptions options;
        options.timeout = kRequestTimeout;
        options.proxy = senderProxy();
        return options;
    }

    net::Client client_;
};

}  // namespace

std::shared_ptr<Transport> newTransport() {
    return std::make_shared<HttpTransport>();
}

}  // namespace notify
