#include "cmd/login.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

#include "cli/cli.hpp"
#include "cmd/commands.hpp"
#include "config/endpoints.hpp"
#include "net/server.hpp"
#include "net/url.hpp"
#include "platform/exec.hpp"
#include "platform/os.hpp"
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

}  // namespace

std::string_view LoginSuccessPage() {
    return kSuccessPage;
}

std::string LoginPageUrl(std::string_view base, int port) {
    return std::string(base) + config::SignInPath(port);
}

LoginCallback::LoginCallback(config::Config& record, std::function<std::time_t()> now)
    : record_(record), now_(std::move(now)) {}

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

std::string PrintableText(std::string_view text) {
    // C0 and C1 controls go, as characters and as C1 bytes outside UTF-8 alike: a terminal may
    // take U+009B, or the byte 0x9B, as the start of an escape sequence. So do the bidirectional
    // embeddings, overrides and isolates, which would show the address in another order.
    const auto control = [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2066 && c <= 0x2069);
    };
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

std::string_view BrowserOpener(std::string_view os) {
    return os == "darwin" ? "open" : "xdg-open";
}

util::Status OpenBrowser(const std::string& url, std::string_view os) {
    // In a session of its own, so that Ctrl+C in this terminal does not reach the browser;
    // and nothing of ours goes along: an inherited listening socket would keep the callback
    // port open after the sign-in has ended.
    return platform::StartDetached(BrowserOpener(os), {url});
}

util::Status OpenBrowser(const std::string& url) {
    return OpenBrowser(url, platform::OsName());
}

LoginEnvironment DefaultLoginEnvironment() {
    LoginEnvironment env;
    env.open_browser = [](const std::string& url) { return OpenBrowser(url); };
    env.on_interrupt = [](std::function<void()> handler) {
        return util::SignalCapture::Subscribe(SIGINT, std::move(handler));
    };
    env.now = [] { return std::time(nullptr); };
    return env;
}

util::Result<std::string> PerformLogin(const util::Context& context, config::Config& record) {
    return PerformLogin(context, record, DefaultLoginEnvironment());
}

util::Result<std::string> PerformLogin(const util::Context&, config::Config& record,
                                       const LoginEnvironment& env) {
    if (record.IsLoggedIn()) return record.auth.email;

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
    util::Printf("Opening browser for login...\n  If browser does not open, visit:\n  {}\n\n", url);
    if (auto opened = env.open_browser(url); !opened) {
        util::Printf("Could not open browser automatically. Please visit:\n  {}\n\n", url);
    }
    util::Print("Waiting for login (press Ctrl+C to cancel)...\n");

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
        util::Printf("\n{}\n  Logged in as: {}\n", termcolor::OkText("Login successful!"),
                     termcolor::OkText(PrintableText(outcome->value())));
        return outcome->value();
    }
    if (interrupted) return util::Error("login cancelled");
    return util::Error("login timed out after 5 minutes");
}

cli::Command& LoginCmd() {
    static cli::Command command{
        .name = "login",
        .short_help = "Login to unlock remote notifications",
        .long_help =
            "Open browser for OAuth login.\nAfter login, remote notification features are "
            "unlocked.\nLogin token expires after 3 months.",
        .run = RunLogin,
    };
    return command;
}

util::Status RunLogin(const util::Context& context, const Args&, const cli::FlagMap&) {
    auto loaded = config::Load(util::StderrWriter());
    if (!loaded) return loaded.error().Wrap("failed to load config");
    if (loaded->IsLoggedIn()) {
        util::Printf("Already logged in as {}\nRun 'vopsel logout' to sign out.\n",
                     termcolor::OkText(PrintableText(loaded->auth.email)));
        return util::Ok();
    }
    if (auto email = PerformLogin(context, *loaded); !email) return email.error();
    util::Print("  Remote notifications are now unlocked.\n");
    return util::Ok();
}

}  // namespace cmd
