/*
 * Builds the wording of request failures: the `Op "URL": cause` frame, and the causes placed in it
 * for socket, certificate, read, stop and header failures. Causes are plain strings that callers
 * put into RequestError. The one private error category gives the too-many-interim-answers code an
 * identity that ReadCause can test for.
 */
#include "net/errors.hpp"

#include <fmt/format.h>
#include <openssl/x509.h>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/error.hpp>

#include <cerrno>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include "util/context.hpp"
#include "util/strings.hpp"

namespace net::detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The operation a request error names: the method with only its first letter in upper
// case, "POST" -> "Post".
std::string OpName(std::string_view method) {
    // Keeps the first byte as given and lowers the rest, so "POST" -> "Post". An empty method
    // stands for GET.
    if (method.empty()) return "Get";
    return std::string(1, method[0]) + util::AsciiLower(method.substr(1));
}

class ClientCategory : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "net.http"; }
    // Every code in this category reads the same text, and only the value 1 is ever made.
    std::string message(int) const override {
        return "net/http: too many 1xx informational responses";
    }
};

}  // namespace

ErrorCode TooManyInterim() {
    // One category object serves every call. Error codes compare equal only when their categories
    // are the same object, and the test in ReadCause relies on that.
    static const ClientCategory kCategory;
    return ErrorCode(1, kCategory);
}

util::Error RequestError(std::string_view method, const std::string& url, std::string_view cause) {
    return util::Errorf("{} \"{}\": {}", OpName(method), url, cause);
}

ErrorCode LastError() {
    // Reads errno at the moment of the call, so it must come right after the failing call, before
    // anything else can change errno.
    return ErrorCode(errno, boost::system::system_category());
}

std::string DialCause(const asio::ip::tcp::endpoint& endpoint, const ErrorCode& ec) {
    const auto address = endpoint.address();
    // An IPv6 address is put in brackets so the port's colon stands apart: "[::1]:8080".
    return fmt::format("dial tcp {}:{}: connect: {}",
                       address.is_v6() ? "[" + address.to_string() + "]" : address.to_string(),
                       endpoint.port(), LowerFirst(ec.message()));
}

std::string VerifyFailure(long result, const std::string& host) {
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "x509: certificate is not valid for " + host;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            return "x509: certificate signed by unknown authority";
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "x509: certificate has expired or is not yet valid";
        default:
            // Codes not grouped above take OpenSSL's own text for the verify result.
            return std::string("x509: ") + X509_verify_cert_error_string(result);
    }
}

std::string StopCause(Stop stop, bool reading_body) {
    // Any stop other than kCancel gets the deadline wording.
    if (stop == Stop::kCancel) return std::string(util::kContextCanceled);
    return std::string(util::kContextDeadlineExceeded) +
           (reading_body ? " (Client.Timeout or context cancellation while reading body)"
                         : " (Client.Timeout exceeded while awaiting headers)");
}

std::string ReadCause(const ErrorCode& ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof) return "EOF";
    if (ec == TooManyInterim()) return ec.message();
    if (ec == http::error::partial_message || ec == asio::ssl::error::stream_truncated)
        return "unexpected EOF";
    // Order matters here. end_of_stream and partial_message share Beast's HTTP error category, so
    // they are caught above before every other error in that category is reported as malformed.
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
        return "malformed HTTP response: " + ec.message();
    return "read: " + LowerFirst(ec.message());
}

util::Status CheckHeaders(const Headers& headers) {
    for (const auto& header : headers) {
        // The first bad header ends the check, and only its quoted name goes into the error.
        if (BreaksHeaderLine(header.name))
            return util::Error("net/http: invalid header field name " +
                               util::QuoteName(header.name));
        if (BreaksHeaderLine(header.value))
            return util::Error("net/http: invalid header field value for " +
                               util::QuoteName(header.name));
    }
    return util::Ok();
}

}  // namespace net::detail
