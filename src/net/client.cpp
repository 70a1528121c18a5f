#include "net/client.hpp"

#include <netdb.h>
#include <openssl/err.h>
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

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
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

// "dial tcp 100.64.0.1:19721: connect: connection refused"
std::string DialCause(const tcp::endpoint& endpoint, const ErrorCode& ec) {
    const auto address = endpoint.address();
    return fmt::format("dial tcp {}:{}: connect: {}",
                       address.is_v6() ? "[" + address.to_string() + "]" : address.to_string(),
                       endpoint.port(), LowerFirst(ec.message()));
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

// A response head as Beast's strict parser reads it, and how many bytes of the input it took.
struct StrictHead {
    std::string text;
    std::size_t consumed = 0;
};

// Phones' servers end a head's lines with a bare LF and leave out the reason phrase, with or
// without the blank after the code; Go's client reads both, and so must we. The head is
// rewritten with CRLF line ends and a blank after a lone code, so that Beast still judges
// everything else. Nullopt while the head has not ended. A status line that is no version and
// a code is left as it came, for Beast to refuse.
std::optional<StrictHead> TidyHead(std::string_view input) {
    StrictHead head;
    std::size_t start = 0;
    for (std::size_t end; (end = input.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        std::string_view line = input.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (start > 0 && line.empty()) {
            head.text += "\r\n";
            head.consumed = end + 1;
            return head;
        }
        head.text += line;
        if (start == 0) {
            const auto blank = line.find(' ');
            if (blank != std::string_view::npos &&
                line.find(' ', blank + 1) == std::string_view::npos)
                head.text += ' ';
        }
        head.text += "\r\n";
    }
    return std::nullopt;
}

// Parses a response into a Response: the reason phrase exactly as received (Beast's own
// message type would put the standard phrase in place of an empty one) and the body handed
// piece by piece to `deliver`.
class ResponseParser : public http::basic_parser<false> {
  public:
    explicit ResponseParser(Response& response) : response_(response) {
        response_.headers.clear();
        // The cap holds for the head as received (TidyHead's input); its rewrite may be longer.
        header_limit(2 * kHeaderLimit + 2);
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
// has ended: it reaches the connection only while `fd` is set.
struct CancelHook {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    int fd = -1;
};

ErrorCode LastError() {
    return ErrorCode(errno, boost::system::system_category());
}

// The connection of one hop as a stream of bytes, plain or over TLS. Every call returns by the
// request's deadline or its cancellation, then with operation_aborted; destroying the stream
// closes the connection.
class Stream {
  public:
    virtual ~Stream() = default;
    virtual ErrorCode Write(std::string_view data) = 0;
    // Some bytes, or an error (asio::error::eof where the peer ended the stream cleanly).
    virtual std::size_t ReadSome(asio::mutable_buffer into, ErrorCode& ec) = 0;
};

// One request with its redirects: when it must stop (its deadline, or a cancellation of its
// context) and the connection of the current hop. Waits on the connection are polls bounded
// by the deadline; a cancellation shuts the socket down, which wakes them.
class Exchange {
  public:
    Exchange(std::optional<Clock::time_point> deadline, const util::Context* context)
        : deadline_(deadline), hook_(std::make_shared<CancelHook>()) {
        if (context) {
            subscription_ = context->on_cancel([hook = hook_] {
                std::lock_guard lock(hook->mutex);
                hook->cancelled = true;
                hook->changed.notify_all();
                if (hook->fd >= 0) ::shutdown(hook->fd, SHUT_RDWR);
            });
        }
    }

    ~Exchange() {
        subscription_ = {};
        stream.reset();
    }

    Stop stop() const { return stop_; }

    bool Stopped() {
        if (stop_ != Stop::none) return true;
        {
            std::lock_guard lock(hook_->mutex);
            if (hook_->cancelled) stop_ = Stop::cancel;
        }
        if (stop_ == Stop::none && deadline_ && Clock::now() >= *deadline_) stop_ = Stop::timeout;
        return stop_ != Stop::none;
    }

    // The socket that a cancellation shuts down (-1: none).
    void Guard(int fd) {
        std::lock_guard lock(hook_->mutex);
        hook_->fd = fd;
    }

    // Waits until `fd` is ready for `events`; operation_aborted once the deadline has passed
    // or the context was cancelled.
    ErrorCode Wait(int fd, short events) {
        while (!Stopped()) {
            int timeout_ms = -1;
            if (deadline_) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
                timeout_ms = static_cast<int>(
                    std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
            }
            pollfd entry{fd, events, 0};
            const int ready = ::poll(&entry, 1, timeout_ms);
            if (ready > 0) return {};  // ready, or an error that the next call reports
            if (ready < 0 && errno != EINTR) return LastError();
        }
        return asio::error::operation_aborted;
    }

    // A fresh start for the next hop.
    void Reset() {
        stream.reset();
        parser.reset();
        buffer.clear();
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

    std::unique_ptr<Stream> stream;
    beast::flat_buffer buffer;
    std::optional<ResponseParser> parser;

  private:
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<CancelHook> hook_;
    util::Context::Subscription subscription_;
    Stop stop_ = Stop::none;
};

// Beast's synchronous read interface over a Stream.
struct StreamReader {
    Stream& stream;
    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, ErrorCode& ec) {
        const asio::mutable_buffer first = *asio::buffer_sequence_begin(buffers);
        return stream.ReadSome(first, ec);
    }
    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers) {
        ErrorCode ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
};

// Reads one response head from `stream` into `parser`, leaving what follows it in `buffer`.
// The end of the stream before any byte is "end_of_stream", within the head "partial_message",
// as Beast reports them.
template <typename Parser>
void ReadHeader(Stream& stream, beast::flat_buffer& buffer, Parser& parser, ErrorCode& ec) {
    while (true) {
        const std::string_view input(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (auto head = TidyHead(input)) {
            if (head->consumed > kHeaderLimit) {
                ec = http::error::header_limit;
                return;
            }
            parser.put(asio::buffer(head->text), ec);
            buffer.consume(head->consumed);
            return;
        }
        if (input.size() >= kHeaderLimit) {
            ec = http::error::header_limit;
            return;
        }
        const std::size_t got = stream.ReadSome(buffer.prepare(kBodyReadSize), ec);
        buffer.commit(got);
        if (ec == asio::error::eof)
            ec = buffer.size() == 0 ? http::error::end_of_stream : http::error::partial_message;
        if (ec) return;
    }
}

// A TCP connection on a non-blocking socket.
class Socket final : public Stream {
  public:
    explicit Socket(Exchange& ex) : ex_(ex) {}
    ~Socket() override {
        if (fd_ < 0) return;
        ex_.Guard(-1);
        ::close(fd_);
    }

    ErrorCode Connect(const tcp::endpoint& endpoint) {
        if (ex_.Stopped()) return asio::error::operation_aborted;
        fd_ = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return LastError();
        ex_.Guard(fd_);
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

    ErrorCode Write(std::string_view data) override {
        if (ex_.Stopped()) return asio::error::operation_aborted;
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

    std::size_t ReadSome(asio::mutable_buffer into, ErrorCode& ec) override {
        ec = {};
        if (ex_.Stopped()) {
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

    ErrorCode Wait(short events) { return ex_.Wait(fd_, events); }
    bool Stopped() { return ex_.Stopped(); }

    // A socket error, or operation_aborted when it came from the deadline or a cancellation
    // (which shuts the socket down).
    ErrorCode Failed(ErrorCode ec) { return ex_.Stopped() ? asio::error::operation_aborted : ec; }

    int fd() const { return fd_; }

  private:
    Exchange& ex_;
    int fd_ = -1;
};

// What OpenSSL reads and writes goes through this, not through its own socket BIO: that one
// writes with write(2), which raises SIGPIPE once the peer has gone. It also keeps the socket's
// own error and the end of the stream, which OpenSSL asks for through BIO_eof.
struct SocketBio {
    int fd = -1;
    bool eof = false;
    int error = 0;

    static BIO_METHOD* Method() {
        static BIO_METHOD* const method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
            if (!m) return m;
            BIO_meth_set_write(m, [](BIO* bio, const char* data, int size) {
                return Transfer(
                    bio, true,
                    ::send(Of(bio).fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL));
            });
            BIO_meth_set_read(m, [](BIO* bio, char* data, int size) {
                return Transfer(bio, false,
                                ::recv(Of(bio).fd, data, static_cast<std::size_t>(size), 0));
            });
            BIO_meth_set_ctrl(m, [](BIO* bio, int command, long, void*) -> long {
                if (command == BIO_CTRL_FLUSH) return 1;
                if (command == BIO_CTRL_EOF) return Of(bio).eof ? 1 : 0;
                return 0;
            });
            return m;
        }();
        return method;
    }

  private:
    static SocketBio& Of(BIO* bio) { return *static_cast<SocketBio*>(BIO_get_data(bio)); }

    static int Transfer(BIO* bio, bool writing, ssize_t result) {
        BIO_clear_retry_flags(bio);
        if (result == 0 && !writing) Of(bio).eof = true;
        if (result < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (writing) {
                    BIO_set_retry_write(bio);
                } else {
                    BIO_set_retry_read(bio);
                }
            } else {
                Of(bio).error = errno;
            }
        }
        return static_cast<int>(result);
    }
};

// TLS over a connected Socket. OpenSSL works on the non-blocking descriptor and says when it
// must wait to read or to write; the socket waits until the deadline. Failures are the error
// codes asio's TLS stream would give: OpenSSL's own in asio's ssl category, the socket's
// errors as they are, stream_truncated for a connection that ended without a close_notify,
// eof after one.
class TlsStream final : public Stream {
  public:
    TlsStream(std::unique_ptr<Socket> socket, SSL_CTX* context)
        : socket_(std::move(socket)), ssl_(SSL_new(context)) {
        if (!ssl_) return;
        bio_.fd = socket_->fd();
        BIO_METHOD* method = SocketBio::Method();
        BIO* bio = method ? BIO_new(method) : nullptr;
        if (!bio) {
            SSL_free(ssl_);
            ssl_ = nullptr;
            return;
        }
        BIO_set_data(bio, &bio_);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
        SSL_set_connect_state(ssl_);
    }
    ~TlsStream() override { SSL_free(ssl_); }

    // Verifies the certificate for `host` (a name or an IP address) during the handshake.
    ErrorCode Handshake(const std::string& host) {
        if (!ssl_) return asio::error::no_memory;
        if (ParseIp(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_, host.c_str());
            SSL_set1_host(ssl_, host.c_str());
        }
        SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
        ErrorCode ec;
        Drive([this](std::size_t&) { return SSL_do_handshake(ssl_) == 1; }, ec);
        return ec;
    }

    long VerifyResult() const { return SSL_get_verify_result(ssl_); }

    ErrorCode Write(std::string_view data) override {
        ErrorCode ec;
        while (!data.empty() && !ec) {
            data.remove_prefix(Drive(
                [&](std::size_t& done) {
                    return SSL_write_ex(ssl_, data.data(), data.size(), &done) == 1;
                },
                ec));
        }
        return ec;
    }

    std::size_t ReadSome(asio::mutable_buffer into, ErrorCode& ec) override {
        ec = {};
        if (into.size() == 0) return 0;
        return Drive(
            [&](std::size_t& done) {
                return SSL_read_ex(ssl_, into.data(), into.size(), &done) == 1;
            },
            ec);
    }

  private:
    // Repeats `op` (true with `done` bytes when it succeeds) as OpenSSL asks, waiting on the
    // socket in between.
    template <typename Op>
    std::size_t Drive(Op&& op, ErrorCode& ec) {
        ec = {};
        while (true) {
            if (socket_->Stopped()) {
                ec = asio::error::operation_aborted;
                return 0;
            }
            ERR_clear_error();
            std::size_t done = 0;
            const int ok = op(done) ? 1 : 0;
            const int reason = SSL_get_error(ssl_, ok);
            const unsigned long queued = ERR_get_error();
            switch (reason) {
                case SSL_ERROR_NONE:
                    return done;
                case SSL_ERROR_WANT_READ:
                case SSL_ERROR_WANT_WRITE:
                    if ((ec = socket_->Wait(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)))
                        return 0;
                    continue;
                case SSL_ERROR_ZERO_RETURN:
                    ec = asio::error::eof;
                    break;
                default:
                    ec = Failure(reason, queued);
                    break;
            }
            ec = socket_->Failed(ec);
            return 0;
        }
    }

    // OpenSSL's own failure comes first: a socket error may come from the alert it sends
    // after it. The socket's error, or its end, is the cause when OpenSSL names none.
    ErrorCode Failure(int reason, unsigned long queued) const {
        if (reason == SSL_ERROR_SSL && queued != 0) {
            if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return ssl::error::stream_truncated;
            return ErrorCode(static_cast<int>(queued), asio::error::get_ssl_category());
        }
        if (bio_.error != 0) return ErrorCode(bio_.error, boost::system::system_category());
        if (bio_.eof) return ssl::error::stream_truncated;
        if (queued != 0)
            return ErrorCode(static_cast<int>(queued), asio::error::get_ssl_category());
        if (reason == SSL_ERROR_SYSCALL) return ssl::error::unspecified_system_error;
        return ssl::error::unexpected_result;
    }

    std::unique_ptr<Socket> socket_;
    SocketBio bio_;
    SSL* ssl_;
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
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};

    // Loading the trust store costs tens of milliseconds, so only the first https request
    // pays for it.
    util::Result<SSL_CTX*> TlsContext() {
        std::lock_guard lock(tls_mutex);
        if (!tls) {
            std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
                SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
            if (!context) return util::Error("tls: cannot set up TLS");
            SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
            SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
            if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
                return util::Error("tls: cannot load the system trust store");
            tls = std::move(context);
        }
        return tls.get();
    }

    // Connects to the host or its proxy, and over a proxy for https through its tunnel, then
    // makes the TLS handshake for https; `proxy` tells which proxy was chosen.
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

    std::unique_ptr<Socket> socket;
    for (const auto& endpoint : endpoints) {
        socket = std::make_unique<Socket>(ex);
        const ErrorCode ec = socket->Connect(endpoint);
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (!ec) break;
        if (&endpoint == &endpoints.back()) return Failure{prefix + DialCause(endpoint, ec), {}};
    }

    if (url.scheme != "https") {
        ex.stream = std::move(socket);
        return std::nullopt;
    }

    if (proxy) {
        std::string connect =
            fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nUser-Agent: {1}\r\n", url.host_port(),
                        options.user_agent);
        if (const auto auth = ProxyAuthorization(*proxy); !auth.empty())
            connect += "Proxy-Authorization: " + auth + "\r\n";
        connect += "\r\n";
        ErrorCode ec = socket->Write(connect);
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (ec) return Failure{prefix + "write: " + LowerFirst(ec.message()), {}};
        http::response_parser<http::empty_body> parser;
        parser.skip(true);  // a successful CONNECT answer has no body
        ReadHeader(*socket, ex.buffer, parser, ec);
        if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
        if (ec) return Failure{prefix + ReadCause(ec), {}};
        if (parser.get().result_int() != 200) {
            const std::string reason(parser.get().reason());
            return Failure{reason.empty() ? "unknown status code" : reason, {}};
        }
    }

    auto context = TlsContext();
    if (!context) return Failure{context.error().message(), {}};
    auto tls = std::make_unique<TlsStream>(std::move(socket), *context);
    const ErrorCode ec = tls->Handshake(url.host);
    if (ex.stop() != Stop::none) return Failure{StopCause(ex.stop(), false), {}};
    if (ec) {
        const long verify = tls->VerifyResult();
        if (verify != X509_V_OK)
            return Failure{"tls: failed to verify certificate: " + VerifyFailure(verify, url.host),
                           {}};
        return Failure{"tls: " + LowerFirst(ec.message()), {}};
    }
    ex.stream = std::move(tls);
    return std::nullopt;
}

std::optional<Failure> Client::Impl::ReadHead(Exchange& ex, bool head_request, Response& response) {
    while (true) {
        auto& parser = ex.parser.emplace(response);
        if (head_request) parser.skip(true);
        ErrorCode ec;
        ReadHeader(*ex.stream, ex.buffer, parser, ec);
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
    auto& parser = *ex.parser;
    if (parser.is_done()) return std::nullopt;
    parser.deliver = std::ref(sink);
    // Beast reads at most the buffer's free capacity, and at least 512 bytes: without room
    // made here a large body would arrive in 512-byte reads.
    ex.buffer.reserve(kBodyReadSize);
    ErrorCode ec;
    StreamReader reader{*ex.stream};
    http::read(reader, ex.buffer, parser, ec);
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

            ex.Reset();
            std::optional<Url> proxy_url;
            if (auto failure = Connect(ex, url, proxy, proxy_url)) return fail(url, *failure);
            const ErrorCode ec = ex.stream->Write(Wire(hop, proxy_url, options));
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
            if (f.phase == Flight::Phase::head) {
                const auto head = TidyHead(f.input);
                if (!head && f.input.size() < kHeaderLimit) return std::nullopt;
                if (!head || head->consumed > kHeaderLimit)
                    return Failure{ReadCause(http::error::header_limit), {}};
                parser.put(asio::buffer(head->text), ec);
                f.input.erase(0, head->consumed);
            } else {
                const std::size_t used =
                    parser.put(asio::buffer(f.input.data(), f.input.size()), ec);
                f.input.erase(0, used);
                if (ec == http::error::need_more) return std::nullopt;
            }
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
            if (f.fd < 0) return fail(f, {DialCause(f.endpoint, LastError()), {}});
            if (::connect(f.fd, f.endpoint.data(), static_cast<socklen_t>(f.endpoint.size())) !=
                0) {
                if (errno == EINPROGRESS || errno == EINTR) return;
                return fail(f, {DialCause(f.endpoint, LastError()), {}});
            }
            f.phase = Flight::Phase::writing;
        } else if (f.phase == Flight::Phase::connecting) {
            if (revents == 0) return;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(f.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error != 0) {
                return fail(
                    f, {DialCause(f.endpoint, ErrorCode(error, boost::system::system_category())),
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
                if (f.phase == Flight::Phase::head) {
                    // The head goes to the parser only once it is whole.
                    ec =
                        f.input.empty() ? http::error::end_of_stream : http::error::partial_message;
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
