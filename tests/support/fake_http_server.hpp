// An in-process HTTP server for tests, standing in for the maker's web service, GitHub and
// the phones. It listens on 127.0.0.1 (or a given literal address and port), records every
// request and answers from a script:
//
//   support::FakeHttpServer server;                       // 127.0.0.1, free port
//   server.Set("/releases/release.json", {.body = R"({"version":"0.3.0"})"});
//   server.Enqueue("/notify", {.status = 502});           // first POST gets 502, then Set's reply
//   server.Set("/slow", {.delay = std::chrono::seconds(5)});
//   server.Set("/broken", {.drop = true});                // connection closed, no answer
//   ... run the code under test against server.Url("/releases/release.json") ...
//   EXPECT_EQ(server.Requests().at(0).method, "GET");
//
// Paths without a reply get a 404 with the body "404 page not found\n". Replies are written
// the way net::Server writes them (Date, Content-Length, sniffed Content-Type). A delay ends
// early when the server is destroyed, so a test never waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "net/server.hpp"

namespace support {

struct RecordedRequest {
    std::string method;
    std::string target;  // as received, with the query
    std::string path;    // decoded
    std::string raw_query;
    net::Headers headers;  // as received, in order and case
    std::string body;      // raw bytes

    // The first header of that name (any case).
    std::optional<std::string> Header(std::string_view name) const {
        return net::FindHeader(headers, name);
    }
};

struct Reply {
    int status = 200;
    net::Headers headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // before the reply is written
    bool drop = false;                   // close the connection instead of answering
};

class FakeHttpServer {
  public:
    // Fails the test (ADD_FAILURE) when it cannot listen; Port() is then 0.
    explicit FakeHttpServer(std::string ip = "127.0.0.1", std::uint16_t port = 0);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t Port() const;
    // "http://IP:PORT" followed by `path`.
    std::string Url(std::string_view path = "") const;

    // The standing reply for a path, for every method.
    void Set(const std::string& path, Reply reply);
    // A one-shot reply for a path, used before the standing one; several are used in order.
    void Enqueue(const std::string& path, Reply reply);
    // A computed reply for a path (takes precedence over Set; Enqueue'd replies come first).
    void SetHandler(const std::string& path, std::function<Reply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> Requests() const;
    // Waits until at least `count` requests have been recorded; false on time-out.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The server itself, e.g. to shut it down in a test.
    net::Server& Server() { return *server_; }

  private:
    // False: the connection is closed without a reply (Reply::drop).
    bool Handle(const net::ServerRequest& request, net::ServerResponse& response);

    std::string ip_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, Reply> standing_;
    std::map<std::string, std::deque<Reply>> queued_;
    std::map<std::string, std::function<Reply(const RecordedRequest&)>> handlers_;
    std::unique_ptr<net::Server> server_;
};

}  // namespace support
