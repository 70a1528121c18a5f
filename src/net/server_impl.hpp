// What the server keeps on its I/O thread: the listener, the connections and the handlers'
// threads. This file's source admits new connections within the bound and evicts the one that
// can best be spared; server.cpp starts the server and shuts it down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/server.hpp"
#include "util/error.hpp"
#include "util/threads.hpp"

namespace net {

// Server befriends it, which declares it for no lookup outside Server.
class ServerConnection;  // IWYU pragma: keep

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    using Tcp = boost::asio::ip::tcp;

    ServerOptions options;
    ServerTestHooks test_hooks;
    std::map<std::string, Handler> routes;
    boost::asio::io_context io{1};
    Tcp::acceptor acceptor{io};
    boost::asio::steady_timer accept_retry{io};
    boost::asio::steady_timer grace_timer{io};
    std::uint16_t port = 0;
    std::thread thread;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::atomic<bool> closed{false};

    // Only touched on the server's thread.
    std::set<std::shared_ptr<ServerConnection>> connections;
    bool accept_paused = false;
    // A connection accepted while every other was busy; served once one can be spared.
    std::optional<Tcp::socket> parked;
    bool shutting_down = false;
    std::optional<util::Status> shutdown_result;
    std::vector<std::function<void(util::Status)>> shutdown_waiters;

    // Handler threads, joined by Close so that none outlives the server.
    util::ThreadGroup workers;
    std::once_flag close_once;

    void Accept();
    void Admit(Tcp::socket socket);
    // Stops accepting until a connection ends or can be spared.
    void Pause();
    // Closes the connection that can best be spared to make room for a new one (with
    // `dry_run`, only says whether there is one); false when none can be spared, each being
    // in a handler or having its reply taken by its peer.
    bool Evict(bool dry_run);
    // A connection may be spared again (its handler has finished).
    void ResumeAccept();
    void Remove(const std::shared_ptr<ServerConnection>& connection);
    // In server.cpp: closes the listener and idle connections, and finishes once the others
    // have ended or `grace` has passed.
    void StartShutdown(std::chrono::milliseconds grace, std::function<void(util::Status)> done);
    void FinishShutdown(const util::Status& status);
    // Runs a handler on a thread of the group.
    util::Status RunWorker(std::function<void()> work);
};

}  // namespace net
