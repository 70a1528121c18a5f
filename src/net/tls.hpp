// The byte stream of a connection on a non-blocking socket, plain or over TLS (1.2 or later,
// verified against the system trust store). A call never waits: it says what the socket must
// become ready for before the call is tried again.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/errors.hpp"
#include "util/error.hpp"

namespace net::detail {

// What one read, write or handshake step came to.
struct Io {
    std::size_t bytes = 0;
    short wait = 0;   // POLLIN or POLLOUT: not done, try again once the socket is ready
    ErrorCode error;  // asio's eof where the peer ended the stream cleanly
};

Io SendSome(int fd, std::string_view data);
Io ReceiveSome(int fd, char* into, std::size_t size);

// Loading the trust store costs tens of milliseconds, so only the first https request of a
// client pays for it.
class TlsContext {
  public:
    util::Result<SSL_CTX*> Get();

  private:
    std::mutex mutex_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
};

// TLS over a connected socket. Failures are the error codes asio's TLS stream would give:
// OpenSSL's own in asio's ssl category, the socket's errors as they are, stream_truncated for
// a connection that ended without a close_notify, eof after one.
class TlsSession {
  public:
    // Verifies the certificate for `host` (a name or an IP address) during the handshake.
    TlsSession(SSL_CTX* context, int fd, const std::string& host);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    Io Handshake();
    Io Send(std::string_view data);
    Io Receive(char* into, std::size_t size);
    long VerifyResult() const;

  private:
    struct Bio;
    template <typename Op>
    Io Step(Op&& op);
    ErrorCode Failure(int reason, unsigned long queued) const;

    std::unique_ptr<Bio> bio_;
    SSL* ssl_ = nullptr;
};

}  // namespace net::detail
