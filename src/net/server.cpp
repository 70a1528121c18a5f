/*
 * Builds the Server facade on a shared Impl that owns an io_context, the acceptor and the
 * connections, all run by the one thread that Start launches. BeginShutdown and Close post their
 * work to that thread. StartShutdown stops accepting, closes idle connections and arms a grace
 * timer. FinishShutdown records one result, closes whatever connections remain and calls every
 * waiter. Close then releases the work guard so that io.run can return, and joins the handler
 * workers and the thread.
 */
#include "net/server.hpp"

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "net/server_connection.hpp"
#include "net/server_impl.hpp"
#include "net/url.hpp"
#include "util/context.hpp"
#include "util/threads.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

}  // namespace

// Names are compared in canonical form, so setting "content-type" also removes "Content-Type". The
// new header goes last, under its canonical name.
void ServerResponse::SetHeader(std::string_view name, std::string value) {
    const std::string canonical = CanonicalHeaderKey(name);
    std::erase_if(headers,
                  [&](const Header& h) { return CanonicalHeaderKey(h.name) == canonical; });
    headers.push_back({canonical, std::move(value)});
}

// Only these two headers are replaced; any others the response already had stay.
void ServerResponse::Error(int code, std::string_view text) {
    status = code;
    SetHeader("Content-Type", "text/plain; charset=utf-8");
    SetHeader("X-Content-Type-Options", "nosniff");
    body = std::string(text) + "\n";
}

void Server::Impl::StartShutdown(std::chrono::milliseconds grace,
                                 std::function<void(util::Status)> done) {
    // Once a result exists, each caller gets it at once. Before that, each `done` joins the
    // waiters, but only the first call starts anything, so a later call's grace is not used.
    if (shutdown_result) {
        if (done) done(*shutdown_result);
        return;
    }
    if (done) shutdown_waiters.push_back(std::move(done));
    if (shutting_down) return;
    shutting_down = true;
    ErrorCode ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    parked.reset();
    // The connections are copied first because closing one can remove it from the set being
    // walked.
    for (const auto& connection : std::vector(connections.begin(), connections.end()))
        connection->CloseIfIdle();
    // With no connections the result is Ok at once. Otherwise the timer sets DeadlineExceeded
    // unless a result came first; FinishShutdown's cancel ends the wait with an error, which is
    // ignored.
    if (connections.empty()) return FinishShutdown(util::Ok());
    grace_timer.expires_after(grace);
    grace_timer.async_wait([self = shared_from_this()](ErrorCode ec) {
        if (ec || self->shutdown_result) return;
        self->FinishShutdown(util::DeadlineExceededError());
    });
}

void Server::Impl::FinishShutdown(const util::Status& status) {
    if (shutdown_result) return;
    shutdown_result = status;
    grace_timer.cancel();
    for (const auto& connection : std::vector(connections.begin(), connections.end()))
        connection->Close();
    // The exchange empties the list before any waiter runs, and an exception from one waiter is
    // dropped so that the rest still run.
    for (auto& waiter : std::exchange(shutdown_waiters, {})) {
        try {
            waiter(status);
        } catch (...) {
        }
    }
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    Close();
}

util::Result<std::unique_ptr<Server>> Server::Start(std::string_view ip, std::uint16_t port,
                                                    std::map<std::string, Handler> routes,
                                                    ServerOptions options,
                                                    const ServerTestHooks* test_hooks) {
    const auto address_text = [&] {
        return ip.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", ip, port)
                                                      : fmt::format("{}:{}", ip, port);
    };
    ErrorCode ec;
    // Both ParseIp and make_address must accept the text, so a host name is refused rather than
    // resolved. address_text puts IPv6 addresses in brackets: "::1" with 8080 gives "[::1]:8080".
    const auto address =
        ParseIp(ip) ? asio::ip::make_address(std::string(ip), ec) : asio::ip::address();
    if (!ParseIp(ip) || ec)
        return util::Errorf("listen tcp {}: address {}: not an IP address", address_text(), ip);
    try {
        auto impl = std::make_shared<Impl>();
        impl->options = options;
        impl->routes = std::move(routes);
        if (test_hooks) impl->test_hooks = *test_hooks;
        const Tcp::endpoint endpoint(address, port);
        const auto fail = [&](std::string_view step) {
            return util::Errorf("listen tcp {}: {}: {}", address_text(), step,
                                LowerFirst(ec.message()));
        };
        impl->acceptor.open(endpoint.protocol(), ec);
        if (ec) return fail("socket");
        impl->acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
        impl->acceptor.bind(endpoint, ec);
        if (ec) return fail("bind");
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return fail("listen");
        // With port 0 the system picks the port, so it is read back here for Port().
        impl->port = impl->acceptor.local_endpoint().port();
        impl->Accept();
        // The guard keeps io.run from returning while there is no work; Close resets it.
        impl->guard.emplace(impl->io.get_executor());
        impl->thread = std::thread([raw = impl.get()] {
            while (true) {
                try {
                    // run rethrows whatever a handler threw and stops, so the loop calls it again.
                    // It returns normally only once the guard is gone and no work remains.
                    raw->io.run();
                    return;
                } catch (...) {
                    // A handler threw: keep serving the other connections.
                }
            }
        });
        return std::unique_ptr<Server>(new Server(std::move(impl)));
    } catch (const std::exception& e) {
        return util::Errorf("listen tcp {}: {}", address_text(), e.what());
    }
}

std::uint16_t Server::Port() const {
    return impl_->port;
}

void Server::BeginShutdown(std::chrono::milliseconds grace,
                           std::function<void(util::Status)> done) {
    // After Close the loop has ended, so posted work would never run; `done` gets Ok here instead.
    if (impl_->closed) {
        if (done) done(util::Ok());
        return;
    }
    asio::post(impl_->io, [impl = impl_, grace, done = std::move(done)]() mutable {
        impl->StartShutdown(grace, std::move(done));
    });
}

util::Status Server::Shutdown(std::chrono::milliseconds grace) {
    // The promise sits in a shared_ptr because std::function needs a copyable callable. get blocks
    // until the server's thread runs the callback.
    auto promise = std::make_shared<std::promise<util::Status>>();
    auto result = promise->get_future();
    BeginShutdown(grace, [promise](util::Status status) { promise->set_value(std::move(status)); });
    return result.get();
}

void Server::Close() {
    // closed is set before posting, so later BeginShutdown calls answer at once. The posted lambda
    // holds locals by reference, which is fine because this thread waits on `closed` before they
    // go away. If a shutdown already finished, FinishShutdown changes nothing.
    std::call_once(impl_->close_once, [this] {
        auto& impl = *impl_;
        impl.closed = true;
        std::promise<void> closed;
        asio::post(impl.io, [&] {
            impl.StartShutdown(std::chrono::milliseconds(0), {});
            impl.FinishShutdown(util::Error("server closed"));
            impl.guard.reset();  // the thread ends once the aborted operations have run
            closed.set_value();
        });
        closed.get_future().wait();
        impl.workers.Join();
        if (impl.thread.joinable()) impl.thread.join();
    });
}

}  // namespace net
