// Pairing's way into the user's SSH set-up: the pairing token, the short-lived key-receive
// endpoint the phone posts its public key to (the endpoint adds it to authorized_keys through
// sshkey/manager.hpp), and the signal that tells the waiting `pair` a key came.
//
// The endpoint is the tool's only listening socket on a non-loopback address, so it is bound
// to the one Tailscale IPv4 address it is given, compares the token in constant time, caps
// what a request may send and logs nothing of a request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "util/context.hpp"
#include "util/error.hpp"

namespace net {
class Server;
}

namespace sshkey {

// 16 bytes from the system's secure random source as 32 lower-case hex digits. Fails with
// "failed to generate token: ...".
util::Result<std::string> GenerateToken();

// The one-slot queue through which the endpoint tells the waiting `pair` that a key was
// added. A post never waits: it fills the empty slot or is dropped when the slot is full, so
// a key that arrives before anyone waits is kept until it is taken.
class KeySignal {
  public:
    enum class WaitResult { kKey, kCancelled, kTimedOut };

    // Fills the slot; false (and nothing changes) when it was full already.
    bool Post();
    // Waits until a signal is there (and takes it), `context` is cancelled, or `timeout`
    // has passed, whichever comes first; a waiting signal wins over a cancellation.
    WaitResult Wait(const util::Context& context, std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool full_ = false;
};

// Settings of the endpoint; the defaults are the product's, tests shorten them.
struct KeyReceiveOptions {
    // Requests to the key path closer together than this are answered 429.
    std::chrono::milliseconds min_interval{500};
    // Time for a request's head, and for the whole request.
    std::chrono::milliseconds header_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};
    // Larger bodies are answered 413 before the handler sees them.
    std::size_t max_body_bytes = 64 * 1024;
    // How long the shutdown after a received key lets other requests finish.
    std::chrono::milliseconds shutdown_grace{5'000};
    // The monotonic clock of the rate limit; unset: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // The manager's ~/.ssh; empty: NewManager().
    std::string ssh_dir;
};

// The running endpoint. It shuts itself down after the first key it accepts; the caller
// closes it when it stops waiting (destroying it closes it too).
class KeyReceiveServer {
  public:
    ~KeyReceiveServer();
    KeyReceiveServer(const KeyReceiveServer&) = delete;
    KeyReceiveServer& operator=(const KeyReceiveServer&) = delete;

    // The TCP port the system chose.
    int Port() const { return port_; }
    // Ends every connection at once and waits for running requests; does nothing the second
    // time or after the endpoint shut itself down.
    void Close();

    struct State;

    // Made by StartKeyReceiveServer.
    KeyReceiveServer(std::unique_ptr<net::Server> server, std::shared_ptr<State> state);

  private:
    std::unique_ptr<net::Server> server_;
    std::shared_ptr<State> state_;
    int port_ = 0;
};

// Starts the endpoint POST "/ssh-key" on `ip` (this computer's Tailscale IPv4 address as a
// literal; no other form is accepted, 0.0.0.0 neither) at a port the system picks, serving on
// threads of its own when the call returns. After each accepted key, once the reply is
// written out (or its write failed), the endpoint begins its shutdown and posts into
// `key_received`.
// Errors: "failed to create SSH key manager: ...", "failed to listen: ...".
util::Result<std::unique_ptr<KeyReceiveServer>> StartKeyReceiveServer(
    const std::string& ip, const std::string& token, std::shared_ptr<KeySignal> key_received,
    const KeyReceiveOptions& options = {});

}  // namespace sshkey
