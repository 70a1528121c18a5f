#include "net/server_impl.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "net/server_connection.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

}  // namespace

void Server::Impl::Accept() {
    if (shutting_down || !acceptor.is_open()) return;
    if (connections.size() >= options.max_connections && !Evict(/*dry_run=*/true)) return Pause();
    acceptor.async_accept([self = shared_from_this()](ErrorCode ec, Tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        // Out of descriptors before the bound: idle peers must not keep a real request out
        // here either, so one makes room as at the bound.
        if ((ec == asio::error::no_descriptors ||
             ec == boost::system::errc::too_many_files_open_in_system) &&
            self->Evict(/*dry_run=*/false))
            return self->Accept();
        if (ec) {
            // Out of descriptors with none to spare, and the like: try again shortly instead
            // of spinning.
            self->accept_retry.expires_after(std::chrono::milliseconds(50));
            self->accept_retry.async_wait([self](ErrorCode wait_ec) {
                if (!wait_ec) self->Accept();
            });
            return;
        }
        self->Admit(std::move(socket));
    });
}

void Server::Impl::Admit(Tcp::socket socket) {
    // At the bound, a connection that sends nothing (or holds its request back) makes room
    // for the new one, so that idle peers cannot keep a real request out.
    if (connections.size() >= options.max_connections && !Evict(/*dry_run=*/false)) {
        parked.emplace(std::move(socket));
        Pause();
        if (test_hooks.on_admit) test_hooks.on_admit(false);
        return;
    }
    auto connection = std::make_shared<ServerConnection>(*this, std::move(socket));
    connections.insert(connection);
    connection->Start();
    if (test_hooks.on_admit) test_hooks.on_admit(true);
    Accept();
}

void Server::Impl::Pause() {
    accept_paused = true;
    // A reply that its peer does not take makes it a candidate after a while.
    if (std::any_of(connections.begin(), connections.end(),
                    [](const auto& connection) { return connection->Writing(); })) {
        accept_retry.expires_after(kStalledWrite);
        accept_retry.async_wait([self = shared_from_this()](ErrorCode ec) {
            if (!ec) self->ResumeAccept();
        });
    }
}

void Server::Impl::ResumeAccept() {
    if (!accept_paused || shutting_down) return;
    accept_paused = false;
    if (parked) {
        Tcp::socket socket = std::move(*parked);
        parked.reset();
        return Admit(std::move(socket));
    }
    Accept();
}

bool Server::Impl::Evict(bool dry_run) {
    ServerConnection* victim = nullptr;
    std::optional<std::pair<int, std::chrono::steady_clock::time_point>> best;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& connection : connections) {
        const auto rank = connection->EvictionRank(now);
        if (rank && (!best || *rank < *best)) {
            best = rank;
            victim = connection.get();
        }
    }
    if (victim && !dry_run) victim->Close();
    return victim != nullptr;
}

void Server::Impl::Remove(const std::shared_ptr<ServerConnection>& connection) {
    connections.erase(connection);
    if (shutting_down) {
        if (connections.empty()) FinishShutdown(util::Ok());
    } else {
        ResumeAccept();
    }
}

util::Status Server::Impl::RunWorker(std::function<void()> work) {
    return workers.Start(std::move(work));
}

}  // namespace net
