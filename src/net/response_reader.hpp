// Reading a response as its bytes arrive: the head (up to five interim answers skipped), then
// the body into Response::body or the request's callbacks, up to the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/client.hpp"
#include "net/errors.hpp"
#include "net/hop.hpp"
#include "util/error.hpp"

namespace net::detail {

// The cap on a response head as received.
inline constexpr std::size_t kHeaderLimit = 1024 * 1024;

// A response head as Beast's strict parser reads it, and how many bytes of the input it took.
struct StrictHead {
    std::string text;
    std::size_t consumed = 0;
};

// Some small servers end a head's lines with a bare LF and leave out the reason phrase, with
// or without the blank after the code; both are read as the server meant them. The head is
// rewritten with CRLF line ends and a blank after a lone code, so that Beast still judges
// everything else. Nullopt while the head has not ended. A status line that is no version and
// a code is left as it came, for Beast to refuse.
std::optional<StrictHead> TidyHead(std::string_view input);

// The body of a final answer to `hop` as it arrives: into Response::body or the request's
// on_body, up to the cap. Its errors are the request's: the client's own, or those the
// request's callbacks returned.
class BodySink {
  public:
    BodySink(const Request& request, const Hop& hop, Response& response,
             std::uint64_t default_limit);

    // Once the head is in: the declared length against the cap, then the caller's on_head.
    util::Status Start();
    // Takes a piece of the body; sets `ec` to stop the parser.
    std::size_t operator()(std::string_view piece, ErrorCode& ec);
    // What the end of reading the body with `ec` means; `need_eof` when the body lasts until
    // the connection ends.
    util::Status Finish(ErrorCode ec, bool need_eof);

  private:
    util::Error TooLarge() const;

    const Request& request_;
    const Hop& hop_;
    Response& response_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    bool over_limit_ = false;
    // What on_body last returned; its error stopped the body.
    util::Status on_body_status_;
};

// Parses a response into a Response: the reason phrase exactly as received (Beast's own
// message type would put the standard phrase in place of an empty one) and the body handed
// piece by piece to the sink.
class ResponseReader {
  public:
    ResponseReader(Response& response, bool head_request);
    ResponseReader(const ResponseReader&) = delete;
    ResponseReader& operator=(const ResponseReader&) = delete;
    ~ResponseReader();

    // Takes bytes of the head and sets `done` once the final head is in; what follows it is
    // kept for the body.
    ErrorCode TakeHead(std::string_view data, bool& done);
    // Why the stream ended before the head did.
    ErrorCode HeadCut() const;

    // From here on the body goes to `sink`; true when it is already complete.
    bool StartBody(BodySink& sink);
    // Takes bytes of the body (what came with the head first); sets `done` at its end.
    ErrorCode TakeBody(std::string_view data, bool& done);
    // The stream ended within the body: its end, or an error.
    ErrorCode BodyCut();
    bool NeedEof() const;

  private:
    class Parser;
    void Restart();
    // The heads in pending_ from `start` on, moving `start` past each one taken.
    ErrorCode TakeHeads(std::size_t& start, bool& done);
    ErrorCode Put(std::string_view data, std::size_t& used);

    // Interim answers taken before the final one, as Go's client allows.
    static constexpr int kMaxInterim = 5;

    Response& response_;
    bool head_request_;
    std::unique_ptr<Parser> parser_;
    std::string pending_;           // received, not yet parsed
    std::size_t head_scanned_ = 0;  // bytes of pending_ known to hold no end of the head
    int interim_ = 0;
};

}  // namespace net::detail
