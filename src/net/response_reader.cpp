/*
 * Turns the bytes of a response into a Response in two phases. TakeHead gathers bytes in pending_
 * until HasHeadEnd sees a blank line. TidyHead then rewrites that head into strict CRLF form, and
 * a Beast basic_parser subclass stores the status, reason and headers. A 1xx head other than 101
 * discards the parser and starts the head phase again. After StartBody hands over a BodySink,
 * TakeBody feeds in the remaining bytes, and the parser passes each body piece to the sink, which
 * enforces the cap.
 */
#include "net/response_reader.hpp"

#include <functional>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/string_type.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include "net/http.hpp"

namespace net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Each line is cut at its LF, drops a CR before it, and is written back ending in CRLF. For
// "HTTP/1.1 204\nA: b\n\n" the text becomes "HTTP/1.1 204 \r\nA: b\r\n\r\n" and consumed is 19,
// just past the blank line. The status line had one space, so it gained a second one and Beast
// reads an empty reason.
std::optional<StrictHead> TidyHead(std::string_view input) {
    StrictHead head;
    std::size_t start = 0;
    for (std::size_t end; (end = input.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        std::string_view line = input.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The start > 0 check keeps an empty first line from counting as the end of the head.
        if (start > 0 && line.empty()) {
            head.text += "\r\n";
            head.consumed = end + 1;
            return head;
        }
        head.text += line;
        if (start == 0) {
            const auto blank = line.find(' ');
            if (blank != std::string_view::npos &&
                line.find(' ', blank + 1) == std::string_view::npos)
                head.text += ' ';
        }
        head.text += "\r\n";
    }
    return std::nullopt;
}

namespace {

// Whether `input` holds a blank line after the status line, looking from about `from` on.
bool HasHeadEnd(std::string_view input, std::size_t from) {
    // This finds an LF preceded by LF or by CR LF, so "\n\n" matches, and so does "\r\n\r\n"
    // through its last three bytes.
    for (std::size_t at = from < 2 ? 0 : from - 2;
         (at = input.find('\n', at)) != std::string_view::npos; ++at) {
        if (at >= 1 && input[at - 1] == '\n') return true;
        if (at >= 2 && input[at - 1] == '\r' && input[at - 2] == '\n') return true;
    }
    return false;
}

}  // namespace

BodySink::BodySink(const Request& request, const Hop& hop, Response& response,
                   std::uint64_t default_limit)
    : request_(request),
      hop_(hop),
      response_(response),
      limit_(request.max_body_bytes.value_or(default_limit)) {}

util::Error BodySink::TooLarge() const {
    return HopError(request_, hop_,
                    fmt::format("response body too large (limit {} bytes)", limit_));
}

// With truncate_at_limit, a declared length over the cap is allowed here; the body is cut at the
// cap instead.
util::Status BodySink::Start() {
    if (!request_.truncate_at_limit && response_.content_length &&
        *response_.content_length > limit_)
        return TooLarge();
    if (request_.on_head) return request_.on_head(response_);
    return util::Ok();
}

// Example: with a limit of 10 and 8 bytes taken, a 5-byte piece gives take = 2. Those 2 bytes are
// kept, and message_size stops the parser. An on_body error is instead kept for Finish and
// reported as operation_aborted, with nothing taken.
std::size_t BodySink::operator()(std::string_view piece, ErrorCode& ec) {
    std::size_t take = piece.size();
    if (total_ + take > limit_) {
        take = static_cast<std::size_t>(limit_ - total_);
        over_limit_ = true;
    }
    if (take > 0) {
        if (request_.on_body) {
            on_body_status_ = request_.on_body(piece.substr(0, take));
            if (!on_body_status_) {
                ec = asio::error::operation_aborted;
                return 0;
            }
        } else {
            response_.body.append(piece.substr(0, take));
        }
        total_ += take;
    }
    if (over_limit_) ec = asio::error::message_size;
    return take;
}

// The on_body error is checked before the cap, and the cap before `ec`. That way the message_size
// or operation_aborted that the sink itself set never surfaces as a read error.
util::Status BodySink::Finish(ErrorCode ec, bool need_eof) {
    if (!on_body_status_) return on_body_status_;
    if (over_limit_) {
        if (!request_.truncate_at_limit) return TooLarge();
        response_.truncated = true;
        return util::Ok();
    }
    // A peer may end a close-delimited body without a TLS close_notify.
    if (ec == asio::ssl::error::stream_truncated && need_eof) ec = {};
    if (ec) return HopError(request_, hop_, ReadCause(ec));
    return util::Ok();
}

class ResponseReader::Parser : public http::basic_parser<false> {
  public:
    // Headers are cleared for each new parser, so an interim answer's fields do not carry into the
    // final one.
    explicit Parser(Response& response) : response_(response) {
        response_.headers.clear();
        // The cap holds for the head as received (TidyHead's input); its rewrite may be longer.
        header_limit(2 * kHeaderLimit + 2);
        body_limit(std::numeric_limits<std::uint64_t>::max());  // capped by the sink
    }

    BodySink* sink = nullptr;

  private:
    void on_request_impl(http::verb, beast::string_view, beast::string_view, int,
                         ErrorCode&) override {}
    void on_response_impl(int code, beast::string_view reason, int, ErrorCode&) override {
        response_.status = code;
        response_.reason = std::string(reason);
    }
    void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                       ErrorCode&) override {
        response_.headers.push_back({std::string(name), std::string(value)});
    }
    void on_header_impl(ErrorCode&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}
    std::size_t on_body_impl(beast::string_view body, ErrorCode& ec) override {
        // With no sink set, body bytes are reported as taken and then dropped.
        return sink ? (*sink)(std::string_view(body.data(), body.size()), ec) : body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, ErrorCode&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, ErrorCode& ec) override {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(ErrorCode&) override {}

    Response& response_;
};

ResponseReader::ResponseReader(Response& response, bool head_request)
    : response_(response), head_request_(head_request) {
    Restart();
}

ResponseReader::~ResponseReader() = default;

void ResponseReader::Restart() {
    parser_ = std::make_unique<Parser>(response_);
    // skip(true) tells Beast that no body follows the head, whatever Content-Length says.
    if (head_request_) parser_->skip(true);
}

ErrorCode ResponseReader::TakeHead(std::string_view data, bool& done) {
    pending_.append(data);
    std::size_t start = 0;
    const ErrorCode ec = TakeHeads(start, done);
    // Once per read, not once per head: a run of interim answers costs what reading it costs.
    pending_.erase(0, start);
    return ec;
}

ErrorCode ResponseReader::TakeHeads(std::size_t& start, bool& done) {
    while (true) {
        const std::string_view rest = std::string_view(pending_).substr(start);
        // A peer that sends its head a byte at a time must not make each byte cost a scan
        // of all that came before it.
        if (!HasHeadEnd(rest, head_scanned_)) {
            head_scanned_ = rest.size();
            return rest.size() >= kHeaderLimit ? http::error::header_limit : ErrorCode{};
        }
        head_scanned_ = 0;
        const auto head = TidyHead(rest);
        if (!head) return http::error::partial_message;
        if (head->consumed > kHeaderLimit) return http::error::header_limit;
        ErrorCode ec;
        parser_->put(asio::buffer(head->text), ec);
        start += head->consumed;
        if (ec) return ec;
        const int status = response_.status;
        // A 101 is handled as final, like any status of 200 or above. If "100 Continue" and "200
        // OK" arrive in one read, the first head resets the parser and the loop then takes the
        // second head from `start`.
        if (status >= 100 && status < 200 && status != 101) {
            // An interim answer; a peer that sends nothing else would hold the request.
            if (++interim_ > kMaxInterim) return TooManyInterim();
            Restart();
            continue;
        }
        if (const auto length = parser_->content_length()) response_.content_length = *length;
        done = true;
        return {};
    }
}

ErrorCode ResponseReader::HeadCut() const {
    return pending_.empty() ? http::error::end_of_stream : http::error::partial_message;
}

// eager(true) lets put carry on into the body instead of stopping after the head. This returns
// true when the head alone ends the message, as with Content-Length: 0 or skip.
bool ResponseReader::StartBody(BodySink& sink) {
    parser_->sink = &sink;
    parser_->eager(true);
    return parser_->is_done();
}

ErrorCode ResponseReader::Put(std::string_view data, std::size_t& used) {
    used = 0;
    ErrorCode ec;
    // put can take fewer bytes than it was given, so it is called again on the rest. need_more
    // means the rest must wait for more bytes, and `used` tells the caller where that rest starts.
    while (used < data.size() && !parser_->is_done()) {
        const std::size_t n =
            parser_->put(asio::buffer(data.data() + used, data.size() - used), ec);
        used += n;
        if (ec == http::error::need_more) return {};
        if (ec || n == 0) return ec;
    }
    return {};
}

ErrorCode ResponseReader::TakeBody(std::string_view data, bool& done) {
    std::size_t used = 0;
    ErrorCode ec;
    // When nothing is held over, the new bytes are parsed in place and only an unparsed tail is
    // copied into pending_.
    if (pending_.empty()) {
        ec = Put(data, used);
        if (!ec && !parser_->is_done()) pending_.assign(data.substr(used));
    } else {
        pending_.append(data);
        ec = Put(pending_, used);
        pending_.erase(0, used);
    }
    // What the parser leaves is a chunk's size line with its extensions, or the trailer,
    // not yet ended: bounded as a head is.
    if (!ec && pending_.size() >= kHeaderLimit) ec = http::error::header_limit;
    done = !ec && parser_->is_done();
    return ec;
}

ErrorCode ResponseReader::BodyCut() {
    ErrorCode ec;
    // For a body that runs until the connection closes, put_eof completes it; otherwise Beast
    // reports the message as cut short.
    parser_->put_eof(ec);
    return ec;
}

bool ResponseReader::NeedEof() const {
    return parser_->need_eof();
}

}  // namespace net::detail
