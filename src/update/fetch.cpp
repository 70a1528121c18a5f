/*
 * Holds the update's two shared HTTP clients, and a GET that tells apart three failures: one
 * before the answer's head, a refused status, and a body cut short. FetchUpdateResource records in
 * `head` how far the request got. That decides whether Do's error is wrapped, passed on unchanged,
 * or stored in the reply beside the partial body.
 */
#include "update/fetch.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "net/client.hpp"

namespace update {
namespace {

// Ok for status 200, else the status's reason phrase.
util::Status CheckStatus(std::string_view name, int status) {
    if (status == 200) return util::Ok();
    return util::Errorf("{} returned error: {}", name, net::StatusText(status));
}

}  // namespace

net::Client& UpdateApiClient() {
    // A function-local static, built once on first use and shared by every later caller.
    static net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(10)});
    return client;
}

net::Client& UpdateDownloadClient() {
    static net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(300)});
    return client;
}

util::Result<UpdateReply> FetchUpdateResource(std::string_view name, const std::string& url,
                                              net::Headers headers) {
    enum class Head { kAwaited, kRefused, kAccepted };
    Head head = Head::kAwaited;
    UpdateReply reply;
    net::Request request{.url = url, .headers = std::move(headers)};
    request.on_head = [&](const net::Response& response) -> util::Status {
        // Do hands this error back unchanged, and leaves the body unread.
        if (auto accepted = CheckStatus(name, response.status); !accepted) {
            head = Head::kRefused;
            return accepted;
        }
        head = Head::kAccepted;
        return util::Ok();
    };
    request.on_body = [&](std::string_view piece) -> util::Status {
        // Pieces are appended as they arrive, so a body cut short keeps what came before the cut.
        reply.body += piece;
        return util::Ok();
    };
    auto response = UpdateApiClient().Do(request);
    if (response) return reply;
    switch (head) {
        case Head::kAwaited:
            return response.error().Wrap(fmt::format("{} request failed", name));
        case Head::kRefused:
            return response.error();
        case Head::kAccepted:
            reply.body_read = response.error();
            return reply;
    }
    return response.error();
}

util::Error Undecodable(const UpdateReply& reply, const util::Error& decoding) {
    // A cut body makes a decoder run out of input: a JSON body cut by a timeout reports the
    // timeout rather than an unexpected end.
    if (!reply.body_read && decoding.Is(util::ErrorKind::kUnexpectedEnd)) {
        return reply.body_read.error();
    }
    return decoding;
}

}  // namespace update
