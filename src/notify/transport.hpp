// The way to the phones: plain-HTTP requests with the sender's time-out and proxy choice.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace notify {

inline constexpr std::chrono::seconds kRequestTimeout{8};

// An answer's status line as received: 204 and "204 No Content".
struct HttpAnswer {
    int code = 0;
    std::string status;
};

// Each answer's body is read to its end and dropped. A request that gets no answer fails with
// the client's error, which names the method and the URL: `Post "http://...": <cause>`.
class Transport {
  public:
    struct Call {
        std::string_view method;
        std::string url;
        std::string_view body;
        std::string_view content_type;
    };
    // Called with a call's index and result as it ends, one call at a time.
    using Done = std::function<void(std::size_t, util::Result<HttpAnswer>)>;

    virtual ~Transport() = default;
    // Makes every call at once and returns when all have ended.
    virtual void SendAll(const util::Context& context, const std::vector<Call>& calls,
                         const Done& done) = 0;
};

// The real transport: 8 seconds per request, direct to 100.x.y.z, the environment's proxy
// otherwise.
std::shared_ptr<Transport> NewTransport();

// A dotted-decimal IPv4 address (no leading zeros) whose first part is "100".
bool IsTailscaleIp(std::string_view host);

}  // namespace notify
