// One connection of the server, as a state machine on the server's thread: wait for a request,
// read its head and body under the time limits, hand it to its handler on a thread of its own,
// write the reply, then wait for the next request or linger and close.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "net/server.hpp"

namespace net {

// How long a reply may wait for the peer to take it before its connection may be closed to
// make room for a new one; a reply on its way is not cut short.
constexpr std::chrono::milliseconds kStalledWrite{1000};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
  public:
    ServerConnection(Server::Impl& server, boost::asio::ip::tcp::socket socket);

    void Start() { WaitForRequest(); }

    // How readily the server may close this connection to make room for a new one (lower
    // first) and since when it has waited; nullopt while a handler works on its request or
    // its reply is on its way.
    std::optional<std::pair<int, std::chrono::steady_clock::time_point>> EvictionRank(
        std::chrono::steady_clock::time_point now) const;

    bool Writing() const { return state_ == State::kWriting; }

    // Closes the connection when it waits for a request; others finish their reply first.
    void CloseIfIdle() {
        if (state_ == State::kWaiting) Close();
    }

    void Close();

  private:
    enum class State { kWaiting, kReading, kReadingBody, kHandling, kWriting, kLingering, kClosed };
    using ErrorCode = boost::system::error_code;

    void ArmTimer(std::chrono::milliseconds limit);
    void WaitForRequest();
    void ReadHeader();
    void OnHeader(ErrorCode ec);
    void ReadBody();
    void OnBody(ErrorCode ec);
    // A request the parser cannot read, in its head or in its body (a chunk size too large
    // for any integer, say), is answered; a peer that stopped sending or vanished is not.
    void Refuse(ErrorCode ec);
    void ReplyTooLarge();
    void Dispatch();
    static void RunHook(const std::function<void()>& hook);
    void Write(ServerResponse response);
    void WriteAndClose(std::string bytes);
    // Half-closes and reads what the peer still sends, up to its end or kLinger.
    void Linger();
    void Drain();

    Server::Impl& server_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    std::uint64_t timer_generation_ = 0;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    State state_ = State::kWaiting;
    std::chrono::steady_clock::time_point read_started_;
    std::chrono::steady_clock::time_point since_;  // start of the present wait for the peer
    bool keep_alive_ = true;
    bool head_request_ = false;
    std::string continue_;
    std::string out_;
    std::array<char, 4096> scratch_{};
};

}  // namespace net
