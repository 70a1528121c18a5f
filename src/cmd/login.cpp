#include "cmd/login.hpp"

#include <signal.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

#include "cli/cli.hpp"
#include "cmd/commands.hpp"
#include "config/endpoints.hpp"
#include "net/server.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "termcolor/termcolor.hpp"
#include "util/output.hpp"
#include "util/utf8.hpp"

namespace cmd {
namespace {

constexpr std::string_view kSuccessPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Login Successful</title></head>"
    "<body style=\"display:flex;align-items:center;justify-content:center;height:100vh;"
    "margin:0;font-family:sans-serif;background:#1a1a2e;color:#eee\"><div "
    "style=\"text-align:center\"><h1>Login Successful</h1><p>You can close this tab and return "
    "to the terminal.</p></div></body></html>";

loginCallback::Reply textReply(int status, std::string_view body,
                               std::optional<loginResult> result = std::nullopt) {
    return {status, "text/plain; charset=utf-8", std::string(body) + "\n", std::move(result)};
}

}  // namespace

std::string_view loginSuccessPage() {
    return kSuccessPage;
}

std::string loginPageURL(std::string_view base, int port) {
    return std::string(base) + config::SignInPath(port);
}

loginCallback::loginCallback(config::Config& record, std::function<std::time_t()> now)
    : record_(record), now_(std::move(now)) {}

void loginCallback::listenOn(int port) {
    std::lock_guard lock(mutex_);
    expectedHost_ = fmt::format("127.0.0.1:{}", port);
}

loginCallback::Reply loginCallback::handle(std::string_view host, std::string_view rawQuery) {
    // A page on another site can make the browser call this port under a name of its own
    // that resolves to 127.0.0.1; only the address the sign-in page was given counts.
    std::lock_guard lock(mutex_);
    if (expectedHost_.empty() || host != expectedHost_) return textReply(403, "Forbidden");
    if (finished_) return textReply(409, "Login already finished");

    const net::Query query = net::ParseQuery(rawQuery);
    const std::string token = net::FirstValue(query, "token").value_or("");
    const std::string email = net::FirstValue(query, "email").value_or("");
    finished_ = true;
    if (token.empty() || email.empty()) {
        return textReply(400, "Missing token or email",
                         loginResult{"", util::Error("callback missing token or email")});
    }

    record_.Auth.Token = token;
    record_.Auth.Email = email;
    record_.Auth.LoginAt = config::FormatRFC3339(now_());
    if (auto saved = config::Save(record_); !saved) {
        return textReply(500, "Failed to save config",
                         loginResult{"", saved.error().wrap("save config")});
    }
    return {200, "text/html; charset=utf-8", std::string(kSuccessPage), loginResult{email, {}}};
}

std::string printableText(std::string_view text) {
    // C0 and C1 controls go, as characters and as C1 bytes outside UTF-8 alike: a terminal may
    // take U+009B, or the byte 0x9B, as the start of an escape sequence.
    const auto control = [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = util::ValidSequenceLength(text, i);
        if (length == 0) {
            if (!control(static_cast<unsigned char>(text[i]))) out += text[i];
            ++i;
            continue;
        }
        if (!control(util::DecodeRune(text, i).first)) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string_view browserOpener(std::string_view os) {
    return os == "darwin" ? "open" : "xdg-open";
}

util::Status openBrowser(const std::string& url, std::string_view os) {
    // In a session of its own, so that Ctrl+C in this terminal does not reach the browser;
    // and nothing of ours goes along: an inherited listening socket would keep the callback
    // port open after the sign-in has ended.
    return platform::StartDetached(browserOpener(os), {url});
}

}  // namespace cmd

namespace cmd {
namespace {

// Where the sign-in's three events meet. Shared with the signal thread and the server's
// threads, which may still hold it for a moment after the wait has ended.
struct loginWait {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<loginResult> result;
    bool interrupted = false;

    // The slot holds one result; a further one is dropped, as only the first is taken.
    void deliver(loginResult next) {
        {
            std::lock_guard lock(mutex);
            if (result) return;
            result = std::move(next);
        }
        changed.notify_all();
    }
    void interrupt() {
        {
            std::lock_guard lock(mutex);
            interrupted = true;
        }
        changed.notify_all();
    }
};

// How long a reply under way may take to reach the browser once the wait is over.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

}  // namespace

util::Status openBrowser(const std::string& url) {
    return openBrowser(url, platform::OSName());
}

LoginEnvironment defaultLoginEnvironment() {
    LoginEnvironment env;
    env.openBrowser = [](const std::string& url) { return openBrowser(url); };
    env.onInterrupt = [](std::function<void()> handler) {
        return util::SignalCapture::subscribe(SIGINT, std::move(handler));
    };
    env.now = [] { return std::time(nullptr); };
    return env;
}

util::Result<std::string> performLogin(const util::Context& context, config::Config& record) {
    return performLogin(context, record, defaultLoginEnvironment());
}

util::Result<std::string> performLogin(const util::Context&, config::Config& record,
                                       const LoginEnvironment& env) {
    if (record.IsLoggedIn()) return record.Auth.Email;

    auto wait = std::make_shared<loginWait>();
    auto callback = std::make_shared<loginCallback>(record, env.now);
    std::map<std::string, net::Handler> routes;
    routes[std::string(config::kSignInCallbackPath)] =
        [wait, callback](const net::ServerRequest& request, net::ServerResponse& response) {
            auto reply = callback->handle(net::FindHeader(request.headers, "Host").value_or(""),
                                          request.raw_query);
            response.status = reply.status;
            response.SetHeader("Content-Type", reply.contentType);
            if (reply.contentType.starts_with("text/plain")) {
                response.SetHeader("X-Content-Type-Options", "nosniff");
            }
            response.body = std::move(reply.body);
            // Handed over at once: the shutdown below lets this reply finish, and a browser that
            // drops the connection early must not leave the sign-in waiting.
            if (reply.result) wait->deliver(std::move(*reply.result));
        };
    auto server = net::Server::Start("127.0.0.1", 0, std::move(routes));
    if (!server) return server.error().wrap("failed to find available port");
    const int port = (*server)->port();
    callback->listenOn(port);

    const std::string url = loginPageURL(config::GetURLs(), port);
    util::Printf("Opening browser for login...\n  If browser does not open, visit:\n  {}\n\n", url);
    if (auto opened = env.openBrowser(url); !opened) {
        util::Printf("Could not open browser automatically. Please visit:\n  {}\n\n", url);
    }
    util::Print("Waiting for login (press Ctrl+C to cancel)...\n");

    std::optional<loginResult> outcome;
    bool interrupted = false;
    {
        auto subscription = env.onInterrupt([wait] { wait->interrupt(); });
        std::unique_lock lock(wait->mutex);
        wait->changed.wait_for(lock, env.timeout,
                               [&] { return wait->result.has_value() || wait->interrupted; });
        outcome = wait->result;
        interrupted = wait->interrupted;
    }
    // Joined before the record is read: no callback touches it after this.
    (void)(*server)->Shutdown(kShutdownGrace);

    if (outcome) {
        if (outcome->err) return *outcome->err;
        util::Printf("\n{}\n  Logged in as: {}\n", termcolor::Ok("Login successful!"),
                     termcolor::Ok(printableText(outcome->email)));
        return outcome->email;
    }
    if (interrupted) return util::Error("login cancelled");
    return util::Error("login timed out after 5 minutes");
}

cli::Command& loginCmd() {
    static cli::Command command{
        .Name = "login",
        .ShortHelp = "Login to unlock remote notifications",
        .LongHelp =
            "Open browser for OAuth login.\nAfter login, remote notification features are "
            "unlocked.\nLogin token expires after 3 months.",
        .Run = runLogin,
    };
    return command;
}

util::Status runLogin(const util::Context& context, const Args&, const cli::FlagMap&) {
    auto loaded = config::Load();
    if (!loaded) return loaded.error().wrap("failed to load config");
    if (loaded->IsLoggedIn()) {
        util::Printf("Already logged in as {}\nRun 'vopsel logout' to sign out.\n",
                     termcolor::Ok(printableText(loaded->Auth.Email)));
        return util::Ok();
    }
    if (auto email = performLogin(context, *loaded); !email) return email.error();
    util::Print("  Remote notifications are now unlocked.\n");
    return util::Ok();
}

}  // namespace cmd
