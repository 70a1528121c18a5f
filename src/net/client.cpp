#include "net/client.hpp"

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "build_info.hpp"
#include "util/threads.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr std::size_t kHeaderLimit = 1024 * 1024;
constexpr std::size_t kBodyReadSize = 64 * 1024;

// Go's url.Error operation: "POST" -> "Post".
std::string OpName(std::string_view method) {
    if (method.empty()) return "Get";
    return std::string(1, method[0]) + AsciiLower(method.substr(1));
}

std::string Base64(std::string_view data) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    if (i < data.size()) {
        unsigned n = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// "Basic ..." from the user information of a proxy URL, or empty.
std::string ProxyAuthorization(const Url& proxy) {
    if (proxy.userinfo.empty()) return {};
    const auto colon = proxy.userinfo.find(':');
    auto user = PathUnescape(proxy.userinfo.substr(0, colon));
    auto password =
        PathUnescape(colon == std::string::npos ? std::string() : proxy.userinfo.substr(colon + 1));
    if (!user || !password) return {};
    return "Basic " + Base64(*user + ":" + *password);
}

std::string EndpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
           std::to_string(endpoint.port());
}

std::string VerifyFailure(long result, const std::string& host) {
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "x509: certificate is not valid for " + host;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            return "x509: certificate signed by unknown authority";
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "x509: certificate has expired or is not yet valid";
        default:
            return std::string("x509: ") + X509_verify_cert_error_string(result);
    }
}

enum class Stop { none, timeout, cancel };

// getaddrinfo cannot be interrupted, so a name lookup runs on a thread of its own that a
// request can stop waiting for at its deadline or on cancellation. Such a thread runs on
// after its request has ended; this group joins it, once it has ended, when a later lookup
// starts, and at the latest when the process exits (its static destructor), so that no
// lookup thread outlives the program's own end.
util::ThreadGroup& LookupThreads() {
    static util::ThreadGroup threads;
    return threads;
}

// Parses a response into a Response: the reason phrase exactly as received (Beast's own
// message type would put the standard phrase in place of an empty one) and the body handed
// piece by piece to `deliver`.
class ResponseParser : public http::basic_parser<false> {
  public:
    explicit ResponseParser(Response& response) : response_(response) {
        response_.headers.clear();
        header_limit(kHeaderLimit);
        body_limit(std::numeric_limits<std::uint64_t>::max());  // capped in deliver
    }

    std::function<std::size_t(std::string_view, ErrorCode&)> deliver;

  private:
    void on_request_impl(http::verb, beast::string_view, beast::string_view, int,
                         ErrorCode&) override {}
    void on_response_impl(int code, beast::string_view reason, int, ErrorCode&) override {
        response_.status = code;
        response_.reason = std::string(reason);
    }
    void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                       ErrorCode&) override {
        response_.headers.push_back({std::string(name), std::string(value)});
    }
    void on_header_impl(ErrorCode&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}
    std::size_t on_body_impl(beast::string_view body, ErrorCode& ec) override {
        return deliver ? deliver(std::string_view(body.data(), body.size()), ec) : body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, ErrorCode&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, ErrorCode& ec) override {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(ErrorCode&) override {}

    Response& response_;
};

// Shared with the cancellation callback, which may run on any thread, also after the request
// has ended: it reaches the exchange only while `io` or `fd` is set.
struct CancelHook {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    asio::io_context* io = nullptr;
    int fd = -1;
};

struct Completion {
    ErrorCode* result;
    bool* done;
    template <typename... Rest>
    void operator()(ErrorCode ec, Rest&&...) {
        *result = ec;
        *done = true;
    }
};

ErrorCode LastError() {
    return ErrorCode(errno, boost::system::system_category());
}

// The connection of a TLS hop. Its I/O context is made only for https: setting one up costs
// a request several system calls (epoll, eventfd, timerfd), which the plain http requests to
// the phones, one thread each, should not pay.
struct AsioLink {
    asio::io_context io{1};
    tcp::socket socket{io};
    std::optional<ssl::stream<tcp::socket&>> tls;
};

// One request with its redirects: the connection of the current hop and the deadline. A plain
// http hop runs on a non-blocking socket waited on with poll until the deadline; a
// cancellation shuts the socket down, which wakes the wait. A TLS hop runs its asynchronous
// operations one at a time on the calling thread, so that the deadline and a cancellation can
// close the socket under any of them.
class Exchange {
  public:
    Exchange(std::optional<Clock::time_point> deadline, const util::Context* context)
        : deadline_(deadline), hook_(std::make_shared<CancelHook>()) {
        if (context) {
            subscription_ = context->on_cancel([hook = hook_, this] {
                std::lock_guard lock(hook->mutex);
                hook->cancelled = true;
                hook->changed.notify_all();
                if (hook->fd >= 0) ::shutdown(hook->fd, SHUT_RDWR);
                if (hook->io) asio::post(*hook->io, [this] { Abort(Stop::cancel); });
            });
        }
    }

    ~Exchange() {
        subscription_ = {};
        ClosePlain();
        std::lock_guard lock(hook_->mutex);
        hook_->io = nullptr;
    }

    Stop stop() const { return stop_; }

    void Abort(Stop why) {
        if (stop_ == Stop::none) stop_ = why;
        ErrorCode ignored;
        asio_->socket.close(ignored);
    }

    // A fresh connection for the next hop, over TLS or not.
    void Reset(bool secure) {
        ClosePlain();
        if (asio_) {
            asio_->tls.reset();
            ErrorCode ignored;
            asio_->socket.close(ignored);
        }
        parser_.reset();
        buffer_.clear();
        if (secure && !asio_) {
            asio_ = std::make_unique<AsioLink>();
            std::lock_guard lock(hook_->mutex);
            hook_->io = &asio_->io;
        }
        secure_ = secure;
    }

    // The TLS hop's connection; only for https.
    AsioLink& link() { return *asio_; }

    ErrorCode Connect(const tcp::endpoint& endpoint) {
        if (secure_) {
            ErrorCode ignored;
            asio_->socket.close(ignored);
            return Run([&](Completion done) { asio_->socket.async_connect(endpoint, done); });
        }
        ClosePlain();
        if (Stopped()) return asio::error::operation_aborted;
        const int fd =
            ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return LastError();
        {
            std::lock_guard lock(hook_->mutex);
            hook_->fd = fd_ = fd;
        }
        if (::connect(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0)
            return {};
        if (errno != EINPROGRESS && errno != EINTR) return Failed(LastError());
        if (const ErrorCode ec = Wait(POLLOUT)) return ec;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) return Failed(ErrorCode(error, boost::system::system_category()));
        return {};
    }

    ErrorCode Write(std::string_view data) {
        if (secure_) {
            return Run([&](Completion done) {
                asio::async_write(*asio_->tls, asio::buffer(data.data(), data.size()), done);
            });
        }
        if (Stopped()) return asio::error::operation_aborted;
        while (!data.empty()) {
            const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent >= 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const ErrorCode ec = Wait(POLLOUT)) return ec;
            } else if (errno != EINTR) {
                return Failed(LastError());
            }
        }
        return {};
    }

    ErrorCode ReadHeader(ResponseParser& parser) {
        if (secure_)
            return Run([&](Completion done) {
                http::async_read_header(*asio_->tls, buffer_, parser, done);
            });
        ErrorCode ec;
        PlainStream stream{*this};
        http::read_header(stream, buffer_, parser, ec);
        return ec;
    }

    ErrorCode ReadMessage(ResponseParser& parser) {
        if (secure_)
            return Run(
                [&](Completion done) { http::async_read(*asio_->tls, buffer_, parser, done); });
        ErrorCode ec;
        PlainStream stream{*this};
        http::read(stream, buffer_, parser, ec);
        return ec;
    }

    // Runs one asynchronous operation of the TLS hop to its end; operation_aborted once the
    // deadline has passed or the context was cancelled.
    template <typename Start>
    ErrorCode Run(Start&& start) {
        if (Stopped()) return asio::error::operation_aborted;
        ErrorCode result;
        bool done = false;
        start(Completion{&result, &done});
        asio::io_context& io = asio_->io;
        io.restart();
        while (!done) {
            const std::size_t ran =
                deadline_ && stop_ == Stop::none ? io.run_one_until(*deadline_) : io.run_one();
            if (done) break;
            if (ran == 0) {
                if (stop_ != Stop::none) break;  // nothing left to run
                Abort(Stop::timeout);
            }
        }
        if (stop_ != Stop::none) return asio::error::operation_aborted;
        return result;
    }

    // Resolves a host name on a thread of its own, so that the deadline and a cancellation
    // also cut a slow lookup short (the thread then finishes on its own).
    util::Result<std::vector<tcp::endpoint>> Lookup(const std::string& host, std::uint16_t port) {
        struct State {
            bool done = false;
            int rc = 0;
            std::vector<tcp::endpoint> endpoints;
        };
        auto state = std::make_shared<State>();
        LookupThreads().Start([hook = hook_, state, host, port] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_family = AF_UNSPEC;
            addrinfo* list = nullptr;
            const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
            std::vector<tcp::endpoint> endpoints;
            for (addrinfo* it = list; rc == 0 && it; it = it->ai_next) {
                if (it->ai_family != AF_INET && it->ai_family != AF_INET6) continue;
                tcp::endpoint endpoint;
                std::memcpy(endpoint.data(), it->ai_addr, it->ai_addrlen);
                endpoints.push_back(endpoint);
            }
            if (list) freeaddrinfo(list);
            std::lock_guard lock(hook->mutex);
            state->rc = rc;
            state->endpoints = std::move(endpoints);
            state->done = true;
            hook->changed.notify_all();
        });

        std::unique_lock lock(hook_->mutex);
        const auto ready = [&] { return state->done || hook_->cancelled; };
        if (deadline_) {
            hook_->changed.wait_until(lock, *deadline_, ready);
        } else {
            hook_->changed.wait(lock, ready);
        }
        if (!state->done) {
            stop_ = hook_->cancelled ? Stop::cancel : Stop::timeout;
            return util::Error("");
        }
        if (state->rc != 0 || state->endpoints.empty()) {
            const std::string cause =
                state->rc == EAI_NONAME || state->rc == EAI_NODATA || state->endpoints.empty()
                    ? "no such host"
                    : LowerFirst(gai_strerror(state->rc));
            return util::errorf("dial tcp: lookup {}: {}", host, cause);
        }
        return std::move(state->endpoints);
    }

    bool Stopped() {
        if (stop_ != Stop::none) return true;
        {
            std::lock_guard lock(hook_->mutex);
            if (hook_->cancelled) stop_ = Stop::cancel;
        }
        if (stop_ == Stop::none && deadline_ && Clock::now() >= *deadline_) stop_ = Stop::timeout;
        return stop_ != Stop::none;
    }

    beast::flat_buffer buffer_;
    std::optional<ResponseParser> parser_;

  private:
    // The plain socket as a synchronous stream for Beast's parsers.
    struct PlainStream {
        Exchange& ex;
        template <typename Buffers>
        std::size_t read_some(const Buffers& buffers, ErrorCode& ec) {
            const asio::mutable_buffer first = *asio::buffer_sequence_begin(buffers);
            return ex.Receive(first, ec);
        }
        template <typename Buffers>
        std::size_t read_some(const Buffers& buffers) {
            ErrorCode ec;
            const std::size_t n = read_some(buffers, ec);
            if (ec) throw boost::system::system_error(ec);
            return n;
        }
    };

    std::size_t Receive(asio::mutable_buffer into, ErrorCode& ec) {
        ec = {};
        if (Stopped()) {
            ec = asio::error::operation_aborted;
            return 0;
        }
        if (into.size() == 0) return 0;
        while (true) {
            const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got == 0) {
                ec = Failed(asio::error::eof);
                return 0;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if ((ec = Wait(POLLIN))) return 0;
            } else if (errno != EINTR) {
                ec = Failed(LastError());
                return 0;
            }
        }
    }

    // Waits until the plain socket is ready for `events`; operation_aborted once the deadline
    // has passed or the context was cancelled.
    ErrorCode Wait(short events) {
        while (!Stopped()) {
            int timeout_ms = -1;
            if (deadline_) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
                timeout_ms = static_cast<int>(
                    std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
            }
            pollfd entry{fd_, events, 0};
            const int ready = ::poll(&entry, 1, timeout_ms);
            if (ready > 0) return {};  // ready, or an error that the next call reports
            if (ready < 0 && errno != EINTR) return LastError();
        }
        return asio::error::operation_aborted;
    }

    // A socket error, or operation_aborted when it came from the deadline or a cancellation
    // (which shuts the socket down).
    ErrorCode Failed(ErrorCode ec) { return Stopped() ? asio::error::operation_aborted : ec; }

    void ClosePlain() {
        if (fd_ < 0) return;
        {
            std::lock_guard lock(hook_->mutex);
            hook_->fd = -1;
        }
        ::close(fd_);
        fd_ = -1;
    }

    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<CancelHook> hook_;
    util::Context::Subscription subscription_;
    Stop stop_ = Stop::none;
    std::unique_ptr<AsioLink> asio_;
    int fd_ = -1;
    bool secure_ = false;
};

// A failure inside the client (its text becomes the cause of `Method "URL": cause`), or an
// error of a caller's callback, which is passed on unchanged.
struct Failure {
    std::string cause;
    std::optional<util::Error> caller;
};

std::string StopCause(Stop stop, bool reading_body) {
    if (stop == Stop::cancel) return "context canceled";
    return reading_body
               ? "context deadline exceeded (Client.Timeout or context cancellation while reading "
                 "body)"
               : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
}

std::string ReadCause(const ErrorCode& ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof) return "EOF";
    if (ec == http::error::partial_message || ec == ssl::error::stream_truncated)
        return "unexpected EOF";
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
        return "malformed HTTP response: " + ec.message();
    return "read: " + LowerFirst(ec.message());
}

// A header name in double quotes with its control characters, quotes and backslashes
// escaped, so that an error names it on one line.
std::string QuoteName(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A header with a line break or NUL in it would let its text add headers, or a request of
// its own, to what is sent; such a request is refused before anything goes out, as Go does.
// The value stays out of the error: it may be a credential.
std::optional<std::string> InvalidHeader(const Headers& headers) {
    const auto bad = [](std::string_view text) {
        return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    for (const auto& header : headers) {
        if (bad(header.name))
            return "net/http: invalid header field name " + QuoteName(header.name);
        if (bad(header.value))
            return "net/http: invalid header field value for " + QuoteName(header.name);
    }
    return std::nullopt;
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The body of a final answer as it arrives: into Response::body or the request's on_body, up
// to the cap.
struct BodySink {
    BodySink(const Request& request, Response& response, const ClientOptions& options)
        : request(request),
          response(response),
          limit(request.max_body_bytes.value_or(options.max_body_bytes)) {}

    const Request& request;
    Response& response;
    std::uint64_t limit;
    std::uint64_t total = 0;
    bool over_limit = false;
    std::optional<util::Error> caller_error;

    Failure TooLarge() const {
        return Failure{fmt::format("response body too large (limit {} bytes)", limit), {}};
    }

    // Once the head is in: the declared length against the cap, then the caller's on_head.
    std::optional<Failure> Start() {
        if (!request.truncate_at_limit && response.content_length &&
            *response.content_length > limit)
            return TooLarge();
        if (request.on_head) {
            if (auto status = request.on_head(response); !status)
                return Failure{{}, status.error()};
        }
        return std::nullopt;
    }

    std::size_t operator()(std::string_view piece, ErrorCode& ec) {
        std::size_t take = piece.size();
        if (total + take > limit) {
            take = static_cast<std::size_t>(limit - total);
            over_limit = true;
        }
        if (take > 0) {
            if (request.on_body) {
                if (auto status = request.on_body(piece.substr(0, take)); !status) {
                    caller_error = status.error();
                    ec = asio::error::operation_aborted;
                    return 0;
                }
            } else {
                response.body.append(piece.substr(0, take));
            }
            total += take;
        }
        if (over_limit) ec = asio::error::message_size;
        return take;
    }

    // What the end of reading the body (`ec`, or the request stopped) means.
    std::optional<Failure> Finish(ErrorCode ec, Stop stop, ResponseParser& parser) {
        if (caller_error) return Failure{{}, caller_error};
        if (over_limit) {
            if (!request.truncate_at_limit) return TooLarge();
            response.truncated = true;
            return std::nullopt;
        }
        if (stop != Stop::none) return Failure{StopCause(stop, true), {}};
        if (ec == ssl::error::stream_truncated && parser.need_eof()) {
            // A peer that ends a close-delimited body without a TLS close_notify.
            ErrorCode ignored;
            parser.put_eof(ignored);
            ec = {};
        }
        if (ec) return Failure{ReadCause(ec), {}};
        return std::nullopt;
    }
};

// An answer that the client follows instead of returning.
bool IsFollowedRedirect(const Response& response) {
    return IsRedirect(response.status) && FindHeader(response.headers, "Location").has_value();
}

// What changes from one hop of a request to the next as redirects are followed.
struct Hop {
    Url url;
    std::string method;
    std::string body;
    Headers headers;
    std::string first_host;
    int redirects = 0;
};

Hop StartHop(const Request& request, Url url) {
    Hop hop;
    hop.first_host = AsciiLower(url.host);
    hop.url = std::move(url);
    hop.method = request.method.empty() ? "GET" : request.method;
    hop.body = request.body;
    hop.headers = request.headers;
    return hop;
}

// The request's head and body as sent. Plain http through a proxy asks it for the absolute
// URL; https tunnels instead.
std::string Wire(const Hop& hop, const std::optional<Url>& proxy_url,
                 const ClientOptions& options) {
    const Url& url = hop.url;
    const bool via_proxy = proxy_url && url.scheme == "http";
    std::string wire = fmt::format(
        "{} {} HTTP/1.1\r\nHost: {}\r\n", hop.method,
        via_proxy ? "http://" + url.authority() + url.request_target() : url.request_target(),
        url.authority());
    if (!FindHeader(hop.headers, "User-Agent"))
        wire += "User-Agent: " + options.user_agent + "\r\n";
    if (!hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH")
        wire += fmt::format("Content-Length: {}\r\n", hop.body.size());
    if (via_proxy) {
        if (const auto auth = ProxyAuthorization(*proxy_url); !auth.empty())
            wire += "Proxy-Authorization: " + auth + "\r\n";
    }
    for (const auto& header : hop.headers) wire += header.name + ": " + header.value + "\r\n";
    wire += "\r\n";
    wire += hop.body;
    return wire;
}

tcp::endpoint EndpointOf(const IpBytes& ip, std::uint16_t port) {
    asio::ip::address_v6::bytes_type bytes;
    std::copy(ip.begin(), ip.end(), bytes.begin());
    const asio::ip::address_v6 v6(bytes);
    const asio::ip::address address =
        v6.is_v4_mapped() ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, v6))
                          : asio::ip::address(v6);
    return tcp::endpoint(address, port);
}

}  // namespace

std::string Response::status_text() const {
    return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

ProxyFunc EnvironmentProxy(ProxyEnvironment env) {
    return [env = std::move(env)](const Url& url) { return ProxyFor(url, env); };
}

ProxyFunc NoProxy() {
    return [](const Url&) -> util::Result<std::optional<Url>> { return std::optional<Url>(); };
}

std::string DefaultUserAgent() {
    return "vopsel/" VOPSEL_VERSION;
}

struct Client::Impl {
    ClientOptions options;
    std::mutex tls_mutex;
    std::unique_ptr<ssl::context> tls;

    // Loading the trust store costs tens of milliseconds, so only the first https request
    // pays for it.
    util::Result<ssl::context*> TlsContext() {
        std::lock_guard lock(tls_mutex);
        if (!tls) {
            auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
            SSL_CTX* native = context->native_handle();
            SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
            if (SSL_CTX_set_default_verify_paths(native) != 1)
                return util::Error("tls: cannot load the system trust store");
            tls = std::move(context);
        }
        return tls.get();
    }

    // Connects to the host or its proxy; `proxy` tells which proxy was chosen.
    std::optional<Failure> Connect(Exchange& ex, const Url& url, const ProxyFunc& proxy_func,
                                   std::optional<Url>& proxy);
    std::optional<Failure> ReadHead(Exchange& ex, bool head_request, Response& response);
    std::optional<Failure> ReadBody(Exchange& ex, const Request& request, Response& response);
    // One request from `hop` on, on the calling thread.
    util::Result<Response> Run(const Request& request, const util::Context* context, Hop hop,
                               std::optional<Clock::time_point> deadline);
    // Points `hop` at the redirect's target.
    std::optional<Failure> Follow(Hop& hop, const Response& response, const Request& request) const;
    void RunAll(const std::vector<Request>& requests, const util::Context* context,
                const std::function<void(std::size_t, util::Result<Response>)>& done);
};

std::optional<Failure> Client::Impl::Connect(Exchange& ex, const Url& url,
                                             const ProxyFunc& proxy_func,
                                             std::optional<Url>& proxy) {
    auto choice = proxy_func(url);
    if (!choice) return Failure{choice.error().message(), {}};
    proxy = std::move(*choice);
    if (proxy && proxy->scheme != "http")
        return Failure{fmt::format("proxy scheme \"{}\" is not supported", proxy->scheme), {}};
    const Url& dial = proxy ? *proxy : url;
    const std::string prefix = proxy ? "proxyconnect tcp: " : "";

    std::vector<tcp::endpoint> endpoints;
    if (const auto ip = ParseIp(dial.host)) {
        endpoints.push_back(EndpointOf(*ip, dial.effective_port()));
    } else {
        auto found = ex.Lookup(dial.host, dial.effective_port());
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (!found) return Failure{prefix + found.error().message(), {}};
        endpoints = std::move(*found);
    }

    ErrorCode ec;
    for (const auto& endpoint : endpoints) {
        ec = ex.Connect(endpoint);
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (!ec) break;
        if (&endpoint == &endpoints.back())
            return Failure{fmt::format("{}dial tcp {}: connect: {}", prefix, EndpointText(endpoint),
                                       LowerFirst(ec.message())),
                           {}};
    }

    if (url.scheme != "https") return std::nullopt;

    if (proxy) {
        std::string connect =
            fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nUser-Agent: {1}\r\n", url.host_port(),
                        options.user_agent);
        if (const auto auth = ProxyAuthorization(*proxy); !auth.empty())
            connect += "Proxy-Authorization: " + auth + "\r\n";
        connect += "\r\n";
        ec = ex.Run([&](Completion done) {
            asio::async_write(ex.link().socket, asio::buffer(connect), done);
        });
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (ec) return Failure{prefix + "write: " + LowerFirst(ec.message()), {}};
        http::response_parser<http::empty_body> parser;
        parser.skip(true);  // a successful CONNECT answer has no body
        ec = ex.Run([&](Completion done) {
            http::async_read_header(ex.link().socket, ex.buffer_, parser, done);
        });
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (ec) return Failure{prefix + ReadCause(ec), {}};
        if (parser.get().result_int() != 200) {
            const std::string reason(parser.get().reason());
            return Failure{reason.empty() ? "unknown status code" : reason, {}};
        }
    }

    auto context = TlsContext();
    if (!context) return Failure{context.error().message(), {}};
    auto& tls = ex.link().tls.emplace(ex.link().socket, **context);
    SSL* ssl_handle = tls.native_handle();
    if (ParseIp(url.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), url.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_handle, url.host.c_str());
        SSL_set1_host(ssl_handle, url.host.c_str());
    }
    tls.set_verify_mode(ssl::verify_peer);
    ec = ex.Run([&](Completion done) { tls.async_handshake(ssl::stream_base::client, done); });
    if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
    if (ec) {
        const long verify = SSL_get_verify_result(ssl_handle);
        if (verify != X509_V_OK)
            return Failure{"tls: failed to verify certificate: " + VerifyFailure(verify, url.host),
                           {}};
        return Failure{"tls: " + LowerFirst(ec.message()), {}};
    }
    return std::nullopt;
}

std::optional<Failure> Client::Impl::ReadHead(Exchange& ex, bool head_request, Response& response) {
    while (true) {
        auto& parser = ex.parser_.emplace(response);
        if (head_request) parser.skip(true);
        const ErrorCode ec = ex.ReadHeader(parser);
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (ec) return Failure{ReadCause(ec), {}};
        if (response.status >= 100 && response.status < 200 && response.status != 101)
            continue;  // an interim answer
        if (const auto length = parser.content_length()) response.content_length = *length;
        return std::nullopt;
    }
}

std::optional<Failure> Client::Impl::ReadBody(Exchange& ex, const Request& request,
                                              Response& response) {
    BodySink sink(request, response, options);
    if (auto failure = sink.Start()) return failure;
    auto& parser = *ex.parser_;
    if (parser.is_done()) return std::nullopt;
    parser.deliver = std::ref(sink);
    // Beast reads at most the buffer's free capacity, and at least 512 bytes: without room
    // made here a large body would arrive in 512-byte reads.
    ex.buffer_.reserve(kBodyReadSize);
    const ErrorCode ec = ex.ReadMessage(parser);
    return sink.Finish(ec, ex.stop(), parser);
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    if (!options.proxy) options.proxy = EnvironmentProxy(ProxyEnvironmentFromProcess());
    impl_->options = std::move(options);
}

Client::~Client() = default;

util::Result<Response> Client::Do(const Request& request, const util::Context* context) const {
    auto parsed = ParseUrl(request.url);
    if (!parsed) return parsed.error();
    std::optional<Clock::time_point> deadline;
    if (impl_->options.timeout.count() > 0) deadline = Clock::now() + impl_->options.timeout;
    return impl_->Run(request, context, StartHop(request, std::move(*parsed)), deadline);
}

util::Result<Response> Client::Impl::Run(const Request& request, const util::Context* context,
                                         Hop hop, std::optional<Clock::time_point> deadline) {
    const std::string op = OpName(request.method);
    Url& url = hop.url;
    const auto fail = [&](const Url& at, const Failure& failure) -> util::Error {
        if (failure.caller) return *failure.caller;
        return util::errorf("{} \"{}\": {}", op, at.str(), failure.cause);
    };
    if (auto invalid = InvalidHeader(request.headers)) return fail(url, {*invalid, {}});
    try {
        Exchange ex(deadline, context);
        const ProxyFunc& proxy = request.proxy ? request.proxy : options.proxy;
        while (true) {
            if (url.scheme != "http" && url.scheme != "https")
                return fail(url,
                            {fmt::format("unsupported protocol scheme \"{}\"", url.scheme), {}});
            if (url.host.empty()) return fail(url, {"http: no Host in request URL", {}});

            ex.Reset(url.scheme == "https");
            std::optional<Url> proxy_url;
            if (auto failure = Connect(ex, url, proxy, proxy_url)) return fail(url, *failure);
            const ErrorCode ec = ex.Write(Wire(hop, proxy_url, options));
            if (ex.stop() != Stop::none) return fail(url, {StopCause(ex.stop(), false), {}});
            if (ec) return fail(url, {"write: " + LowerFirst(ec.message()), {}});

            Response response;
            response.url = url.str();
            if (auto failure = ReadHead(ex, hop.method == "HEAD", response))
                return fail(url, *failure);
            if (IsFollowedRedirect(response)) {
                if (auto failure = Follow(hop, response, request)) return fail(url, *failure);
                continue;
            }
            if (auto failure = ReadBody(ex, request, response)) return fail(url, *failure);
            return response;
        }
    } catch (const std::exception& e) {
        return util::errorf("{} \"{}\": {}", op, url.str(), e.what());
    }
}

std::optional<Failure> Client::Impl::Follow(Hop& hop, const Response& response,
                                            const Request& request) const {
    const auto location = FindHeader(response.headers, "Location");
    if (hop.redirects >= options.max_redirects)
        return Failure{fmt::format("stopped after {} redirects", options.max_redirects), {}};
    auto next = ResolveReference(hop.url, *location);
    if (!next)
        return Failure{fmt::format("failed to parse Location header \"{}\": {}", *location,
                                   next.error().message()),
                       {}};
    if (request.check_redirect) {
        if (auto allowed = request.check_redirect(*next); !allowed)
            return Failure{{}, allowed.error()};
    }
    if (response.status != 307 && response.status != 308) {
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        hop.body.clear();
    }
    if (AsciiLower(next->host) != hop.first_host) {
        std::erase_if(hop.headers, [](const Header& h) {
            const std::string name = AsciiLower(h.name);
            return name == "authorization" || name == "cookie" || name == "www-authenticate" ||
                   name == "cookie2";
        });
    }
    hop.url = std::move(*next);
    ++hop.redirects;
    return std::nullopt;
}

namespace {

// Wakes the fan-out's poll when the context is cancelled. The callback may run on any thread,
// also while the fan-out is closing down: it reaches the descriptor only while `fd` is set.
struct Wakeup {
    std::mutex mutex;
    int fd = -1;
    std::atomic<bool> cancelled{false};
};

// One request of the fan-out: a plain http exchange on a non-blocking socket of its own.
struct Flight {
    enum class Phase { connecting, writing, head, body, ended };

    Flight(std::size_t index, const Request& request, Hop hop, tcp::endpoint endpoint,
           const ClientOptions& options)
        : index(index),
          request(request),
          hop(std::move(hop)),
          endpoint(endpoint),
          wire(Wire(this->hop, std::nullopt, options)),
          sink(request, response, options) {}

    std::size_t index;
    const Request& request;
    Hop hop;
    tcp::endpoint endpoint;
    std::string wire;
    std::size_t written = 0;
    int fd = -1;
    Phase phase = Phase::connecting;
    Response response;
    std::optional<ResponseParser> parser;
    std::string input;  // received, not yet parsed
    BodySink sink;
};

}  // namespace

void Client::DoAll(const std::vector<Request>& requests, const util::Context* context,
                   const std::function<void(std::size_t, util::Result<Response>)>& done) const {
    impl_->RunAll(requests, context, done);
}

void Client::Impl::RunAll(const std::vector<Request>& requests, const util::Context* context,
                          const std::function<void(std::size_t, util::Result<Response>)>& done) {
    std::optional<Clock::time_point> deadline;
    if (options.timeout.count() > 0) deadline = Clock::now() + options.timeout;

    std::mutex done_mutex;
    const auto report = [&](std::size_t index, util::Result<Response> result) {
        std::lock_guard lock(done_mutex);
        done(index, std::move(result));
    };
    // Requests that the fan-out does not serve (https, a proxy, a host name, a redirect) take
    // the path of Do on a thread each; when the system refuses a thread, the calling thread
    // serves it at the end.
    std::vector<std::thread> general;
    std::vector<std::pair<std::size_t, Hop>> inline_hops;
    const auto hand_over = [&](std::size_t index, Hop hop) {
        try {
            general.emplace_back([&, index, hop = std::move(hop)]() mutable {
                report(index, Run(requests[index], context, std::move(hop), deadline));
            });
        } catch (const std::system_error&) {
            inline_hops.emplace_back(index, std::move(hop));
        }
    };

    std::vector<std::unique_ptr<Flight>> flights;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Request& request = requests[i];
        auto parsed = ParseUrl(request.url);
        if (!parsed) {
            report(i, parsed.error());
            continue;
        }
        Hop hop = StartHop(request, std::move(*parsed));
        const ProxyFunc& proxy = request.proxy ? request.proxy : options.proxy;
        const auto ip = ParseIp(hop.url.host);
        bool direct = false;
        // A header that Do refuses is refused on Do's path.
        if (hop.url.scheme == "http" && ip && !InvalidHeader(request.headers)) {
            auto choice = proxy(hop.url);
            direct = choice && !choice->has_value();
        }
        if (!direct) {
            hand_over(i, std::move(hop));
            continue;
        }
        const tcp::endpoint endpoint = EndpointOf(*ip, hop.url.effective_port());
        flights.push_back(std::make_unique<Flight>(i, request, std::move(hop), endpoint, options));
    }

    auto wakeup = std::make_shared<Wakeup>();
    util::Context::Subscription subscription;
    if (context && !flights.empty()) {
        wakeup->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        subscription = context->on_cancel([wakeup] {
            wakeup->cancelled = true;
            std::lock_guard lock(wakeup->mutex);
            if (wakeup->fd >= 0) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(wakeup->fd, &one, sizeof one);
            }
        });
    }

    const auto finish = [&](Flight& f, util::Result<Response> result) {
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
        f.phase = Flight::Phase::ended;
        report(f.index, std::move(result));
    };
    const auto fail = [&](Flight& f, const Failure& failure) {
        if (failure.caller) return finish(f, *failure.caller);
        finish(f, util::errorf("{} \"{}\": {}", OpName(f.request.method), f.hop.url.str(),
                               failure.cause));
    };
    const auto stop_of = [&]() {
        if (wakeup->cancelled) return Stop::cancel;
        if (deadline && Clock::now() >= *deadline) return Stop::timeout;
        return Stop::none;
    };

    // Parses what has arrived; returns a failure, or nullopt (more to come, or ended).
    const auto parse = [&](Flight& f) -> std::optional<Failure> {
        while (f.phase == Flight::Phase::head || f.phase == Flight::Phase::body) {
            ResponseParser& parser = *f.parser;
            if (f.phase == Flight::Phase::body && parser.is_done()) {
                if (auto failure = f.sink.Finish({}, Stop::none, parser)) return failure;
                finish(f, std::move(f.response));
                return std::nullopt;
            }
            if (f.input.empty()) return std::nullopt;
            ErrorCode ec;
            const std::size_t used = parser.put(asio::buffer(f.input.data(), f.input.size()), ec);
            f.input.erase(0, used);
            if (ec == http::error::need_more) return std::nullopt;
            if (f.phase == Flight::Phase::body) {
                if (!ec) continue;
                if (auto failure = f.sink.Finish(ec, Stop::none, parser)) return failure;
                finish(f, std::move(f.response));  // cut at the cap
                return std::nullopt;
            }
            if (ec) return Failure{ReadCause(ec), {}};
            if (!parser.is_header_done()) continue;
            const int status = f.response.status;
            if (status >= 100 && status < 200 && status != 101) {
                f.parser.emplace(f.response);  // an interim answer
                continue;
            }
            if (const auto length = parser.content_length()) f.response.content_length = *length;
            if (IsFollowedRedirect(f.response)) {
                if (auto failure = Follow(f.hop, f.response, f.request)) return failure;
                ::close(f.fd);
                f.fd = -1;
                f.phase = Flight::Phase::ended;
                hand_over(f.index, std::move(f.hop));
                return std::nullopt;
            }
            if (auto failure = f.sink.Start()) return failure;
            f.phase = Flight::Phase::body;
            parser.deliver = std::ref(f.sink);
            parser.eager(true);
        }
        return std::nullopt;
    };

    // Moves a flight on as far as its socket allows without waiting.
    const auto advance = [&](Flight& f, short revents) {
        if (f.phase == Flight::Phase::connecting && f.fd < 0) {
            f.fd = ::socket(f.endpoint.protocol().family(),
                            SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (f.fd < 0) {
                return fail(f, {fmt::format("dial tcp {}: connect: {}", EndpointText(f.endpoint),
                                            LowerFirst(LastError().message())),
                                {}});
            }
            if (::connect(f.fd, f.endpoint.data(), static_cast<socklen_t>(f.endpoint.size())) !=
                0) {
                if (errno == EINPROGRESS || errno == EINTR) return;
                return fail(f, {fmt::format("dial tcp {}: connect: {}", EndpointText(f.endpoint),
                                            LowerFirst(LastError().message())),
                                {}});
            }
            f.phase = Flight::Phase::writing;
        } else if (f.phase == Flight::Phase::connecting) {
            if (revents == 0) return;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(f.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error != 0) {
                return fail(
                    f,
                    {fmt::format(
                         "dial tcp {}: connect: {}", EndpointText(f.endpoint),
                         LowerFirst(ErrorCode(error, boost::system::system_category()).message())),
                     {}});
            }
            f.phase = Flight::Phase::writing;
        }
        if (f.phase == Flight::Phase::writing) {
            while (f.written < f.wire.size()) {
                const ssize_t sent = ::send(f.fd, f.wire.data() + f.written,
                                            f.wire.size() - f.written, MSG_NOSIGNAL);
                if (sent >= 0) {
                    f.written += static_cast<std::size_t>(sent);
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return;
                } else if (errno != EINTR) {
                    return fail(f, {"write: " + LowerFirst(LastError().message()), {}});
                }
            }
            f.phase = Flight::Phase::head;
            f.parser.emplace(f.response);
            f.response.url = f.hop.url.str();
            if (f.hop.method == "HEAD") f.parser->skip(true);
            return;  // the answer comes later
        }
        // Reading the head or the body.
        char chunk[16 * 1024];
        while (f.phase == Flight::Phase::head || f.phase == Flight::Phase::body) {
            const ssize_t got = ::recv(f.fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                f.input.append(chunk, static_cast<std::size_t>(got));
                if (auto failure = parse(f)) return fail(f, *failure);
                continue;
            }
            if (got == 0) {
                ErrorCode ec;
                if (!f.parser->got_some()) {
                    ec = http::error::end_of_stream;
                } else {
                    f.parser->put_eof(ec);
                }
                if (f.phase == Flight::Phase::body) {
                    if (auto failure = f.sink.Finish(ec, Stop::none, *f.parser))
                        return fail(f, *failure);
                    return finish(f, std::move(f.response));
                }
                return fail(f, {ReadCause(ec ? ec : http::error::partial_message), {}});
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            const ErrorCode ec = LastError();
            if (f.phase == Flight::Phase::body) {
                if (auto failure = f.sink.Finish(ec, Stop::none, *f.parser))
                    return fail(f, *failure);
                return finish(f, std::move(f.response));
            }
            return fail(f, {ReadCause(ec), {}});
        }
    };

    for (auto& f : flights) {
        if (stop_of() != Stop::none) break;
        advance(*f, 0);
    }

    std::vector<pollfd> waits;
    std::vector<Flight*> waiting;
    while (true) {
        waits.clear();
        waiting.clear();
        for (auto& f : flights) {
            if (f->phase == Flight::Phase::ended) continue;
            const bool out =
                f->phase == Flight::Phase::connecting || f->phase == Flight::Phase::writing;
            waits.push_back({f->fd, static_cast<short>(out ? POLLOUT : POLLIN), 0});
            waiting.push_back(f.get());
        }
        if (waiting.empty()) break;
        if (const Stop stop = stop_of(); stop != Stop::none) {
            for (Flight* f : waiting)
                fail(*f, {StopCause(stop, f->phase == Flight::Phase::body), {}});
            break;
        }
        if (wakeup->fd >= 0) waits.push_back({wakeup->fd, POLLIN, 0});
        int timeout_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeout_ms = static_cast<int>(
                std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
        }
        const int ready = ::poll(waits.data(), waits.size(), timeout_ms);
        if (ready < 0 && errno != EINTR) {
            const std::string cause = LowerFirst(LastError().message());
            for (Flight* f : waiting) fail(*f, {"poll: " + cause, {}});
            break;
        }
        if (ready <= 0) continue;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waits[i].revents != 0) advance(*waiting[i], waits[i].revents);
        }
    }

    subscription = {};
    {
        std::lock_guard lock(wakeup->mutex);
        if (wakeup->fd >= 0) ::close(wakeup->fd);
        wakeup->fd = -1;
    }
    for (auto& [index, hop] : inline_hops)
        report(index, Run(requests[index], context, std::move(hop), deadline));
    for (std::thread& thread : general) thread.join();
}

}  // namespace net
