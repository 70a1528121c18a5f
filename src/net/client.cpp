/*
 * Front of the HTTP client. A Client keeps its options and one TLS context behind Impl. Do and
 * DoAll both go through Run to detail::RunAll, which drives the requests together and reports each
 * outcome by its index. Run notes which indices have reported, so that if RunAll throws, each
 * request not yet reported still gets one error.
 */
#include "net/client.hpp"

#include <exception>
#include <map>
#include <utility>

#include "net/errors.hpp"
#include "net/fanout.hpp"
#include "net/tls.hpp"
#include "util/utf8.hpp"
#include "version/version.hpp"

namespace net {

std::string Response::StatusText() const {
    return reason.empty() ? std::to_string(status)
                          : std::to_string(status) + " " + util::CutPeerText(reason);
}

ProxyFunc EnvironmentProxy(ProxyEnvironment env) {
    return [env = std::move(env)](const Url& url) { return ProxyFor(url, env); };
}

ProxyFunc NoProxy() {
    return [](const Url&) -> util::Result<std::optional<Url>> { return std::optional<Url>(); };
}

std::string DefaultUserAgent() {
    return version::UserAgent();
}

struct Client::Impl {
    ClientOptions options;
    detail::TlsContext tls;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    // An unset proxy choice is filled in here, so the process environment is read once, when the
    // client is made, and not at each request.
    if (!options.proxy) options.proxy = EnvironmentProxy(ProxyEnvironmentFromProcess());
    impl_->options = std::move(options);
}

Client::~Client() = default;

util::Result<Response> Client::Do(const Request& request, const util::Context* context) const {
    // Do reuses the fan-out with a one-element span. The callback stores the single outcome, and
    // the fallback error covers a run that returned without calling it.
    std::optional<util::Result<Response>> result;
    Run(std::span(&request, 1), context,
        [&](std::size_t, util::Result<Response> outcome) { result.emplace(std::move(outcome)); });
    if (!result) return util::Error("http: request ended without an outcome");
    return std::move(*result);
}

void Client::DoAll(const std::vector<Request>& requests, const util::Context* context,
                   const std::function<void(std::size_t, util::Result<Response>)>& done) const {
    Run(requests, context, done);
}

void Client::Run(std::span<const Request> requests, const util::Context* context,
                 const std::function<void(std::size_t, util::Result<Response>)>& done) const {
    // Indexed like `requests`. `report` sets an entry before it forwards the result, and only the
    // catch below reads it, to skip requests that already ended.
    std::vector<bool> ended(requests.size());
    const std::function<void(std::size_t, util::Result<Response>)> report =
        [&](std::size_t index, util::Result<Response> result) {
            ended[index] = true;
            done(index, std::move(result));
        };
    try {
        detail::RunAll(requests, context, impl_->options, impl_->tls, report);
    } catch (const std::exception& e) {
        // Nothing is thrown on purpose; should memory run out, every request still ends.
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (!ended[i])
                report(i, detail::RequestError(requests[i].method, requests[i].url, e.what()));
        }
    }
}

}  // namespace net
