// Pairing's way into the user's SSH set-up: the pairing token, the short-lived key-receive
// endpoint the phone posts its public key to, and the manager of ~/.ssh/authorized_keys that
// the endpoint hands the key to.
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
#include <string_view>

#include "util/context.hpp"
#include "util/error.hpp"

namespace net {
class Server;
}

namespace sshkey {

// ---------------------------------------------------------------------------------------
// authorized_keys

// Longest key text accepted (after trailing white space is removed).
inline constexpr std::size_t kMaxKeyTextBytes = 16 * 1024;

// Owns ~/.ssh/authorized_keys. Holds two paths and nothing else; every call reads the file
// afresh, so one manager may be used from several threads.
class Manager {
  public:
    // Paths under `ssh_dir` (tests point it at a temporary directory).
    explicit Manager(const std::string& ssh_dir);

    // Accepts one line of OpenSSH public-key text: trailing white space is dropped; the text
    // must then hold no control character (other than tab) and be at most kMaxKeyTextBytes
    // long, start with an accepted key type ("ssh-rsa", "ssh-ed25519",
    // "ecdsa-sha2-nistp256/384/521") and have base64 key data as its second field. Errors:
    // "invalid public key format: insufficient fields", "invalid public key type: <type>",
    // "invalid public key data: illegal base64 data at input byte <n>", ...
    util::Status ValidatePublicKey(std::string_view key) const;

    // True when authorized_keys holds a line with the same key data as `key`, also when that
    // line carries options (`command="..." ssh-ed25519 DATA`). A missing file holds nothing.
    util::Result<bool> ContainsKey(std::string_view key) const;

    // Validates, tests for presence and appends the key as one line (file 0600 in a 0700
    // ~/.ssh when they are new; an existing file keeps its mode). Success also when the key
    // was already there and nothing was written. The append takes a lock on the file and
    // repeats the presence test under it, so two additions never write the key twice.
    util::Status AddPublicKey(std::string_view key) const;

    const std::string& GetSSHDir() const { return ssh_dir_; }
    const std::string& GetAuthorizedKeysPath() const { return authorized_keys_; }

  private:
    std::string ssh_dir_;
    std::string authorized_keys_;
};

// The manager of the current user's ~/.ssh (home from platform::HomeDir()). Fails with
// "failed to get .ssh directory: failed to get user home directory: ...".
util::Result<Manager> NewManager();

// ---------------------------------------------------------------------------------------
// Pairing token and key signal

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
    // Takes the signal when there is one.
    bool TryTake();
    // Waits until a signal is there (and takes it), `context` is cancelled, or `timeout`
    // has passed, whichever comes first; a waiting signal wins over a cancellation.
    WaitResult Wait(const util::Context& context, std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool full_ = false;
};

// ---------------------------------------------------------------------------------------
// Key-receive endpoint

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
    // The monotonic clock of the rate limit.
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
