// The update's requests: its two HTTP clients, and the GET of a release resource with the
// error texts of a failed request.
#pragma once

#include <string>
#include <string_view>

#include "net/http.hpp"
#include "util/error.hpp"

namespace net {
class Client;
}  // namespace net

namespace update {

// The client of the lookups, the minimum-version gate and the checksum file: 10 seconds per
// request as a whole, proxies from the environment, redirects followed; not tied to the
// command's context.
net::Client& UpdateApiClient();

// The client of the executable's download: 300 seconds per request, body included.
net::Client& UpdateDownloadClient();

// The body of an update request that was answered with status 200, as far as it arrived,
// and how its reading ended: ok when it arrived whole, else the error that cut it short.
// What a cut means is for the reader to say: a decoder may already hold a whole value, the
// checksum file needs all of it.
struct UpdateReply {
    std::string body;
    util::Status body_read;
};

// GETs `url` with UpdateApiClient; `name` ("GitHub API", "Dode API", "checksum file") names
// the request in its errors. Until the head of the answer is in, a failure is the request's
// ("<name> request failed: <cause>"); a status other than 200 fails with "<name> returned
// error: <reason phrase>", and its body is not read. Once a 200 head is in, nothing is an
// error here.
util::Result<UpdateReply> FetchUpdateResource(std::string_view name, const std::string& url,
                                              net::Headers headers = {});

// Why a reply's body did not decode: the error that cut the body short, when the decoder ran
// out of what had arrived before it; else the decoder's own error.
util::Error Undecodable(const UpdateReply& reply, const util::Error& decoding);

}  // namespace update
