#include "sshkey/endpoint.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "config/endpoints.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "net/server.hpp"
#include "net/url.hpp"
#include "sshkey/manager.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"
#include "util/syserror.hpp"

namespace sshkey {

util::Result<std::string> GenerateToken() {
    unsigned char bytes[16];
    // getentropy reads the kernel's secure source on Linux, macOS and FreeBSD alike.
    if (getentropy(bytes, sizeof bytes) != 0) {
        const int err = errno;
        return util::Error(util::ErrnoText(err), util::ErrnoKind(err))
            .Wrap("failed to generate token");
    }
    return util::HexLower({reinterpret_cast<const char*>(bytes), sizeof bytes});
}

bool KeySignal::Post() {
    {
        std::lock_guard lock(mutex_);
        if (full_) return false;
        full_ = true;
    }
    changed_.notify_all();
    return true;
}

KeySignal::WaitResult KeySignal::Wait(const util::Context& context,
                                      std::chrono::milliseconds timeout) {
    bool cancelled = false;
    // Registered before the lock is taken: the callback runs at once when the context is
    // already cancelled, and it takes the lock itself.
    auto subscription = context.OnCancel([this, &cancelled] {
        {
            std::lock_guard lock(mutex_);
            cancelled = true;
        }
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return full_ || cancelled; });
    if (std::exchange(full_, false)) return WaitResult::kKey;
    return cancelled ? WaitResult::kCancelled : WaitResult::kTimedOut;
}

namespace {

// Compares in time that depends only on the lengths, so that a guesser learns nothing from
// how quickly a wrong token is refused.
bool SameToken(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference = difference | static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

void JsonReply(net::ServerResponse& response, int status, std::string body) {
    // No Content-Type of our own: the server labels the body as text/plain after its Date and
    // Content-Length headers, which is where the phone has always seen it.
    response.status = status;
    response.body = std::move(body) + "\n";
}

void Refuse(net::ServerResponse& response, int status, std::string_view error) {
    const json::Document body = {{"error", std::string(error)}, {"success", false}};
    JsonReply(response, status, json::Write(body, {.sort_keys = false}));
}

bool IsIpv4Literal(std::string_view ip) {
    if (ip.find(':') != std::string_view::npos) return false;
    const auto bytes = net::ParseIp(ip);
    if (!bytes) return false;
    // The unspecified address would listen on every interface.
    return ((*bytes)[12] | (*bytes)[13] | (*bytes)[14] | (*bytes)[15]) != 0;
}

}  // namespace

struct KeyReceiveServer::State {
    State(std::string token, Manager manager, std::shared_ptr<KeySignal> key_received,
          const KeyReceiveOptions& options)
        : token(std::move(token)),
          manager(std::move(manager)),
          key_received(std::move(key_received)),
          min_interval(options.min_interval),
          shutdown_grace(options.shutdown_grace),
          now(options.now ? options.now : [] { return std::chrono::steady_clock::now(); }) {}

    std::string token;
    Manager manager;
    std::shared_ptr<KeySignal> key_received;
    // Cancelled when the caller closes the endpoint: a key push still waiting for
    // authorized_keys' lock gives up then, so nothing is added once `pair` stopped waiting.
    util::Context stopped;
    std::chrono::milliseconds min_interval;
    std::chrono::milliseconds shutdown_grace;
    std::function<std::chrono::steady_clock::time_point()> now;

    std::mutex rate_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_handled;

    // The server, once Start has returned it; a key accepted before that asks for the
    // shutdown through `shutdown_wanted` instead.
    std::mutex server_mutex;
    net::Server* server = nullptr;
    bool shutdown_wanted = false;
    std::atomic<bool> closed{false};

    // True when the request may go on (and moves the window); false: answer 429.
    bool PassRateLimit() {
        std::lock_guard lock(rate_mutex);
        const auto now_time = now();
        if (last_handled && now_time - *last_handled < min_interval) return false;
        last_handled = now_time;
        return true;
    }

    void BeginShutdown(const std::shared_ptr<State>& self) {
        std::lock_guard lock(server_mutex);
        if (server == nullptr) {
            shutdown_wanted = true;
            return;
        }
        server->BeginShutdown(shutdown_grace, [self](const util::Status& status) {
            // Closing by the caller ends the shutdown too; that is no failure. The allowance
            // may run out just before the caller closes, and that still counts.
            if (!status && (!self->closed || status.error().Is(util::ErrorKind::kDeadlineExceeded)))
                util::Log("Key receive server shutdown error: " + status.error().Message());
        });
    }

    void Handle(const std::shared_ptr<State>& self, const net::ServerRequest& request,
                net::ServerResponse& response) {
        if (!PassRateLimit()) return response.Error(429, "Too many requests");
        if (request.method != "POST") return response.Error(405, "Method not allowed");

        std::string public_key;
        std::string given_token;
        auto document = json::Parse(request.body, {.allow_trailing = true});
        if (!document ||
            !json::ReadRecord(*document, {{"public_key", &public_key}, {"token", &given_token}}))
            return Refuse(response, 400, "Invalid request format");
        if (!SameToken(given_token, token)) return Refuse(response, 403, "Invalid token");
        if (auto added = manager.AddPublicKey(public_key, &stopped); !added)
            return Refuse(response, 400, added.error().Message());

        JsonReply(response, 200, R"({"message":"public key added","success":true})");
        // Only once the reply is out: `pair` closes the server when it learns of the key, and
        // that must not cut the phone's answer short. A reply that could not be written still
        // signals: the key is in authorized_keys, and pairing worked.
        response.after_write = [self] {
            self->BeginShutdown(self);
            self->key_received->Post();
        };
    }
};

KeyReceiveServer::KeyReceiveServer(std::unique_ptr<net::Server> server,
                                   std::shared_ptr<State> state)
    : server_(std::move(server)), state_(std::move(state)), port_(server_->Port()) {}

KeyReceiveServer::~KeyReceiveServer() {
    Close();
}

void KeyReceiveServer::Close() {
    if (!server_) return;
    state_->closed = true;
    state_->stopped.Cancel();
    server_->Close();
}

util::Result<std::unique_ptr<KeyReceiveServer>> StartKeyReceiveServer(
    const std::string& ip, const std::string& token, std::shared_ptr<KeySignal> key_received,
    const KeyReceiveOptions& options) {
    auto manager = options.ssh_dir.empty() ? NewManager() : Manager(options.ssh_dir);
    if (!manager) return manager.error().Wrap("failed to create SSH key manager");
    if (!IsIpv4Literal(ip))
        return util::Errorf("listen tcp {}:0: not an IPv4 address of this computer", ip)
            .Wrap("failed to listen");

    auto state = std::make_shared<KeyReceiveServer::State>(token, std::move(*manager),
                                                           std::move(key_received), options);

    std::map<std::string, net::Handler> routes;
    // The handler holds the state weakly: the state must not keep the server it points to.
    routes[std::string(config::kSshKeyPath)] = [weak = std::weak_ptr(state)](
                                                   const net::ServerRequest& request,
                                                   net::ServerResponse& response) {
        if (auto self = weak.lock()) self->Handle(self, request, response);
    };
    net::ServerOptions server_options;
    server_options.header_timeout = options.header_timeout;
    server_options.read_timeout = options.read_timeout;
    server_options.max_body_bytes = options.max_body_bytes;
    auto server = net::Server::Start(ip, 0, std::move(routes), server_options);
    if (!server) return server.error().Wrap("failed to listen");

    bool shutdown_wanted = false;
    {
        std::lock_guard lock(state->server_mutex);
        state->server = server->get();
        shutdown_wanted = state->shutdown_wanted;
    }
    if (shutdown_wanted) state->BeginShutdown(state);
    return std::make_unique<KeyReceiveServer>(std::move(*server), std::move(state));
}

}  // namespace sshkey
