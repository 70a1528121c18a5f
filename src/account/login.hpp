// Browser sign-in: a one-shot callback endpoint on 127.0.0.1, the service's sign-in page in
// the user's browser, and a wait for the callback, a time-out or Ctrl+C. `login` and `pair`
// run it.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "util/error.hpp"
#include "util/output.hpp"
#include "util/signals.hpp"

namespace account {

// What the callback hands to the waiting sign-in: the e-mail address, or why it failed.
using LoginResult = util::Result<std::string>;

// The sign-in's edges to the world, replaceable in tests. What a test leaves alone is the
// real thing: the time-out starts as it, and Complete fills each unset function before
// anything calls it.
struct LoginEnvironment {
    std::function<util::Status(const std::string& url)> open_browser;
    // Calls the handler on each interrupt (SIGINT) while the subscription lives.
    std::function<util::SignalCapture::Subscription(std::function<void()>)> on_interrupt;
    std::chrono::milliseconds timeout = std::chrono::minutes(5);
    std::function<std::time_t()> now;
};

// `env` with every unset function filled with the real thing; what is set stays.
LoginEnvironment Complete(LoginEnvironment env);

// Signs in through the browser unless `record` already is; returns the e-mail address. On
// success `record` holds the saved credentials. The page's address, the wait and the outcome
// are reported through `out`.
util::Result<std::string> PerformLogin(config::Config& record, const util::Writer& out,
                                       LoginEnvironment env = {});

// "%s/api/auth/cli?port=%d".
std::string LoginPageUrl(std::string_view base, int port);

// The "/callback" endpoint apart from the HTTP server. Requests may come from several
// connections at once; the first one that ends the sign-in (with credentials or with an
// error) is the only one that counts, so the terminal and config.json always name the same
// account.
class LoginCallback {
  public:
    struct Reply {
        int status = 200;
        std::string content_type;
        std::string body;
        std::optional<LoginResult> result;  // handed to the waiting sign-in after the reply
    };

    // An empty clock is the system's.
    LoginCallback(config::Config& record, std::function<std::time_t()> now);
    // The port the endpoint listens on; until it is known every request is refused.
    void ListenOn(int port);
    Reply Handle(std::string_view host, std::string_view raw_query);

  private:
    std::mutex mutex_;
    config::Config& record_;
    std::string expected_host_;
    std::function<std::time_t()> now_;
    bool finished_ = false;
};

}  // namespace account
