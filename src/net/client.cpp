#include "net/client.hpp"

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
        asio::ip::address_v6::bytes_type bytes;
        std::copy(ip->begin(), ip->end(), bytes.begin());
        const asio::ip::address_v6 v6(bytes);
        const asio::ip::address address =
            v6.is_v4_mapped()
                ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, v6))
                : asio::ip::address(v6);
        endpoints.emplace_back(address, dial.effective_port());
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
    const std::uint64_t limit = request.max_body_bytes.value_or(options.max_body_bytes);
    const auto too_large = [&] {
        return Failure{fmt::format("response body too large (limit {} bytes)", limit), {}};
    };
    if (!request.truncate_at_limit && response.content_length && *response.content_length > limit)
        return too_large();
    if (request.on_head) {
        if (auto status = request.on_head(response); !status) return Failure{{}, status.error()};
    }
    auto& parser = *ex.parser_;
    if (parser.is_done()) return std::nullopt;
    std::uint64_t total = 0;
    bool over_limit = false;
    std::optional<util::Error> caller_error;
    parser.deliver = [&](std::string_view piece, ErrorCode& ec) -> std::size_t {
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
    };
    // Beast reads at most the buffer's free capacity, and at least 512 bytes: without room
    // made here a large body would arrive in 512-byte reads.
    ex.buffer_.reserve(kBodyReadSize);
    ErrorCode ec = ex.ReadMessage(parser);
    if (caller_error) return Failure{{}, caller_error};
    if (over_limit) {
        if (!request.truncate_at_limit) return too_large();
        response.truncated = true;
        return std::nullopt;
    }
    if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), true), {}};
    if (ec == ssl::error::stream_truncated && parser.need_eof()) {
        // A peer that ends a close-delimited body without a TLS close_notify.
        ErrorCode ignored;
        parser.put_eof(ignored);
        ec = {};
    }
    if (ec) return Failure{ReadCause(ec), {}};
    return std::nullopt;
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    if (!options.proxy) options.proxy = EnvironmentProxy(ProxyEnvironmentFromProcess());
    impl_->options = std::move(options);
}

Client::~Client() = default;

util::Result<Response> Client::Do(const Request& request, const util::Context* context) const {
    const std::string op = OpName(request.method);
    auto parsed = ParseUrl(request.url);
    if (!parsed) return parsed.error();
    Url url = std::move(*parsed);
    const auto fail = [&](const Url& at, const Failure& failure) -> util::Error {
        if (failure.caller) return *failure.caller;
        return util::errorf("{} \"{}\": {}", op, at.str(), failure.cause);
    };
    if (auto invalid = InvalidHeader(request.headers)) return fail(url, {*invalid, {}});
    try {
        const auto& options = impl_->options;
        std::optional<Clock::time_point> deadline;
        if (options.timeout.count() > 0) deadline = Clock::now() + options.timeout;
        Exchange ex(deadline, context);
        const ProxyFunc& proxy = request.proxy ? request.proxy : options.proxy;

        std::string method = request.method.empty() ? "GET" : request.method;
        std::string body = request.body;
        Headers headers = request.headers;
        const std::string first_host = AsciiLower(url.host);
        for (int redirects = 0;; ++redirects) {
            if (url.scheme != "http" && url.scheme != "https")
                return fail(url,
                            {fmt::format("unsupported protocol scheme \"{}\"", url.scheme), {}});
            if (url.host.empty()) return fail(url, {"http: no Host in request URL", {}});

            ex.Reset(url.scheme == "https");
            std::optional<Url> proxy_url;
            if (auto failure = impl_->Connect(ex, url, proxy, proxy_url))
                return fail(url, *failure);
            // Plain http through a proxy asks it for the absolute URL; https tunnels instead.
            const bool via_proxy = proxy_url && url.scheme == "http";
            std::string wire =
                fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method,
                            via_proxy ? "http://" + url.authority() + url.request_target()
                                      : url.request_target(),
                            url.authority());
            if (!FindHeader(headers, "User-Agent"))
                wire += "User-Agent: " + options.user_agent + "\r\n";
            if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
                wire += fmt::format("Content-Length: {}\r\n", body.size());
            if (via_proxy) {
                if (const auto auth = ProxyAuthorization(*proxy_url); !auth.empty())
                    wire += "Proxy-Authorization: " + auth + "\r\n";
            }
            for (const auto& header : headers) wire += header.name + ": " + header.value + "\r\n";
            wire += "\r\n";
            wire += body;
            const ErrorCode ec = ex.Write(wire);
            if (ex.stop() != Stop::none) return fail(url, {StopCause(ex.stop(), false), {}});
            if (ec) return fail(url, {"write: " + LowerFirst(ec.message()), {}});

            Response response;
            response.url = url.str();
            if (auto failure = impl_->ReadHead(ex, method == "HEAD", response))
                return fail(url, *failure);

            const auto location = FindHeader(response.headers, "Location");
            if (IsRedirect(response.status) && location) {
                if (redirects >= options.max_redirects)
                    return fail(
                        url,
                        {fmt::format("stopped after {} redirects", options.max_redirects), {}});
                auto next = ResolveReference(url, *location);
                if (!next)
                    return fail(url, {fmt::format("failed to parse Location header \"{}\": {}",
                                                  *location, next.error().message()),
                                      {}});
                if (request.check_redirect) {
                    if (auto allowed = request.check_redirect(*next); !allowed)
                        return fail(url, {{}, allowed.error()});
                }
                if (response.status != 307 && response.status != 308) {
                    if (method != "GET" && method != "HEAD") method = "GET";
                    body.clear();
                }
                if (AsciiLower(next->host) != first_host) {
                    std::erase_if(headers, [](const Header& h) {
                        const std::string name = AsciiLower(h.name);
                        return name == "authorization" || name == "cookie" ||
                               name == "www-authenticate" || name == "cookie2";
                    });
                }
                url = std::move(*next);
                continue;
            }
            if (auto failure = impl_->ReadBody(ex, request, response)) return fail(url, *failure);
            return response;
        }
    } catch (const std::exception& e) {
        return util::errorf("{} \"{}\": {}", op, url.str(), e.what());
    }
}

}  // namespace net
