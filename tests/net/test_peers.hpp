// Small peers for the client and server tests, written on plain sockets so that they show
// what the wire carries: a raw client, a scripted raw server, an HTTP proxy with CONNECT,
// and a TLS server with a throw-away certificate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace net::testing {

inline int Listen127(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 on loopback: the kernel picks a free port. Should even that fail, the caller's
    // first connect shows it.
    (void)bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 16);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A connected socket to the IPv4 address `ip`, or -1 when the connection is refused.
inline int Connect(const std::string& ip, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int Connect127(std::uint16_t port) {
    return Connect("127.0.0.1", port);
}

// A port on 127.0.0.1 where a connect hangs unanswered: its listener's accept queue is full,
// so further connection attempts are dropped. Hangs() tells whether this kernel does so.
class HangingPort {
  public:
    static constexpr const char* kNoHang =
        "this kernel answers connections beyond the accept queue";

    HangingPort() {
        listener_ = Listen127(port_);
        listen(listener_, 0);
        queued_ = Connect127(port_);
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        // Non-blocking: the attempt is left pending (EINPROGRESS), and the poll below tells.
        (void)connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd entry{probe, POLLOUT, 0};
        hangs_ = poll(&entry, 1, 200) == 0;
        close(probe);
    }
    ~HangingPort() {
        close(queued_);
        close(listener_);
    }
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;

    std::uint16_t Port() const { return port_; }
    bool Hangs() const { return hangs_; }

  private:
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int queued_ = -1;
    bool hangs_ = false;
};

// A listener on 127.0.0.1 that accepts nothing, to tell whether anyone tried to connect.
class SilentListener {
  public:
    SilentListener() { fd_ = Listen127(port_); }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t Port() const { return port_; }
    // Whether a connection is waiting to be accepted; takes it off the queue.
    bool Contacted() const {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, 0) != 1) return false;
        const int peer = accept(fd_, nullptr, nullptr);
        if (peer >= 0) close(peer);
        return peer >= 0;
    }

  private:
    std::uint16_t port_ = 0;
    int fd_ = -1;
};

// Closes `fd` with a reset rather than an orderly end, as a peer that drops off does.
inline void Reset(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

inline void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until the peer closes or `timeout_ms` passes without data.
inline std::string ReadUntilClose(int fd, int timeout_ms = 3000) {
    std::string out;
    char buffer[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads one request head (and a Content-Length body) from a socket.
inline std::string ReadRequest(int fd) {
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const auto head_end = data.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    if (const auto at = data.find("Content-Length: "); at != std::string::npos && at < head_end)
        length = std::stoul(data.substr(at + 16));
    while (data.size() < head_end + length) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// Accepts connections on 127.0.0.1 on a thread of its own and hands each to `serve`, one
// after another, until destroyed.
class AcceptLoop {
  public:
    explicit AcceptLoop(std::function<void(int)> serve) : serve_(std::move(serve)) {
        fd_ = Listen127(port_);
        thread_ = std::thread([this] {
            while (true) {
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0 || stop_) {
                    if (client >= 0) close(client);
                    return;
                }
                serve_(client);
            }
        });
    }
    ~AcceptLoop() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(Connect127(port_));
        thread_.join();
        close(fd_);
    }
    std::uint16_t Port() const { return port_; }

  private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers every connection with `reply` (raw bytes) after reading the request.
class RawServer {
  public:
    explicit RawServer(std::string reply)
        : reply_(std::move(reply)), loop_([this](int client) {
              ReadRequest(client);
              SendAll(client, reply_);
              close(client);
          }) {}
    std::uint16_t Port() const { return loop_.Port(); }

  private:
    std::string reply_;
    AcceptLoop loop_;
};

// A peer that never stops: to each connection it sends `head` once, then `unit` over and
// over, as fast as the client takes it, until the client goes or Stop().
class Flooder {
  public:
    Flooder(std::string head, const std::string& unit) : head_(std::move(head)) {
        while (block_.size() < 64 * 1024) block_ += unit;
        loop_.emplace([this](int client) {
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, client] { Serve(client); });
        });
    }
    ~Flooder() {
        Stop();
        loop_.reset();
        for (auto& worker : workers_) worker.join();
    }
    std::uint16_t Port() const { return loop_->Port(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }
    void Stop() { stop_ = true; }

  private:
    void Serve(int client) {
        ReadRequest(client);
        const timeval wait{0, 100000};  // so that a client that stopped reading sees Stop()
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        SendAll(client, head_);
        // A send cut short by the time-out goes on where it stopped.
        for (std::size_t at = 0; !stop_;) {
            const ssize_t n = send(client, block_.data() + at, block_.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) at = (at + static_cast<std::size_t>(n)) % block_.size();
        }
        close(client);
    }

    std::string head_;
    std::string block_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::optional<AcceptLoop> loop_;
};

// Copies bytes both ways until either side closes.
inline void Relay(int a, int b) {
    char buffer[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (poll(fds, 2, 5000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            SendAll(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
}

// An HTTP proxy: tunnels CONNECT to 127.0.0.1 ports; answers other requests itself with
// "200 OK" and the body "via proxy", recording each request head.
class FakeProxy {
  public:
    FakeProxy() = default;
    ~FakeProxy() {
        loop_.reset();
        for (auto& worker : workers_) worker.join();
    }
    std::uint16_t Port() const { return loop_->Port(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }
    std::vector<std::string> Heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

  private:
    void Serve(int client) {
        const std::string request = ReadRequest(client);
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
        }
        if (request.starts_with("CONNECT 127.0.0.1:") ||
            request.starts_with("CONNECT localhost:")) {
            const auto colon = request.find(':');
            const int upstream =
                Connect127(static_cast<std::uint16_t>(std::stoi(request.substr(colon + 1))));
            SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
            Relay(client, upstream);
            close(upstream);
        } else if (request.starts_with("CONNECT")) {
            SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        } else {
            SendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
        }
        close(client);
    }

    std::vector<std::thread> workers_;  // touched only by the accept thread until it ends
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::optional<AcceptLoop> loop_{std::in_place, [this](int client) {
                                        workers_.emplace_back([this, client] { Serve(client); });
                                    }};
};

// A throw-away certificate for "localhost" made with the openssl tool, in a temporary folder.
struct TestCertificate {
    std::filesystem::path dir;
    std::filesystem::path cert;
    std::filesystem::path key;
    bool ok = false;

    TestCertificate() {
        char pattern[] = "/tmp/vopsel-tls-XXXXXX";
        dir = mkdtemp(pattern);
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
            key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
        ok = std::system(command.c_str()) == 0;
    }
    ~TestCertificate() { std::filesystem::remove_all(dir); }
};

// A TLS server on 127.0.0.1 that answers every request with `reply`, then ends the session
// with a close_notify or, without `close_notify`, just closes the connection.
class TlsServer {
  public:
    TlsServer(const TestCertificate& certificate, std::string reply, bool close_notify = true)
        : reply_(std::move(reply)), close_notify_(close_notify) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, certificate.cert.c_str());
        SSL_CTX_use_PrivateKey_file(context_, certificate.key.c_str(), SSL_FILETYPE_PEM);
        loop_.emplace([this](int client) { Serve(client); });
    }
    ~TlsServer() {
        loop_.reset();
        SSL_CTX_free(context_);
    }
    std::uint16_t Port() const { return loop_->Port(); }
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void Serve(int client) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
            if (close_notify_) SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(client);
    }

    std::string reply_;
    bool close_notify_;
    SSL_CTX* context_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::optional<AcceptLoop> loop_;
};

}  // namespace net::testing
