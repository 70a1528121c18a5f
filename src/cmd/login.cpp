#include "cmd/login.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "net/url.hpp"

extern char** environ;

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
    return fmt::format("{}/api/auth/cli?port={}", base, port);
}

loginCallback::loginCallback(config::Config& record, int port, std::function<std::time_t()> now)
    : record_(record), expectedHost_(fmt::format("127.0.0.1:{}", port)), now_(std::move(now)) {}

loginCallback::Reply loginCallback::handle(std::string_view host, std::string_view rawQuery) {
    // A page on another site can make the browser call this port under a name of its own
    // that resolves to 127.0.0.1; only the address the sign-in page was given counts.
    if (host != expectedHost_) return textReply(403, "Forbidden");

    std::lock_guard lock(mutex_);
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
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls (U+0080 to U+009F) in UTF-8; a terminal may take U+009B as CSI.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string_view browserOpener(std::string_view os) {
    return os == "darwin" ? "open" : "xdg-open";
}

util::Status openBrowser(const std::string& url, std::string_view os) {
    const std::string program(browserOpener(os));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The tool blocks SIGINT and SIGTERM for its signal thread; the opener and the browser it
    // may start get the defaults back, in a session of their own so that Ctrl+C in this
    // terminal does not reach them.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return util::errorf("exec: \"{}\": {}", program, std::strerror(rc));
    // Reaped in the background so it leaves no zombie while the sign-in waits.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return util::Ok();
}

}  // namespace cmd
