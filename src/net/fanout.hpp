// The requests of one call, all at once on the calling thread: one poll loop drives every
// connection until each request has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "net/client.hpp"
#include "net/tls.hpp"
#include "util/context.hpp"
#include "util/deadline.hpp"
#include "util/error.hpp"

namespace net::detail {

// Calls `done` with each request's index and result as it ends, one call at a time, on the
// calling thread; returns when all have ended. The client's time-out holds for each request
// from the start of the call.
void RunAll(std::span<const Request> requests, const util::Context* context,
            const ClientOptions& options, TlsContext& tls,
            const std::function<void(std::size_t, util::Result<Response>)>& done);

// Opens a TCP connection to `host` (an IP address, or a name looked up as a request's is) at
// `port` the way a request does, trying each address in turn, and closes it as soon as it is
// open, having sent nothing. True when that happened before `deadline`.
bool OpensConnection(const std::string& host, std::uint16_t port, util::Deadline deadline);

}  // namespace net::detail
