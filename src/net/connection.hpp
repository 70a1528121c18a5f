// One request on one non-blocking connection at a time, in explicit phases: the name lookup,
// connecting, the proxy's tunnel, the TLS handshake, sending, the answer's head and its body.
// A fan-out's poll loop drives every connection; a redirect starts the next hop on a fresh
// connection of the same request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "net/client.hpp"
#include "net/errors.hpp"
#include "net/hop.hpp"
#include "net/response_reader.hpp"
#include "net/tls.hpp"
#include "net/url.hpp"
#include "util/deadline.hpp"
#include "util/error.hpp"
#include "util/wake.hpp"

namespace net::detail {

// Wakes the fan-out's poll from other threads: when the context is cancelled, and when a name
// lookup has ended. Both may happen on any thread, also while the fan-out is closing down:
// they reach the descriptor only while it is open.
class Wakeup {
  public:
    // The descriptor that poll watches, made on first use; -1 when none could be made.
    int Open();
    // The descriptor if it has been made, else -1.
    int Fd();
    void Signal();
    void Drain();
    void Close();

    std::atomic<bool> cancelled{false};
    std::mutex mutex;  // guards the descriptor and what the lookups hand over

  private:
    std::shared_ptr<util::WakePipe> pipe_;
    bool closed_ = false;
};

// What the connections of one fan-out share.
struct FanoutState {
    const ClientOptions& options;
    TlsContext& tls;
    util::Deadline deadline;
    std::shared_ptr<Wakeup> wakeup;
    const std::function<void(std::size_t, util::Result<Response>)>& report;
    // Each connection ends, with an empty response, as soon as it is open, having sent
    // nothing: a port probe.
    bool connect_only = false;
    // One read buffer for all, left uninitialised: zeroing it would touch all 16 of its pages
    // where a short answer needs one.
    static constexpr std::size_t kScratchSize = 64 * 1024;
    std::unique_ptr<char[]> scratch = std::make_unique_for_overwrite<char[]>(kScratchSize);
    // What one connection may read in one turn of the poll loop before the others, the
    // deadline and the signals have their turn: a peer that sends faster than it is read
    // would otherwise keep the loop in its read for ever.
    static constexpr std::size_t kSliceBytes = 4 * kScratchSize;

    Stop StopNow() const;
};

class Connection {
  public:
    Connection(FanoutState& engine, std::size_t index, const Request& request, Hop hop);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Moves the request on as far as it goes without waiting, reading at most one slice;
    // `revents` are what poll saw on Fd() (0: nothing yet, or no socket).
    void Advance(short revents);
    // Ends the request with `cause` unless it has ended.
    void Abort(const std::string& cause);
    // Ends the request because of its deadline or a cancellation.
    void Interrupt(Stop stop);

    bool Ended() const { return phase_ == Phase::kEnded; }
    bool LookingUp() const { return phase_ == Phase::kLookup; }
    // Stopped at the end of its slice, not to wait: the next turn goes on without poll.
    bool Yielded() const { return yielded_; }
    int Fd() const { return fd_; }
    short Events() const { return events_; }

  private:
    enum class Phase {
        kStart,
        kLookup,
        kDial,
        kConnecting,
        kTunnelSend,
        kTunnelHead,
        kHandshake,
        kSend,
        kHead,
        kBody,
        kEnded
    };
    struct Lookup;

    bool Step();
    bool Start();
    bool StartLookup(const std::string& host, std::uint16_t port);
    bool TakeLookup();
    bool Dial();
    bool FinishConnect();
    bool Connected();
    bool StartTls();
    bool Handshake();
    bool Send();
    bool ReadHead();
    bool HeadArrived();
    bool TunnelArrived();
    bool ReadBody();
    bool EndBody(ErrorCode ec);
    // A read within the slice; nullopt once the slice is used up.
    std::optional<Io> Receive();
    bool Wait(short events);
    // Ends the request with the client's failure: `Method "URL": cause`.
    bool Fail(std::string_view cause);
    // Ends the request with `error` as it is: one worded already, or a caller's callback's.
    bool Fail(const util::Error& error);
    bool Complete();
    void CloseSocket();

    FanoutState& fanout_;
    std::size_t index_;
    const Request& request_;
    Hop hop_;
    Phase phase_ = Phase::kStart;
    std::optional<Url> proxy_;
    std::string dial_prefix_;  // "proxyconnect tcp: " while the proxy is dialled
    std::shared_ptr<Lookup> lookup_;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints_;
    std::size_t endpoint_ = 0;
    int fd_ = -1;
    short events_ = 0;
    std::size_t slice_left_ = 0;
    bool yielded_ = false;
    std::unique_ptr<TlsSession> tls_;
    std::string out_;  // to send
    std::size_t sent_ = 0;
    Response tunnel_;  // the proxy's answer to CONNECT
    Response response_;
    std::optional<ResponseReader> reader_;
    std::optional<BodySink> sink_;
};

}  // namespace net::detail
