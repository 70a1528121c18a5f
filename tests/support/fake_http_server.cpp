#include "support/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace support {

// Runs a net::Server whose unrouted hook sends requests into Handle. Handle records each request
// and picks a reply from the per-path scripts under one mutex. That mutex and its condition
// variable serve three waits: WaitForRequests waiting on the recorded count, the reply delays, and
// the destructor, which sets stopping_ to end any delay before the server is released.
FakeHttpServer::FakeHttpServer(std::string ip, std::uint16_t port) : ip_(std::move(ip)) {
    net::ServerOptions options;
    // Request bodies up to 64 MiB (64 × 1024 × 1024 bytes) are accepted.
    options.max_body_bytes = 64 * 1024 * 1024;
    net::ServerTestHooks hooks;
    // Handle's return value decides whether an answer is written or the connection is closed.
    hooks.unrouted = [this](const net::ServerRequest& request, net::ServerResponse& response) {
        return Handle(request, response);
    };
    auto started = net::Server::Start(ip_, port, {}, options, &hooks);
    // On failure server_ stays empty, so Port() returns 0 and Url builds addresses with port 0.
    if (!started) {
        ADD_FAILURE() << "fake HTTP server: " << started.error().Message();
        return;
    }
    server_ = std::move(*started);
}

FakeHttpServer::~FakeHttpServer() {
    {
        // stopping_ is set and the waiters are woken before the server is destroyed, so a Handle
        // sleeping on a delay returns at once instead of holding up the shutdown.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_.reset();
}

std::uint16_t FakeHttpServer::Port() const {
    return server_ ? server_->Port() : 0;
}

std::string FakeHttpServer::Url(std::string_view path) const {
    const bool v6 = ip_.find(':') != std::string::npos;
    return fmt::format("http://{}:{}{}", v6 ? "[" + ip_ + "]" : ip_, Port(), path);
}

void FakeHttpServer::Set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    standing_[path] = std::move(reply);
}

void FakeHttpServer::Enqueue(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(reply));
}

void FakeHttpServer::SetHandler(const std::string& path,
                                std::function<Reply(const RecordedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool FakeHttpServer::Handle(const net::ServerRequest& request, net::ServerResponse& response) {
    RecordedRequest recorded{request.method,    request.target,  request.path,
                             request.raw_query, request.headers, request.body};
    std::optional<Reply> reply;
    std::function<Reply(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before any reply is chosen, so 404s and dropped connections also
        // appear in Requests().
        requests_.push_back(recorded);
        // A queued reply is used and removed first, then a handler, then the standing reply; an
        // emptied queue falls through to the others.
        if (auto queued = queued_.find(request.path);
            queued != queued_.end() && !queued->second.empty()) {
            reply = std::move(queued->second.front());
            queued->second.pop_front();
        } else if (auto found = handlers_.find(request.path); found != handlers_.end()) {
            // The handler is copied out so that it runs after the lock is released; calling Set or
            // Requests from inside it would otherwise deadlock on the non-recursive mutex.
            handler = found->second;
        } else if (auto standing = standing_.find(request.path); standing != standing_.end()) {
            reply = standing->second;
        }
    }
    // Wakes WaitForRequests, which compares the count of recorded requests.
    changed_.notify_all();
    if (handler) reply = handler(recorded);
    if (!reply) {
        response.Error(404, "404 page not found");
        return true;
    }
    if (reply->delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // The full delay passes unless stopping_ becomes true; the lock is released while waiting,
        // so other requests proceed.
        changed_.wait_for(lock, reply->delay, [&] { return stopping_; });
    }
    response.status = reply->status;
    response.headers = reply->headers;
    response.body = reply->body;
    // False asks the server to close the connection instead of answering.
    return !reply->drop;
}

}  // namespace support
