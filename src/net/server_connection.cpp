#include "net/server_connection.hpp"

#include <algorithm>
#include <map>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/string_type.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>

#include "net/http.hpp"
#include "net/server_impl.hpp"
#include "net/server_reply.hpp"
#include "net/url.hpp"
#include "util/deadline.hpp"
#include "util/error.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

// How long a closing connection waits for the peer to finish sending before it is closed, so
// that unread input does not turn into a reset that destroys the reply.
constexpr std::chrono::milliseconds kLinger{500};

// What a read adds to a connection's buffer at most.
constexpr std::size_t kReadSize = 64 * 1024;

// While a body is read, the buffer holds only what the parser cannot take yet: a chunk's size
// line with its extensions, or the trailer. Neither counts against the head's or the body's
// limit, so this bound is theirs; past it the request is answered 400 and closed.
constexpr std::size_t kChunkHeadLimit = 64 * 1024;

}  // namespace

ServerConnection::ServerConnection(Server::Impl& server, Tcp::socket socket)
    : server_(server), socket_(std::move(socket)), timer_(server.io) {}

std::optional<std::pair<int, std::chrono::steady_clock::time_point>> ServerConnection::EvictionRank(
    std::chrono::steady_clock::time_point now) const {
    switch (state_) {
        case State::kWaiting:
        case State::kReading:
            return std::pair(0, since_);
        case State::kReadingBody:
            return std::pair(1, since_);
        case State::kWriting:
            if (now - since_ >= kStalledWrite) return std::pair(2, since_);
            break;
        case State::kLingering:  // answered; ends within kLinger anyway
            return std::pair(3, since_);
        case State::kHandling:
        case State::kClosed:
            break;
    }
    return std::nullopt;
}

void ServerConnection::Close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    ++timer_generation_;
    timer_.cancel();
    ErrorCode ignored;
    socket_.close(ignored);
    server_.Remove(shared_from_this());
}

void ServerConnection::ArmTimer(std::chrono::milliseconds limit) {
    const std::uint64_t generation = ++timer_generation_;
    timer_.cancel();
    if (limit.count() <= 0) return;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), generation](ErrorCode ec) {
        if (ec || generation != self->timer_generation_) return;
        self->Close();  // a slow or silent peer is cut off without an answer
    });
}

void ServerConnection::WaitForRequest() {
    state_ = State::kWaiting;
    // Room for the longest head allowed and one read more, so that the parser, not the
    // buffer, finds a head too long (431).
    buffer_.max_size(std::max(buffer_.size(), server_.options.max_header_bytes + kReadSize));
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.max_header_bytes));
    parser_->body_limit(server_.options.max_body_bytes);
    const auto& options = server_.options;
    read_started_ = since_ = std::chrono::steady_clock::now();
    server_.ResumeAccept();  // this one may be closed at once to make room
    if (state_ == State::kClosed) return;
    auto first = options.header_timeout;
    if (options.read_timeout.count() > 0 && (first.count() <= 0 || options.read_timeout < first))
        first = options.read_timeout;
    ArmTimer(first);
    if (buffer_.size() > 0) return ReadHeader();
    socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
        if (self->state_ != State::kWaiting) return;
        if (ec) return self->Close();
        self->ReadHeader();
    });
}

void ServerConnection::ReadHeader() {
    state_ = State::kReading;
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
}

void ServerConnection::OnHeader(ErrorCode ec) {
    if (state_ == State::kClosed) return;
    if (ec == http::error::body_limit) return ReplyTooLarge();
    if (ec == http::error::header_limit)
        return WriteAndClose(detail::RawError("431 Request Header Fields Too Large"));
    if (ec) return Refuse(ec);
    state_ = State::kReadingBody;
    // The whole-request limit replaces the head limit once the head is in.
    const auto& options = server_.options;
    if (options.read_timeout.count() > 0) {
        const util::Deadline whole_request(read_started_ + options.read_timeout);
        ArmTimer(std::max(whole_request.Left(), std::chrono::milliseconds(1)));
    } else {
        ArmTimer(std::chrono::milliseconds(0));
    }
    // What came with the head is parsed before the next read, so a bound below it would
    // refuse a body that is fine.
    buffer_.max_size(std::max(buffer_.size(), kChunkHeadLimit));
    const auto expect = parser_->get()[http::field::expect];
    if (!parser_->is_done() && beast::iequals(expect, "100-continue")) {
        continue_ = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(continue_),
                          [self = shared_from_this()](ErrorCode ec, std::size_t) {
                              if (ec) return self->Close();
                              self->ReadBody();
                          });
        return;
    }
    ReadBody();
}

void ServerConnection::ReadBody() {
    if (state_ == State::kClosed) return;
    if (parser_->is_done()) return OnBody({});
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnBody(ec); });
}

void ServerConnection::OnBody(ErrorCode ec) {
    if (state_ == State::kClosed) return;
    if (ec == http::error::body_limit) return ReplyTooLarge();
    if (ec) return Refuse(ec);
    ArmTimer(std::chrono::milliseconds(0));
    Dispatch();
}

void ServerConnection::Refuse(ErrorCode ec) {
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
        return WriteAndClose(detail::RawError("400 Bad Request"));
    Close();
}

void ServerConnection::ReplyTooLarge() {
    if (state_ == State::kClosed) return;
    ServerResponse response;
    response.Error(413, "Request Entity Too Large");
    keep_alive_ = false;
    Write(std::move(response));
}

void ServerConnection::Dispatch() {
    state_ = State::kHandling;
    auto& message = parser_->get();
    ServerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message)
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    request.body = std::move(message.body());
    keep_alive_ = message.keep_alive();
    head_request_ = request.method == "HEAD";
    // Two Host lines leave it open which host was meant; a handler that checks one could
    // be passed by the other.
    if (message.count(http::field::host) > 1)
        return WriteAndClose(detail::RawError("400 Bad Request"));

    std::string raw_path;
    if (request.target.starts_with("/")) {
        const auto q = request.target.find('?');
        raw_path = request.target.substr(0, q);
        if (q != std::string::npos) request.raw_query = request.target.substr(q + 1);
    } else if (auto url = ParseUrl(request.target); url && !url->host.empty()) {
        raw_path = url->path.empty() ? "/" : url->path;
        request.raw_query = url->raw_query;
    } else {
        return WriteAndClose(detail::RawError("400 Bad Request"));
    }
    auto path = PathUnescape(raw_path);
    if (!path) return WriteAndClose(detail::RawError("400 Bad Request"));
    request.path = std::move(*path);

    if (const std::string clean = CleanPath(request.path); clean != request.path) {
        // The path came in decoded: written back as it is, "%0d%0a" would end the head
        // and "/\host" would send the browser to another host.
        const std::string escaped = EscapePath(clean);
        return Write(detail::MovedPermanently(
            request.raw_query.empty() ? escaped : escaped + "?" + request.raw_query,
            request.method));
    }
    const auto route = server_.routes.find(request.path);
    const Handler* handler = route != server_.routes.end() ? &route->second : nullptr;
    const auto& unrouted = server_.test_hooks.unrouted;
    if (!handler && !unrouted) {
        ServerResponse response;
        response.Error(404, "404 page not found");
        return Write(std::move(response));
    }
    const util::Status started = server_.RunWorker([self = shared_from_this(), handler, &unrouted,
                                                    request = std::move(request)]() mutable {
        ServerResponse response;
        bool reply = true;
        try {
            if (handler) {
                (*handler)(request, response);
            } else {
                reply = unrouted(request, response);
            }
        } catch (...) {
            response = ServerResponse();
            response.Error(500, "Internal Server Error");
        }
        auto& io = self->server_.io;
        asio::post(io, [self = std::move(self), response = std::move(response), reply]() mutable {
            if (reply) return self->Write(std::move(response));
            self->Close();
            RunHook(response.after_write);
        });
    });
    if (!started) Close();  // no thread for the handler: the peer may try again
}

void ServerConnection::RunHook(const std::function<void()>& hook) {
    if (!hook) return;
    try {
        hook();
    } catch (...) {
    }
}

void ServerConnection::Write(ServerResponse response) {
    // A peer that is gone before or during the write still ends the hook's wait: what the
    // handler did has happened whether or not the reply reaches anyone.
    if (state_ == State::kClosed) return RunHook(response.after_write);
    if (!detail::SafeHeaders(response.headers)) {
        // Nothing of such a header may reach the peer; the hook waits for a reply that
        // is not sent, so it goes too.
        response = ServerResponse();
        response.Error(500, "Internal Server Error");
    }
    state_ = State::kWriting;
    since_ = std::chrono::steady_clock::now();
    const bool close = !keep_alive_ || server_.shutting_down;
    out_ = detail::SerializeReply(response, head_request_, close);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), close, hook = std::move(response.after_write)](
                          ErrorCode ec, std::size_t) {
                          if (ec) {
                              self->Close();
                              return RunHook(hook);
                          }
                          RunHook(hook);
                          if (close || self->server_.shutting_down) return self->Linger();
                          self->WaitForRequest();
                      });
}

void ServerConnection::WriteAndClose(std::string bytes) {
    state_ = State::kWriting;
    since_ = std::chrono::steady_clock::now();
    out_ = std::move(bytes);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](ErrorCode ec, std::size_t) {
                          if (ec) return self->Close();
                          self->Linger();
                      });
}

void ServerConnection::Linger() {
    if (state_ == State::kClosed) return;
    state_ = State::kLingering;
    since_ = std::chrono::steady_clock::now();
    server_.ResumeAccept();  // this one may be closed at once to make room
    if (state_ == State::kClosed) return;
    ErrorCode ignored;
    socket_.shutdown(Tcp::socket::shutdown_send, ignored);
    ArmTimer(kLinger);
    Drain();
}

void ServerConnection::Drain() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](ErrorCode ec, std::size_t) {
                                if (self->state_ == State::kClosed) return;
                                if (ec) return self->Close();
                                self->Drain();
                            });
}

}  // namespace net
