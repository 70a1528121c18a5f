#include "account/login.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "config/endpoints.hpp"
#include "config/rfc3339.hpp"
#include "config/web_url.hpp"
#include "net/http.hpp"
#include "net/server.hpp"
#include "net/url.hpp"
#include "platform/browser.hpp"
#include "platform/exec.hpp"
#include "termcolor/termcolor.hpp"
#include "util/utf8.hpp"

namespace account {
namespace {

constexpr std::string_view kSuccessPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Login Successful</title></head>"
    "<body style=\"display:flex;align-items:center;justify-content:center;height:100vh;"
    "margin:0;font-family:sans-serif;background:#1a1a2e;color:#eee\"><div "
    "style=\"text-align:center\"><h1>Login Successful</h1><p>You can close this tab and return "
    "to the terminal.</p></div></body></html>";

LoginCallback::Reply TextReply(int status, std::string_view body,
                               std::optional<LoginResult> result = std::nullopt) {
    return {status, "text/plain; charset=utf-8", std::string(body) + "\n", std::move(result)};
}

// Where the sign-in's three events meet. Shared with the signal thread and the server's
// threads, which may still hold it for a moment after the wait has ended.
struct LoginWait {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<LoginResult> result;
    bool interrupted = false;

    // The slot holds one result; a further one is dropped, as only the first is taken.
    void Deliver(LoginResult next) {
        {
            std::lock_guard lock(mutex);
            if (result) return;
            result = std::move(next);
        }
        changed.notify_all();
    }
    void Interrupt() {
        {
            std::lock_guard lock(mutex);
            interrupted = true;
        }
        changed.notify_all();
    }
};

// How long a reply under way may take to reach the browser once the wait is over.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

// How often the wait looks for an ended browser opener.
constexpr auto kReapInterval = std::chrono::seconds(1);

std::time_t SystemTime() {
    return std::time(nullptr);
}

}  // namespace

std::string LoginPageUrl(std::string_view base, int port) {
    return std::string(base) + config::SignInPath(port);
}

LoginCallback::LoginCallback(config::Config& record, std::function<std::time_t()> now)
    : record_(record), now_(now ? std::move(now) : &SystemTime) {}

void LoginCallback::ListenOn(int port) {
    std::lock_guard lock(mutex_);
    expected_host_ = fmt::format("127.0.0.1:{}", port);
}

LoginCallback::Reply LoginCallback::Handle(std::string_view host, std::string_view raw_query) {
    // A page on another site can make the browser call this port under a name of its own
    // that resolves to 127.0.0.1; only the address the sign-in page was given counts.
    std::lock_guard lock(mutex_);
    if (expected_host_.empty() || host != expected_host_) return TextReply(403, "Forbidden");
    if (finished_) return TextReply(409, "Login already finished");

    const net::Query query = net::ParseQuery(raw_query);
    const std::string token = net::FirstValue(query, "token").value_or("");
    const std::string email = net::FirstValue(query, "email").value_or("");
    finished_ = true;
    if (token.empty() || email.empty()) {
        return TextReply(400, "Missing token or email",
                         LoginResult(util::Error("callback missing token or email")));
    }

    record_.auth.token = token;
    record_.auth.email = email;
    record_.auth.login_at = config::FormatRfc3339(now_());
    if (auto saved = config::Save(record_); !saved) {
        return TextReply(500, "Failed to save config",
                         LoginResult(saved.error().Wrap("save config")));
    }
    return {200, "text/html; charset=utf-8", std::string(kSuccessPage), LoginResult(email)};
}

LoginEnvironment Complete(LoginEnvironment env) {
    if (!env.open_browser) {
        env.open_browser = [](const std::string& url) { return platform::OpenBrowser(url); };
    }
    if (!env.on_interrupt) {
        env.on_interrupt = [](std::function<void()> handler) {
            return util::SignalCapture::Subscribe(SIGINT, std::move(handler));
        };
    }
    if (!env.now) env.now = &SystemTime;
    return env;
}

util::Result<std::string> PerformLogin(config::Config& record, const util::Writer& out,
                                       LoginEnvironment env) {
    if (record.IsLoggedIn()) return record.auth.email;
    env = Complete(std::move(env));

    auto wait = std::make_shared<LoginWait>();
    auto callback = std::make_shared<LoginCallback>(record, env.now);
    std::map<std::string, net::Handler> routes;
    routes[std::string(config::kSignInCallbackPath)] =
        [wait, callback](const net::ServerRequest& request, net::ServerResponse& response) {
            auto reply = callback->Handle(net::FindHeader(request.headers, "Host").value_or(""),
                                          request.raw_query);
            response.status = reply.status;
            response.SetHeader("Content-Type", reply.content_type);
            if (reply.content_type.starts_with("text/plain")) {
                response.SetHeader("X-Content-Type-Options", "nosniff");
            }
            response.body = std::move(reply.body);
            // Handed over at once: the shutdown below lets this reply finish, and a browser that
            // drops the connection early must not leave the sign-in waiting.
            if (reply.result) wait->Deliver(std::move(*reply.result));
        };
    auto server = net::Server::Start("127.0.0.1", 0, std::move(routes));
    if (!server) return server.error().Wrap("failed to find available port");
    const int port = (*server)->Port();
    callback->ListenOn(port);

    const std::string url = LoginPageUrl(config::GetWebBaseUrl(), port);
    out(fmt::format("Opening browser for login...\n  If browser does not open, visit:\n  {}\n\n",
                    url));
    if (auto opened = env.open_browser(url); !opened) {
        out(fmt::format("Could not open browser automatically. Please visit:\n  {}\n\n", url));
    }
    out("Waiting for login (press Ctrl+C to cancel)...\n");

    std::optional<LoginResult> outcome;
    bool interrupted = false;
    {
        auto subscription = env.on_interrupt([wait] { wait->Interrupt(); });
        const auto deadline = std::chrono::steady_clock::now() + env.timeout;
        std::unique_lock lock(wait->mutex);
        const auto over = [&] { return wait->result.has_value() || wait->interrupted; };
        // Woken now and then to reap the browser opener, which has ended by then as a rule
        // and would stay a zombie for the whole wait.
        while (!over() && std::chrono::steady_clock::now() < deadline) {
            wait->changed.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + kReapInterval), over);
            platform::ReapDetached();
        }
        outcome = wait->result;
        interrupted = wait->interrupted;
    }
    // Joined before the record is read: no callback touches it after this.
    (void)(*server)->Shutdown(kShutdownGrace);

    if (outcome) {
        if (!*outcome) return outcome->error();
        out(fmt::format("\n{}\n  Logged in as: {}\n", termcolor::OkText("Login successful!"),
                        termcolor::OkText(util::PrintableText(outcome->value()))));
        return outcome->value();
    }
    if (interrupted) return util::Error("login cancelled");
    return util::Error("login timed out after 5 minutes");
}

}  // namespace account
