#include "net/server.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/url.hpp"
#include "util/context.hpp"
#include "util/deadline.hpp"
#include "util/threads.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// How long a closing connection waits for the peer to finish sending before it is closed, so
// that unread input does not turn into a reset that destroys the reply.
constexpr std::chrono::milliseconds kLinger{500};

// How long a reply may wait for the peer to take it before its connection may be closed to
// make room for a new one; a reply on its way is not cut short.
constexpr std::chrono::milliseconds kStalledWrite{1000};

// What a read adds to a connection's buffer at most.
constexpr std::size_t kReadSize = 64 * 1024;

// While a body is read, the buffer holds only what the parser cannot take yet: a chunk's size
// line with its extensions, or the trailer. Neither counts against the head's or the body's
// limit, so this bound is theirs; past it the request is answered 400 and closed.
constexpr std::size_t kChunkHeadLimit = 64 * 1024;

std::string HttpDate() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool StartsWithFold(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The type of a body that names none, judged from its first 512 bytes: HTML when it starts
// (after white space) with one of the usual tags, XML with "<?xml", binary when it holds a
// control byte that text never has, else plain text.
std::string SniffContentType(std::string_view body) {
    std::string_view data = body.substr(0, 512);
    const auto start = data.find_first_not_of("\t\n\x0c\r ");
    const std::string_view trimmed =
        start == std::string_view::npos ? std::string_view() : data.substr(start);
    static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                                 "<HTML",
                                                 "<HEAD",
                                                 "<SCRIPT",
                                                 "<IFRAME",
                                                 "<H1",
                                                 "<DIV",
                                                 "<FONT",
                                                 "<TABLE",
                                                 "<A",
                                                 "<STYLE",
                                                 "<TITLE",
                                                 "<B",
                                                 "<BODY",
                                                 "<BR",
                                                 "<P",
                                                 "<!--"};
    for (const auto tag : kHtml) {
        if (StartsWithFold(trimmed, tag) && trimmed.size() > tag.size() &&
            (trimmed[tag.size()] == ' ' || trimmed[tag.size()] == '>'))
            return "text/html; charset=utf-8";
    }
    if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
    for (unsigned char c : data) {
        if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f))
            return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool SafeHeaders(const Headers& headers) {
    return std::none_of(headers.begin(), headers.end(), [](const Header& h) {
        return BreaksHeaderLine(h.name) || BreaksHeaderLine(h.value);
    });
}

bool BodyAllowed(int status) {
    return !(status < 200 || status == 204 || status == 304);
}

// The reply bytes: status line, the handler's headers sorted by name, then
// Date, Content-Length, a sniffed Content-Type and ServerConnection.
std::string Serialize(const ServerResponse& response, bool head_request, bool close) {
    Headers headers = response.headers;
    for (auto& header : headers) header.name = CanonicalHeaderKey(header.name);
    std::stable_sort(headers.begin(), headers.end(),
                     [](const Header& a, const Header& b) { return a.name < b.name; });
    std::string_view text = StatusText(response.status);
    std::string out = fmt::format(
        "HTTP/1.1 {:03} {}\r\n", response.status,
        text.empty() ? fmt::format("status code {}", response.status) : std::string(text));
    for (const auto& header : headers) out += header.name + ": " + header.value + "\r\n";
    const bool allowed = BodyAllowed(response.status);
    if (!FindHeader(headers, "Date")) out += "Date: " + HttpDate() + "\r\n";
    if (allowed && !FindHeader(headers, "Content-Length"))
        out += fmt::format("Content-Length: {}\r\n", response.body.size());
    if (allowed && !response.body.empty() && !FindHeader(headers, "Content-Type"))
        out += "Content-Type: " + SniffContentType(response.body) + "\r\n";
    if (close && !FindHeader(headers, "Connection")) out += "Connection: close\r\n";
    out += "\r\n";
    if (allowed && !head_request) out += response.body;
    return out;
}

// The answer to a request that cannot be parsed: no Date, no length, and the connection closes.
std::string RawError(std::string_view status) {
    return fmt::format(
        "HTTP/1.1 {0}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{0}",
        status);
}

}  // namespace

void ServerResponse::SetHeader(std::string_view name, std::string value) {
    const std::string canonical = CanonicalHeaderKey(name);
    std::erase_if(headers,
                  [&](const Header& h) { return CanonicalHeaderKey(h.name) == canonical; });
    headers.push_back({canonical, std::move(value)});
}

void ServerResponse::Error(int code, std::string_view text) {
    status = code;
    SetHeader("Content-Type", "text/plain; charset=utf-8");
    SetHeader("X-Content-Type-Options", "nosniff");
    body = std::string(text) + "\n";
}

class ServerConnection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    ServerOptions options;
    ServerTestHooks test_hooks;
    std::map<std::string, Handler> routes;
    asio::io_context io{1};
    Tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    asio::steady_timer grace_timer{io};
    std::uint16_t port = 0;
    std::thread thread;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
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
    // Closes the connection that can best be spared to make room for a new one; false when
    // every connection is busy with a handler.
    bool Evict(bool dry_run);
    // A connection may be spared again (its handler has finished).
    void ResumeAccept();
    void Remove(const std::shared_ptr<ServerConnection>& connection);
    void StartShutdown(std::chrono::milliseconds grace, std::function<void(util::Status)> done);
    void FinishShutdown(const util::Status& status);
    util::Status RunWorker(std::function<void()> work);
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
  public:
    ServerConnection(Server::Impl& server, Tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io) {}

    void Start() { WaitForRequest(); }

    // How readily the server may close this connection to make room for a new one (lower
    // first) and since when it has waited; nullopt while a handler works on its request or
    // its reply is on its way.
    std::optional<std::pair<int, std::chrono::steady_clock::time_point>> EvictionRank(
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

    bool Writing() const { return state_ == State::kWriting; }

    // Closes the connection when it waits for a request; others finish their reply first.
    void CloseIfIdle() {
        if (state_ == State::kWaiting) Close();
    }

    void Close() {
        if (state_ == State::kClosed) return;
        state_ = State::kClosed;
        ++timer_generation_;
        timer_.cancel();
        ErrorCode ignored;
        socket_.close(ignored);
        server_.Remove(shared_from_this());
    }

  private:
    enum class State { kWaiting, kReading, kReadingBody, kHandling, kWriting, kLingering, kClosed };

    void ArmTimer(std::chrono::milliseconds limit) {
        const std::uint64_t generation = ++timer_generation_;
        timer_.cancel();
        if (limit.count() <= 0) return;
        timer_.expires_after(limit);
        timer_.async_wait([self = shared_from_this(), generation](ErrorCode ec) {
            if (ec || generation != self->timer_generation_) return;
            self->Close();  // a slow or silent peer is cut off without an answer
        });
    }

    void WaitForRequest() {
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
        if (options.read_timeout.count() > 0 &&
            (first.count() <= 0 || options.read_timeout < first))
            first = options.read_timeout;
        ArmTimer(first);
        if (buffer_.size() > 0) return ReadHeader();
        socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
            if (self->state_ != State::kWaiting) return;
            if (ec) return self->Close();
            self->ReadHeader();
        });
    }

    void ReadHeader() {
        state_ = State::kReading;
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
    }

    void OnHeader(ErrorCode ec) {
        if (state_ == State::kClosed) return;
        if (ec == http::error::body_limit) return ReplyTooLarge();
        if (ec == http::error::header_limit)
            return WriteAndClose(RawError("431 Request Header Fields Too Large"));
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

    void ReadBody() {
        if (state_ == State::kClosed) return;
        if (parser_->is_done()) return OnBody({});
        http::async_read(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnBody(ec); });
    }

    void OnBody(ErrorCode ec) {
        if (state_ == State::kClosed) return;
        if (ec == http::error::body_limit) return ReplyTooLarge();
        if (ec) return Refuse(ec);
        ArmTimer(std::chrono::milliseconds(0));
        Dispatch();
    }

    // A request the parser cannot read, in its head or in its body (a chunk size too large
    // for any integer, say), is answered; a peer that stopped sending or vanished is not.
    void Refuse(ErrorCode ec) {
        if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return WriteAndClose(RawError("400 Bad Request"));
        Close();
    }

    void ReplyTooLarge() {
        if (state_ == State::kClosed) return;
        ServerResponse response;
        response.Error(413, "Request Entity Too Large");
        keep_alive_ = false;
        Write(std::move(response));
    }

    void Dispatch() {
        state_ = State::kHandling;
        auto& message = parser_->get();
        ServerRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message)
            request.headers.push_back(
                {std::string(field.name_string()), std::string(field.value())});
        request.body = std::move(message.body());
        keep_alive_ = message.keep_alive();
        head_request_ = request.method == "HEAD";
        // Two Host lines leave it open which host was meant; a handler that checks one could
        // be passed by the other.
        if (message.count(http::field::host) > 1) return WriteAndClose(RawError("400 Bad Request"));

        std::string raw_path;
        if (request.target.starts_with("/")) {
            const auto q = request.target.find('?');
            raw_path = request.target.substr(0, q);
            if (q != std::string::npos) request.raw_query = request.target.substr(q + 1);
        } else if (auto url = ParseUrl(request.target); url && !url->host.empty()) {
            raw_path = url->path.empty() ? "/" : url->path;
            request.raw_query = url->raw_query;
        } else {
            return WriteAndClose(RawError("400 Bad Request"));
        }
        auto path = PathUnescape(raw_path);
        if (!path) return WriteAndClose(RawError("400 Bad Request"));
        request.path = std::move(*path);

        ServerResponse response;
        if (const std::string clean = CleanPath(request.path); clean != request.path) {
            // The path came in decoded: written back as it is, "%0d%0a" would end the head
            // and "/\host" would send the browser to another host.
            const std::string escaped = EscapePath(clean);
            const std::string location =
                request.raw_query.empty() ? escaped : escaped + "?" + request.raw_query;
            response.status = 301;
            response.SetHeader("Location", location);
            if (request.method == "GET" || request.method == "HEAD") {
                response.SetHeader("Content-Type", "text/html; charset=utf-8");
                response.body =
                    "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
            }
            return Write(std::move(response));
        }
        const auto route = server_.routes.find(request.path);
        const Handler* handler = route != server_.routes.end() ? &route->second : nullptr;
        const auto& unrouted = server_.test_hooks.unrouted;
        if (!handler && !unrouted) {
            response.Error(404, "404 page not found");
            return Write(std::move(response));
        }
        const util::Status started =
            server_.RunWorker([self = shared_from_this(), handler, &unrouted,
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
                asio::post(
                    io, [self = std::move(self), response = std::move(response), reply]() mutable {
                        if (reply) return self->Write(std::move(response));
                        self->Close();
                        RunHook(response.after_write);
                    });
            });
        if (!started) Close();  // no thread for the handler: the peer may try again
    }

    static void RunHook(const std::function<void()>& hook) {
        if (!hook) return;
        try {
            hook();
        } catch (...) {
        }
    }

    void Write(ServerResponse response) {
        // A peer that is gone before or during the write still ends the hook's wait: what the
        // handler did has happened whether or not the reply reaches anyone.
        if (state_ == State::kClosed) return RunHook(response.after_write);
        if (!SafeHeaders(response.headers)) {
            // Nothing of such a header may reach the peer; the hook waits for a reply that
            // is not sent, so it goes too.
            response = ServerResponse();
            response.Error(500, "Internal Server Error");
        }
        state_ = State::kWriting;
        since_ = std::chrono::steady_clock::now();
        const bool close = !keep_alive_ || server_.shutting_down;
        out_ = Serialize(response, head_request_, close);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), close,
                           hook = std::move(response.after_write)](ErrorCode ec, std::size_t) {
                              if (ec) {
                                  self->Close();
                                  return RunHook(hook);
                              }
                              RunHook(hook);
                              if (close || self->server_.shutting_down) return self->Linger();
                              self->WaitForRequest();
                          });
    }

    void WriteAndClose(std::string bytes) {
        state_ = State::kWriting;
        since_ = std::chrono::steady_clock::now();
        out_ = std::move(bytes);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](ErrorCode ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Linger();
                          });
    }

    // Half-closes and reads what the peer still sends, up to its end or kLinger.
    void Linger() {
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

    void Drain() {
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](ErrorCode ec, std::size_t) {
                                    if (self->state_ == State::kClosed) return;
                                    if (ec) return self->Close();
                                    self->Drain();
                                });
    }

    Server::Impl& server_;
    Tcp::socket socket_;
    asio::steady_timer timer_;
    std::uint64_t timer_generation_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    State state_ = State::kWaiting;
    std::chrono::steady_clock::time_point read_started_;
    std::chrono::steady_clock::time_point since_;  // start of the present wait for the peer
    bool keep_alive_ = true;
    bool head_request_ = false;
    std::string continue_;
    std::string out_;
    std::array<char, 4096> scratch_{};
};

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

void Server::Impl::StartShutdown(std::chrono::milliseconds grace,
                                 std::function<void(util::Status)> done) {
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
    for (const auto& connection : std::vector(connections.begin(), connections.end()))
        connection->CloseIfIdle();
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
    for (auto& waiter : std::exchange(shutdown_waiters, {})) {
        try {
            waiter(status);
        } catch (...) {
        }
    }
}

util::Status Server::Impl::RunWorker(std::function<void()> work) {
    return workers.Start(std::move(work));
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
        impl->port = impl->acceptor.local_endpoint().port();
        impl->Accept();
        impl->guard.emplace(impl->io.get_executor());
        impl->thread = std::thread([raw = impl.get()] {
            while (true) {
                try {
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
    if (impl_->closed) {
        if (done) done(util::Ok());
        return;
    }
    asio::post(impl_->io, [impl = impl_, grace, done = std::move(done)]() mutable {
        impl->StartShutdown(grace, std::move(done));
    });
}

util::Status Server::Shutdown(std::chrono::milliseconds grace) {
    auto promise = std::make_shared<std::promise<util::Status>>();
    auto result = promise->get_future();
    BeginShutdown(grace, [promise](util::Status status) { promise->set_value(std::move(status)); });
    return result.get();
}

void Server::Close() {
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
