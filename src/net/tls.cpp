/*
 * Runs the client side of TLS with OpenSSL over a non-blocking socket that it does not own.
 * SendSome and ReceiveSome move plain bytes. TlsContext builds one shared client context on first
 * use. TlsSession routes OpenSSL's reads and writes through a custom BIO over the descriptor. Step
 * turns each attempt into an Io that holds the bytes done, a poll event to wait for, or an error.
 * After a wait, the caller polls for that event and calls the same method again.
 */
#include "net/tls.hpp"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>

#include "net/url.hpp"

namespace net::detail {

namespace asio = boost::asio;

// Retries only on EINTR. It may send fewer bytes than given, and it asks for POLLOUT when the send
// buffer is full.
Io SendSome(int fd, std::string_view data) {
    while (true) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) return {.bytes = static_cast<std::size_t>(sent)};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {.wait = POLLOUT};
        if (errno != EINTR) return {.error = LastError()};
    }
}

Io ReceiveSome(int fd, char* into, std::size_t size) {
    while (true) {
        const ssize_t got = ::recv(fd, into, size, 0);
        if (got > 0) return {.bytes = static_cast<std::size_t>(got)};
        // A zero-byte read means the peer has closed its side, which is reported as end of stream.
        if (got == 0) return {.error = asio::error::eof};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {.wait = POLLIN};
        if (errno != EINTR) return {.error = LastError()};
    }
}

// The context is built once under the mutex and then shared. A failure leaves context_ empty, so
// the next call tries again. Sessions get TLS 1.2 or newer, no compression, and the system's trust
// roots.
util::Result<SSL_CTX*> TlsContext::Get() {
    std::lock_guard lock(mutex_);
    if (!context_) {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                  SSL_CTX_free);
        if (!context) return util::Error("tls: cannot set up TLS");
        SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
        if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
            return util::Error("tls: cannot load the system trust store");
        context_ = std::move(context);
    }
    return context_.get();
}

// What OpenSSL reads and writes goes through this, not through its own socket BIO: that one
// writes with write(2), which raises SIGPIPE once the peer has gone. It also keeps the socket's
// own error and the end of the stream, which OpenSSL asks for through BIO_eof.
struct TlsSession::Bio {
    // This descriptor is borrowed and is never closed here.
    int fd = -1;
    // Set when a read returns 0, and answered through BIO_CTRL_EOF.
    bool eof = false;
    // Holds the errno of a failed send or recv that was not a would-block or an interruption, for
    // use by Failure.
    int error = 0;

    static BIO_METHOD* Method() {
        static BIO_METHOD* const kMethod = [] {
            // Built once per process. If BIO_meth_new fails, the cached null makes every later
            // session fail its setup.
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
            // Flush succeeds at once because writes go straight to the socket. Every control other
            // than flush and EOF answers 0.
            BIO_meth_set_ctrl(m, [](BIO* bio, int command, long, void*) -> long {
                if (command == BIO_CTRL_FLUSH) return 1;
                if (command == BIO_CTRL_EOF) return Of(bio).eof ? 1 : 0;
                return 0;
            });
            return m;
        }();
        return kMethod;
    }

    static Bio& Of(BIO* bio) { return *static_cast<Bio*>(BIO_get_data(bio)); }

    static int Transfer(BIO* bio, bool writing, ssize_t result) {
        // Retry flags are set again on each call, only for would-block or EINTR. This is how
        // SSL_get_error comes to report WANT_READ or WANT_WRITE instead of a failure.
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

// If any setup step fails, ssl_ is left null and Handshake reports no_memory. SSL_set_bio gives
// the BIO to ssl_, so SSL_free releases it. The destructor body runs before bio_ is destroyed, so
// the data the BIO points to outlives it.
TlsSession::TlsSession(SSL_CTX* context, int fd, const std::string& host)
    : bio_(std::make_unique<Bio>()), ssl_(SSL_new(context)) {
    if (!ssl_) return;
    bio_->fd = fd;
    BIO_METHOD* method = Bio::Method();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    BIO_set_data(bio, bio_.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    // With partial writes, SSL_write_ex may finish after part of the data, and Send then reports
    // that count in bytes.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
    SSL_set_connect_state(ssl_);
    // An IP literal is matched against the certificate's IP addresses and is not sent as SNI. A
    // host name is sent as SNI and checked as a name.
    if (ParseIp(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    // A certificate that fails verification ends the handshake with SSL_ERROR_SSL, and
    // VerifyResult then gives the reason.
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
}

Io TlsSession::Handshake() {
    if (!ssl_) return {.error = asio::error::no_memory};
    return Step([this](std::size_t&) { return SSL_do_handshake(ssl_) == 1; });
}

Io TlsSession::Send(std::string_view data) {
    return Step([&](std::size_t& done) {
        return SSL_write_ex(ssl_, data.data(), data.size(), &done) == 1;
    });
}

Io TlsSession::Receive(char* into, std::size_t size) {
    return Step([&](std::size_t& done) { return SSL_read_ex(ssl_, into, size, &done) == 1; });
}

long TlsSession::VerifyResult() const {
    return SSL_get_verify_result(ssl_);
}

// Tries `op` once (true with `done` bytes when it succeeds) and says what OpenSSL waits for.
template <typename Op>
Io TlsSession::Step(Op&& op) {
    // Clearing the queue first makes ERR_get_error below see only what this attempt queued.
    ERR_clear_error();
    std::size_t done = 0;
    const int ok = op(done) ? 1 : 0;
    const int reason = SSL_get_error(ssl_, ok);
    const unsigned long queued = ERR_get_error();
    switch (reason) {
        case SSL_ERROR_NONE:
            return {.bytes = done};
        case SSL_ERROR_WANT_READ:
            return {.wait = POLLIN};
        case SSL_ERROR_WANT_WRITE:
            return {.wait = POLLOUT};
        case SSL_ERROR_ZERO_RETURN:
            return {.error = asio::error::eof};
        default:
            return {.error = Failure(reason, queued)};
    }
}

// OpenSSL's own failure comes first: a socket error may come from the alert it sends after
// it. The socket's error, or its end, is the cause when OpenSSL names none.
ErrorCode TlsSession::Failure(int reason, unsigned long queued) const {
    namespace ssl = asio::ssl;
    // For example, a peer that closes mid-record queues SSL_R_UNEXPECTED_EOF_WHILE_READING, which
    // becomes stream_truncated rather than an opaque SSL code.
    if (reason == SSL_ERROR_SSL && queued != 0) {
        if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return ssl::error::stream_truncated;
        return ErrorCode(static_cast<int>(queued), asio::error::get_ssl_category());
    }
    if (bio_->error != 0) return ErrorCode(bio_->error, boost::system::system_category());
    if (bio_->eof) return ssl::error::stream_truncated;
    if (queued != 0) return ErrorCode(static_cast<int>(queued), asio::error::get_ssl_category());
    if (reason == SSL_ERROR_SYSCALL) return ssl::error::unspecified_system_error;
    return ssl::error::unexpected_result;
}

}  // namespace net::detail
