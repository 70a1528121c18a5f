// Why a request failed, worded as the messages built on it and the scripts that read them
// expect: `Post "http://192.0.2.1:8080/path": dial tcp 192.0.2.1:8080: connect: connection
// refused`.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "net/http.hpp"
#include "util/error.hpp"

namespace net::detail {

using ErrorCode = boost::system::error_code;

// What ended a request before its answer did: its deadline, or its context's cancellation.
enum class Stop { kNone, kTimeout, kCancel };

// The error a request ends with when the client fails it: `Op "URL": cause`. An error of a
// caller's callback ends the request as it is instead.
util::Error RequestError(std::string_view method, const std::string& url, std::string_view cause);

// errno as an error code.
ErrorCode LastError();

// "dial tcp 192.0.2.1:8080: connect: connection refused"
std::string DialCause(const boost::asio::ip::tcp::endpoint& endpoint, const ErrorCode& ec);
// "x509: certificate signed by unknown authority" and its kin, for a failed verification.
std::string VerifyFailure(long result, const std::string& host);
std::string StopCause(Stop stop, bool reading_body);
// A peer that keeps sending interim (1xx) answers in place of the final one, after five.
ErrorCode TooManyInterim();

// A read that failed: "EOF", "unexpected EOF", "malformed HTTP response: ...", "read: ...".
std::string ReadCause(const ErrorCode& ec);

// A header with a line break or NUL in it would let its text add headers, or a request of
// its own, to what is sent; such a request is refused before anything goes out.
// The value stays out of the error: it may be a credential.
util::Status CheckHeaders(const Headers& headers);

}  // namespace net::detail
