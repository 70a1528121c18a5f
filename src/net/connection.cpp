/*
 * One request's state machine, driven by the fan-out's poll loop. Advance calls Step again and
 * again. Each phase method does what it can without blocking, then either sets the next phase and
 * returns true, or records the events to poll for through Wait and returns false. A request ends
 * through Fail or Complete, which close the socket, set kEnded and call the fan-out's report. Name
 * lookups run getaddrinfo on a shared thread group and hand back a Lookup guarded by
 * Wakeup::mutex, then signal the poll's pipe. Reads share one scratch buffer and are capped per
 * turn by the slice.
 */
#include "net/connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <openssl/x509.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/system/error_code.hpp>

#include "util/threads.hpp"
#include "util/utf8.hpp"

namespace net::detail {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;

// getaddrinfo cannot be interrupted, so a name lookup runs on a thread of its own that a
// request can stop waiting for at its deadline or on cancellation. Such a thread runs on
// after its request has ended; this group joins it, once it has ended, when a later lookup
// starts. One still in getaddrinfo when the program ends is not waited for: main leaves
// through _Exit, without static destructors, and the thread ends with the process. (Builds
// that return from main, the sanitizer's, run the group's destructor, which waits for it.)
util::ThreadGroup& LookupThreads() {
    static util::ThreadGroup threads;
    return threads;
}

// Endpoints are held as 16-byte IPv6 addresses. A v4-mapped one becomes a plain IPv4 address
// again, so Dial opens an IPv4 socket for it.
Tcp::endpoint EndpointOf(const IpBytes& ip, std::uint16_t port) {
    asio::ip::address_v6::bytes_type bytes;
    std::copy(ip.begin(), ip.end(), bytes.begin());
    const asio::ip::address_v6 v6(bytes);
    const asio::ip::address address =
        v6.is_v4_mapped() ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, v6))
                          : asio::ip::address(v6);
    return Tcp::endpoint(address, port);
}

}  // namespace

int Wakeup::Open() {
    std::lock_guard lock(mutex);
    // The pipe is made lazily, when a lookup first needs it. After Close it is never made again,
    // so a lookup that ends late cannot bring it back.
    if (!pipe_ && !closed_) pipe_ = util::WakePipe::Make();
    return pipe_ ? pipe_->ReadFd() : -1;
}

int Wakeup::Fd() {
    std::lock_guard lock(mutex);
    return pipe_ ? pipe_->ReadFd() : -1;
}

void Wakeup::Signal() {
    std::lock_guard lock(mutex);
    if (pipe_) pipe_->Wake();
}

void Wakeup::Drain() {
    // The pipe is copied out under the lock and cleared outside it. The shared pointer keeps it
    // alive if Close runs meanwhile.
    std::shared_ptr<util::WakePipe> pipe;
    {
        std::lock_guard lock(mutex);
        pipe = pipe_;
    }
    if (pipe) pipe->Clear();
}

void Wakeup::Close() {
    std::lock_guard lock(mutex);
    pipe_.reset();
    closed_ = true;
}

Stop FanoutState::StopNow() const {
    // Cancellation is checked before the deadline, so a request that is both cancelled and late
    // reports the cancellation.
    if (wakeup->cancelled) return Stop::kCancel;
    if (deadline.Passed()) return Stop::kTimeout;
    return Stop::kNone;
}

// What a lookup thread hands over, under Wakeup::mutex.
struct Connection::Lookup {
    // Set last, under the mutex. TakeLookup reads rc and endpoints only once this is true.
    bool done = false;
    int rc = 0;
    std::vector<Tcp::endpoint> endpoints;
};

Connection::Connection(FanoutState& engine, std::size_t index, const Request& request, Hop hop)
    : fanout_(engine), index_(index), request_(request), hop_(std::move(hop)) {}

Connection::~Connection() {
    CloseSocket();
}

void Connection::Advance(short revents) {
    // Each call grants a fresh read slice. Receive spends it and sets yielded_ when it runs out.
    slice_left_ = FanoutState::kSliceBytes;
    yielded_ = false;
    // While connecting, only poll can tell that the connect has finished. With no events the
    // connection keeps waiting. Otherwise FinishConnect fails, goes back to kDial for the next
    // endpoint, or goes on once connected.
    if (phase_ == Phase::kConnecting && (revents == 0 || !FinishConnect())) return;
    while (phase_ != Phase::kEnded && Step()) {
    }
}

void Connection::Abort(const std::string& cause) {
    if (!Ended()) Fail(cause);
}

void Connection::Interrupt(Stop stop) {
    // StopCause is told whether the body was being read, so a time-out during the body is worded
    // apart from one before the head.
    Abort(StopCause(stop, phase_ == Phase::kBody));
}

// One phase's work; true when it moved on to a phase that can go on at once.
bool Connection::Step() {
    switch (phase_) {
        case Phase::kStart:
            return Start();
        case Phase::kLookup:
            return TakeLookup();
        case Phase::kDial:
            return Dial();
        case Phase::kTunnelSend:
        case Phase::kSend:
            return Send();
        case Phase::kTunnelHead:
        case Phase::kHead:
            return ReadHead();
        case Phase::kHandshake:
            return Handshake();
        case Phase::kBody:
            return ReadBody();
        case Phase::kConnecting:
        case Phase::kEnded:
            break;
    }
    // kConnecting waits for poll in Advance and kEnded has nothing left to do, so both stop the
    // loop.
    return false;
}

// The hop's checks and its proxy, then where to connect.
bool Connection::Start() {
    const Url& url = hop_.url;
    // This runs for every hop, so a redirect to an unsupported scheme or to an empty host also
    // fails here.
    if (url.scheme != "http" && url.scheme != "https")
        return Fail(fmt::format("unsupported protocol scheme \"{}\"", url.scheme));
    if (url.host.empty()) return Fail("http: no Host in request URL");
    // The request's own proxy function wins over the client's. A nullopt choice means a direct
    // connection.
    const ProxyFunc& choose = request_.proxy ? request_.proxy : fanout_.options.proxy;
    auto choice = choose(url);
    if (!choice) return Fail(choice.error().Message());
    proxy_ = std::move(*choice);
    // Only plain-http proxies are spoken to. An https URL still goes through one, by a CONNECT
    // tunnel.
    if (proxy_ && proxy_->scheme != "http")
        return Fail(fmt::format("proxy scheme \"{}\" is not supported", proxy_->scheme));
    // This is checked before any socket or lookup, so a redirect hop that begins after the
    // deadline stops here.
    if (const Stop stop = fanout_.StopNow(); stop != Stop::kNone)
        return Fail(StopCause(stop, false));

    const Url& dial = proxy_ ? *proxy_ : url;
    // The prefix marks errors while the proxy is being reached. Connected clears it for plain
    // http, and StartTls clears it once a tunnel stands.
    dial_prefix_ = proxy_ ? "proxyconnect tcp: " : "";
    endpoints_.clear();
    endpoint_ = 0;
    if (const auto ip = ParseIp(dial.host)) {
        endpoints_.push_back(EndpointOf(*ip, dial.EffectivePort()));
        phase_ = Phase::kDial;
        return true;
    }
    return StartLookup(dial.host, dial.EffectivePort());
}

bool Connection::StartLookup(const std::string& host, std::uint16_t port) {
    phase_ = Phase::kLookup;
    lookup_ = std::make_shared<Lookup>();
    // The wake pipe must exist before the thread starts. Otherwise Signal has no descriptor to
    // write to, and poll would not learn that the lookup ended.
    if (fanout_.wakeup->Open() < 0) return Fail("pipe: " + LowerFirst(LastError().message()));
    const util::Status started =
        LookupThreads().Start([wakeup = fanout_.wakeup, lookup = lookup_, host, port] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_family = AF_UNSPEC;
            addrinfo* list = nullptr;
            const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
            std::vector<Tcp::endpoint> endpoints;
            // Only IPv4 and IPv6 results are kept, in the resolver's order, and Dial tries them
            // one after another.
            for (addrinfo* it = list; rc == 0 && it; it = it->ai_next) {
                if (it->ai_family != AF_INET && it->ai_family != AF_INET6) continue;
                Tcp::endpoint endpoint;
                std::memcpy(endpoint.data(), it->ai_addr, it->ai_addrlen);
                endpoints.push_back(endpoint);
            }
            if (list) freeaddrinfo(list);
            {
                std::lock_guard lock(wakeup->mutex);
                lookup->rc = rc;
                lookup->endpoints = std::move(endpoints);
                lookup->done = true;
            }
            wakeup->Signal();
        });
    if (!started) return Fail(started.error().Message());
    // Returning false waits until the thread signals and TakeLookup sees done.
    return false;
}

bool Connection::TakeLookup() {
    int rc = 0;
    {
        std::lock_guard lock(fanout_.wakeup->mutex);
        // A wake-up meant for another connection leaves this one in kLookup.
        if (!lookup_->done) return false;
        rc = lookup_->rc;
        endpoints_ = std::move(lookup_->endpoints);
    }
    lookup_.reset();
    if (rc != 0 || endpoints_.empty()) {
        // A successful but empty list also counts as no such host. For example, rc EAI_NONAME for
        // host h gives "dial tcp: lookup h: no such host".
        const std::string cause = rc == EAI_NONAME || rc == EAI_NODATA || endpoints_.empty()
                                      ? "no such host"
                                      : LowerFirst(gai_strerror(rc));
        const Url& dial = proxy_ ? *proxy_ : hop_.url;
        return Fail(fmt::format("{}dial tcp: lookup {}: {}", dial_prefix_, dial.host, cause));
    }
    phase_ = Phase::kDial;
    return true;
}

// Connects to the current endpoint, or the next ones while they fail at once. A plain request
// is put together first, so that it follows the connect at once: a server that had to wait for
// it would go to sleep, and waking it costs more than the building.
bool Connection::Dial() {
    // The request is built once per hop, while out_ is empty, because failed connects return here
    // for the next endpoint. For https it is built after the handshake instead, and a port probe
    // never builds it.
    if (!fanout_.connect_only && hop_.url.scheme != "https" && out_.empty()) {
        out_ = Wire(hop_, proxy_, fanout_.options.user_agent);
    }
    while (true) {
        const Tcp::endpoint& endpoint = endpoints_[endpoint_];
        // The socket is non-blocking, so connect returns EINPROGRESS instead of waiting.
        fd_ = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ >= 0) {
            if (::connect(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
                return Connected();
            }
            // EINTR is handled like EINPROGRESS: the connect goes on, and poll reports when it
            // ends.
            if (errno == EINPROGRESS || errno == EINTR) {
                phase_ = Phase::kConnecting;
                return Wait(POLLOUT);
            }
        }
        // An immediate failure closes this socket and tries the next endpoint. Only the last
        // endpoint's error is reported.
        const ErrorCode ec = LastError();
        CloseSocket();
        if (++endpoint_ == endpoints_.size()) return Fail(dial_prefix_ + DialCause(endpoint, ec));
    }
}

bool Connection::FinishConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the outcome of the connect that was under way. If getsockopt itself fails,
    // its errno is used.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return Connected();
    CloseSocket();
    const Tcp::endpoint& endpoint = endpoints_[endpoint_];
    if (++endpoint_ == endpoints_.size()) {
        return Fail(dial_prefix_ +
                    DialCause(endpoint, ErrorCode(error, boost::system::system_category())));
    }
    // Back to kDial with the next endpoint. Returning true lets Advance try it in the same turn.
    phase_ = Phase::kDial;
    return true;
}

bool Connection::Connected() {
    if (fanout_.connect_only) return Complete();
    const Url& url = hop_.url;
    if (url.scheme != "https") {
        dial_prefix_.clear();
        phase_ = Phase::kSend;
    } else if (proxy_) {
        out_ = TunnelRequest(url, *proxy_, fanout_.options.user_agent);
        phase_ = Phase::kTunnelSend;
    } else {
        return StartTls();
    }
    // Both paths send out_ from its start. For plain http, out_ holds the request built in Dial.
    sent_ = 0;
    return true;
}

bool Connection::StartTls() {
    dial_prefix_.clear();
    // The shared TLS context is fetched here, so it is set up only when an https connection first
    // needs it.
    auto context = fanout_.tls.Get();
    if (!context) return Fail(context.error().Message());
    tls_ = std::make_unique<TlsSession>(*context, fd_, hop_.url.host);
    phase_ = Phase::kHandshake;
    return true;
}

bool Connection::Handshake() {
    const Io io = tls_->Handshake();
    if (io.wait) return Wait(io.wait);
    if (io.error) {
        // After a failed handshake, the certificate check's result tells a verification failure
        // apart from other TLS errors.
        const long verify = tls_->VerifyResult();
        if (verify != X509_V_OK) {
            return Fail("tls: failed to verify certificate: " +
                        VerifyFailure(verify, hop_.url.host));
        }
        return Fail("tls: " + LowerFirst(io.error.message()));
    }
    out_ = Wire(hop_, proxy_, fanout_.options.user_agent);
    sent_ = 0;
    phase_ = Phase::kSend;
    return true;
}

bool Connection::Send() {
    while (sent_ < out_.size()) {
        const std::string_view rest = std::string_view(out_).substr(sent_);
        // A partial write moves sent_ forward. A would-block returns with the events to poll for,
        // and the next Advance resumes at the same offset.
        const Io io = tls_ ? tls_->Send(rest) : SendSome(fd_, rest);
        if (io.wait) return Wait(io.wait);
        if (io.error) return Fail(dial_prefix_ + "write: " + LowerFirst(io.error.message()));
        sent_ += io.bytes;
    }
    // out_ is emptied once sent, so Dial builds a fresh request for a redirect hop.
    out_ = {};
    if (phase_ == Phase::kTunnelSend) {
        // A successful CONNECT answer has no body.
        reader_.emplace(tunnel_, true);
        phase_ = Phase::kTunnelHead;
        return true;
    }
    response_.url = hop_.url.Str();
    // For HEAD the reader is told that no body follows.
    reader_.emplace(response_, hop_.method == "HEAD");
    phase_ = Phase::kHead;
    // Over TLS the answer may already wait in OpenSSL's buffer; on a plain socket it comes
    // later, so the next poll is one read sooner.
    return tls_ ? true : Wait(POLLIN);
}

std::optional<Io> Connection::Receive() {
    // With the slice spent, yielded_ makes the loop come back without polling, since data may
    // still be buffered.
    if (slice_left_ == 0) {
        yielded_ = true;
        return std::nullopt;
    }
    char* scratch = fanout_.scratch.get();
    const std::size_t size = std::min(slice_left_, FanoutState::kScratchSize);
    Io io = tls_ ? tls_->Receive(scratch, size) : ReceiveSome(fd_, scratch, size);
    slice_left_ -= std::min(slice_left_, io.bytes);
    return io;
}

bool Connection::ReadHead() {
    while (true) {
        const auto received = Receive();
        if (!received) return false;
        const Io& io = *received;
        if (io.wait) return Wait(io.wait);
        bool done = false;
        ErrorCode ec = io.error;
        // An EOF before the head is complete is handed to HeadCut, which gives the error for a
        // head cut short.
        if (ec == asio::error::eof) {
            ec = reader_->HeadCut();
        } else if (!ec) {
            ec = reader_->TakeHead({fanout_.scratch.get(), io.bytes}, done);
        }
        if (ec) return Fail(dial_prefix_ + ReadCause(ec));
        // The same reader parses both the proxy's CONNECT answer and the real response. The phase
        // tells which of them arrived.
        if (done) return phase_ == Phase::kTunnelHead ? TunnelArrived() : HeadArrived();
    }
}

bool Connection::TunnelArrived() {
    reader_.reset();
    // Any status other than 200 ends the request with the proxy's reason phrase, cut short, or
    // "unknown status code" when the proxy sent none.
    if (tunnel_.status != 200)
        return Fail(tunnel_.reason.empty() ? "unknown status code"
                                           : util::CutPeerText(tunnel_.reason));
    return StartTls();
}

bool Connection::HeadArrived() {
    // When a redirect is followed, the socket is closed and the request restarts at kStart with a
    // fresh Response. The proxy choice, lookup and dial are then done again for the next hop.
    if (IsFollowedRedirect(response_)) {
        if (auto followed =
                FollowRedirect(hop_, response_, request_, fanout_.options.max_redirects);
            !followed)
            return Fail(followed.error());
        CloseSocket();
        reader_.reset();
        response_ = Response{};
        phase_ = Phase::kStart;
        return true;
    }
    // The sink decides where the body goes and what cap applies. An error from its Start is passed
    // on as it is.
    sink_.emplace(request_, hop_, response_, fanout_.options.max_body_bytes);
    if (auto started = sink_->Start(); !started) return Fail(started.error());
    phase_ = Phase::kBody;
    // StartBody returns true when there is no body to read, so the request completes at once.
    if (reader_->StartBody(*sink_)) return Complete();
    bool done = false;
    // An empty feed lets the reader finish a body that may already be complete, before waiting for
    // more input.
    const ErrorCode ec = reader_->TakeBody({}, done);
    if (ec || done) return EndBody(ec);
    return true;
}

bool Connection::ReadBody() {
    while (true) {
        const auto received = Receive();
        if (!received) return false;
        const Io& io = *received;
        if (io.wait) return Wait(io.wait);
        // An EOF in the body is handed to BodyCut for its verdict. Other read errors go straight
        // to EndBody.
        if (io.error) return EndBody(io.error == asio::error::eof ? reader_->BodyCut() : io.error);
        bool done = false;
        const ErrorCode ec = reader_->TakeBody({fanout_.scratch.get(), io.bytes}, done);
        if (ec || done) return EndBody(ec);
    }
}

bool Connection::EndBody(ErrorCode ec) {
    // Finish gets the read error and whether the body needed an EOF to end, and it can still turn
    // the request into a failure.
    if (auto finished = sink_->Finish(ec, reader_->NeedEof()); !finished)
        return Fail(finished.error());
    return Complete();
}

bool Connection::Wait(short events) {
    // Wait only records what to poll for. Returning false stops Advance's loop until poll reports
    // these events on Fd().
    events_ = events;
    return false;
}

bool Connection::Fail(std::string_view cause) {
    return Fail(HopError(request_, hop_, cause));
}

bool Connection::Fail(const util::Error& error) {
    // The socket is closed before the report, so an ended request's descriptor is not polled
    // again.
    CloseSocket();
    phase_ = Phase::kEnded;
    fanout_.report(index_, error);
    return false;
}

bool Connection::Complete() {
    CloseSocket();
    phase_ = Phase::kEnded;
    fanout_.report(index_, std::move(response_));
    return false;
}

void Connection::CloseSocket() {
    // The TLS session is dropped before its descriptor is closed. events_ is cleared so poll is
    // asked nothing for this connection.
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    events_ = 0;
}

}  // namespace net::detail
