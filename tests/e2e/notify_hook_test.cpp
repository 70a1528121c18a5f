// `vopsel notify hook` and `notify test` as the agents and the user run them: the built binary
// with a temporary HOME, a fake `tailscale` on PATH and, inside a network namespace of the
// test's own, fake phones on 100.64.0.x:19721 that record the bytes they receive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A phone app reduced to its socket: accepts on ip:port, records each request's raw bytes
// and answers with `answer` (nothing at all when it is empty, holding the connection).
class RawPhone {
  public:
    // SO_REUSEADDR lets the next test bind the same ip:port while earlier connections linger. If
    // bind or listen fails, the test gets a non-fatal failure and no thread starts. The destructor
    // still closes fd_.
    RawPhone(const std::string& ip, std::string answer, int port = 19721)
        : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd_, 16) != 0) {
            ADD_FAILURE() << "cannot listen on " << ip << ":" << port;
            return;
        }
        // The thread starts only after listen, so a client that connects as soon as the object
        // exists waits in the backlog of 16 instead of being refused.
        thread_ = std::thread([this] { Serve(); });
    }
    // stop_ is polled every 20 ms, but a ReadRequest already in progress can delay the join by up
    // to 5 s. held_ is closed only after the join because Serve appends to it without the mutex.
    ~RawPhone() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : held_) close(c);
        close(fd_);
    }

    // Returns a copy under the mutex, so the test thread gets a consistent snapshot while Serve
    // may still be appending.
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // When the first request was complete, or the epoch when none came.
    Clock::time_point FirstRequestAt() {
        std::lock_guard lock(mutex_);
        return first_at_;
    }

  private:
    // One connection at a time: each accepted connection is read fully, recorded, then answered
    // and closed, or held, before the next accept. A silent answer therefore stalls only this
    // phone, never the other phones. first_at_ is stamped only once the first request is complete.
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long a stop request goes unnoticed while no client
            // connects.
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request = ReadRequest(c);
            {
                std::lock_guard lock(mutex_);
                if (requests_.empty()) first_at_ = Clock::now();
                requests_.push_back(request);
            }
            if (answer_.empty()) {
                held_.push_back(c);  // never answers
                continue;
            }
            (void)!write(c, answer_.data(), answer_.size());
            close(c);
        }
    }

    // Returns once the headers' blank line and Content-Length body bytes are in. Example: if
    // "\r\n\r\n" starts at 120 and Content-Length is 10, it returns when data holds 134 bytes.
    // With no Content-Length header the body length is 0. After 5 s of silence, at end of stream
    // or on a read error, it returns whatever has arrived.
    static std::string ReadRequest(int c) {
        std::string data;
        char buf[4096];
        while (true) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                std::smatch m;
                // Requires \r\n on both sides so only a whole header line matches, and matches the
                // header name in any letter case. Being static, it is compiled once.
                static const std::regex kCl("\r\nContent-Length: (\\d+)\r\n", std::regex::icase);
                if (std::regex_search(data, m, kCl)) length = std::stoul(m[1]);
                if (data.size() >= end + 4 + length) return data;
            }
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return data;
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) return data;
            data.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Listening socket; -1 until the constructor opens it.
    int fd_ = -1;
    std::string answer_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    // Connections accepted but never answered; closed only by the destructor.
    std::vector<int> held_;
    // Stays at the clock's epoch until a first request completes.
    Clock::time_point first_at_{};
};

// A phone that answers `head` and then `unit` without end, as fast as the tool reads.
class FloodingPhone {
  public:
    // block_ repeats unit until it holds at least 64 KiB, so it always holds whole units. For the
    // 6-byte chunk "1\r\nx\r\n" that is 10923 units, or 65538 bytes. Wrapping at the end of the
    // block therefore keeps the stream unbroken.
    FloodingPhone(const std::string& ip, std::string head, const std::string& unit)
        : head_(std::move(head)) {
        while (block_.size() < 64 * 1024) block_ += unit;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(19721);
        inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd_, 4) != 0) {
            ADD_FAILURE() << "cannot listen on " << ip;
            return;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodingPhone() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    // Becomes true after one read of the request. That read may hold only part of the request;
    // Asked only says the tool connected and sent something.
    bool Asked() const { return asked_; }

  private:
    // Serves exactly one connection. It waits in 20 ms polls so a stop before any client arrives
    // still ends the thread.
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 20) <= 0) {
        }
        if (stop_) return;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        asked_ = true;
        // A 100 ms send timeout makes a blocked send return, either as EAGAIN or as a partial
        // send. The loop then rechecks stop_, so the destructor's join is not held up by a reader
        // that has stopped reading.
        const timeval wait{0, 100000};
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        (void)!send(c, head_.data(), head_.size(), MSG_NOSIGNAL);
        // A send cut short by the time-out goes on where it stopped.
        for (std::size_t at = 0; !stop_;) {
            const ssize_t n = send(c, block_.data() + at, block_.size() - at, MSG_NOSIGNAL);
            // Any error other than EAGAIN, such as the tool closing the connection, ends the
            // flood. MSG_NOSIGNAL keeps that from raising SIGPIPE in the test process.
            if (n < 0 && errno != EAGAIN) break;
            // The modulo wraps the offset back into block_. For example, at 65000 plus 1000 sent
            // gives 462 in the 65538-byte block.
            if (n > 0) at = (at + static_cast<std::size_t>(n)) % block_.size();
        }
        close(c);
    }

    int fd_ = -1;
    std::string head_;
    std::string block_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> asked_ = false;
};

// Headers only. The chunked body comes from FloodingPhone's unit, one-byte chunks sent without end
// and never closed by a final zero-length chunk.
constexpr char kEndlessBody[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Canned answers. The tests treat 204 and 502 as failed deliveries and only this 200 as success.
constexpr char kOkResponse[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
constexpr char kNoContent[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
constexpr char kBadGateway[] =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A token whose expiry lies far ahead ({"exp":4102444800}, year 2100).
constexpr char kToken[] = "h.eyJleHAiOjQxMDI0NDQ4MDB9.s";

// An empty token makes the hook behave as signed out. The hostname "mac" and ssh_username "me"
// reappear in every expected request body.
std::string ConfigJson(const std::string& token) {
    return "{\n  \"version\": \"2.0\",\n  \"auth\": {\n    \"token\": \"" + token +
           "\",\n    \"email\": \"me@example.com\",\n    \"login_at\": \"\"\n  },\n"
           "  \"pc_info\": {\n    \"hostname\": \"mac\",\n    \"ssh_port\": 22,\n"
           "    \"ssh_username\": \"me\"\n  }\n}";
}

// The status document of a client at 100.64.0.1 whose Android peers are `phones`.
std::string StatusJson(const std::vector<std::string>& phones) {
    std::string peers;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        if (!peers.empty()) peers += ",";
        peers += "\"nodekey:" + std::to_string(i) + "\":{\"HostName\":\"phone" + std::to_string(i) +
                 "\",\"OS\":\"android\",\"Online\":true,\"TailscaleIPs\":[\"" + phones[i] +
                 "\",\"fd7a:115c:a1e0::" + std::to_string(i + 2) + "\"]}";
    }
    return R"({"BackendState":"Running","TailscaleIPs":["100.64.0.1","fd7a:115c:a1e0::1"],)"
           R"("Peer":{)" +
           peers +
           R"(,"nodekey:pc":{"HostName":"desk","OS":"linux",)"
           R"("TailscaleIPs":["100.64.0.9"]}}})";
}

// The settings file is written with mode 0600 and its directory set to owner-only access. The fake
// tailscale prints StatusJson through a quoted here-document, so the shell expands nothing inside
// the JSON.
struct Home {
    support::Sandbox sandbox;

    explicit Home(bool signed_in = true, const std::vector<std::string>& phones = {}) {
        sandbox.WriteFile(".vopsel/config.json", ConfigJson(signed_in ? kToken : ""), 0600);
        std::filesystem::permissions(sandbox.Home() / ".vopsel", std::filesystem::perms::owner_all);
        sandbox.WriteScript("tailscale", "cat <<'EOF'\n" + StatusJson(phones) + "\nEOF\n");
    }

    // Despite its name, Hook runs any argument list; the defaults are a stop-event hook call. env
    // entries set to nullopt remove a variable.
    support::RunResult Hook(const std::string& stdin_text,
                            std::vector<std::string> args = {"notify", "hook", "--tool=claude",
                                                             "--event=stop"},
                            std::map<std::string, std::optional<std::string>> env = {}) {
        support::RunOptions options;
        options.args = std::move(args);
        options.stdin_text = stdin_text;
        options.env = std::move(env);
        return support::RunBinary(sandbox, options);
    }
};

// "2026/12/14 10:12:59 <message>\n"
void ExpectLogLine(const std::string& err, const std::string& message) {
    static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    EXPECT_TRUE(std::regex_search(err, kPrefix)) << err;
    EXPECT_EQ(err.size() > 20 ? err.substr(20) : err, message + "\n");
}

// The exact bytes of one request, with header order and case included. The User-Agent comes from
// net::DefaultUserAgent, so a version change needs no edit here.
std::string ExpectedRequest(const std::string& ip, const std::string& body) {
    return "POST /notify HTTP/1.1\r\nHost: " + ip +
           ":19721\r\nUser-Agent: " + net::DefaultUserAgent() +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + body;
}

constexpr char kClaudeStop[] =
    R"({"session_id":"s1","cwd":"/Users/me/shop","hook_event_name":"Stop",)"
    R"("last_assistant_message":"Done <3 & \"more\""})";
const std::string kClaudeBody =
    R"({"type":"vado_vudiro","tool":"claude","event":"stop","title":"Claude: Task stopped",)"
    R"("message":"[shop] Last reply: Done \u003c3 \u0026 \"more\"","timestamp":0,)"
    R"("hostname":"mac","ssh_username":"me","host_ip":"100.64.0.1"})";

// What a Codex turn in /home/me/app that ended with "Renamed it." becomes.
const std::string kCodexBody =
    R"({"type":"vado_vudiro","tool":"codex","event":"complete","title":"Codex: Task complete",)"
    R"("message":"[app] Renamed it.","timestamp":0,"hostname":"mac","ssh_username":"me",)"
    R"("host_ip":"100.64.0.1"})";

// Four phones give four outcomes: 200, 204, 502 and a refused connection. The hook still exits 0
// and answers "{}". Every listener gets exactly one request, and the three failures share one log
// line.
TEST(NotifyHook, DeliversToEveryPhoneAndReportsEachFailure) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2", "100.64.0.3", "100.64.0.4",
                                  "100.64.0.5"}),
        ([] {
            Home home(true, {"100.64.0.2", "100.64.0.3", "100.64.0.4", "100.64.0.5"});
            RawPhone ok("100.64.0.2", kOkResponse), empty("100.64.0.3", kNoContent),
                gateway("100.64.0.4", kBadGateway);
            // 100.64.0.5 has no app listening: the connection is refused.
            support::RunResult run = home.Hook(kClaudeStop);

            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, "{}\n");
            EXPECT_EQ(ok.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.2", kClaudeBody)});
            EXPECT_EQ(empty.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.3", kClaudeBody)});
            EXPECT_EQ(gateway.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.4", kClaudeBody)});

            // One log line; the three failures come at once, so in any order.
            static const std::regex line(
                R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} failed to send remote notification: )"
                R"(notification failed for 3 device\(s\): (.*)\n$)");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(run.err, m, line)) << run.err;
            std::vector<std::string> failures;
            const std::string list = m[1];
            // Splits on "; ". For "a; b; c", it takes "a", moves at past the separator, and so on.
            // The final find returns npos, so substr takes the rest.
            for (std::size_t at = 0;;) {
                const std::size_t end = list.find("; ", at);
                failures.push_back(list.substr(at, end - at));
                if (end == std::string::npos) break;
                at = end + 2;
            }
            // Each entry starts with its address, so sorting gives the fixed order .3, .4, .5
            // however the concurrent sends finished.
            std::sort(failures.begin(), failures.end());
            EXPECT_EQ(
                failures,
                (std::vector<std::string>{
                    "100.64.0.3: HTTP 204 No Content", "100.64.0.4: HTTP 502 Bad Gateway",
                    R"(100.64.0.5: Post "http://100.64.0.5:19721/notify": dial tcp 100.64.0.5:19721: connect: connection refused)"}))
                << list;
            // One status query serves the whole run.
            EXPECT_EQ(home.sandbox.Calls(), std::vector<std::string>{"tailscale status --json"});
        }));
}

// The one test that waits out the 8-second bound of a phone that never answers.
TEST(NotifyHook, BoundsASilentPhoneByTheTimeOut) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2", "100.64.0.3", "100.64.0.4"}), ([] {
            Home home(true, {"100.64.0.2", "100.64.0.3", "100.64.0.4"});
            RawPhone ok("100.64.0.2", kOkResponse), gateway("100.64.0.3", kBadGateway),
                silent("100.64.0.4", "");
            const auto start = Clock::now();
            support::RunResult run = home.Hook(kClaudeStop);
            const auto took = Clock::now() - start;

            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, "{}\n");
            // The lower bound shows the hook really waited for the silent phone. The upper bound
            // of 11 s shows the wait stops near the bound.
            EXPECT_GE(took, 7900ms);
            EXPECT_LT(took, 11s);
            EXPECT_EQ(ok.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.2", kClaudeBody)});
            // Under 3 s proves the sends run side by side rather than one after another.
            EXPECT_LT(ok.FirstRequestAt() - start, 3s);  // served while the silent one waits
            EXPECT_EQ(silent.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.4", kClaudeBody)});
            // Failures in the order they happened: the bad answer at once, the silent phone last.
            ExpectLogLine(run.err,
                          "failed to send remote notification: notification failed for 2 "
                          "device(s): 100.64.0.3: HTTP 502 Bad Gateway; 100.64.0.4: Post "
                          "\"http://100.64.0.4:19721/notify\": context deadline exceeded "
                          "(Client.Timeout exceeded while awaiting headers)");
        }));
}

// Phones that never stop sending hold neither the hook past its bound nor the other phones
// back: ten good ones are delivered, the one that sends only interim answers fails after
// five, a megabyte's reason phrase is cut in the log, and the one whose 200 is followed by an
// endless body counts as delivered once the bound ends its body.
TEST(NotifyHook, FloodingPhonesHoldNeitherTheHookNorTheOthers) {
    // Phones .2 to .14, thirteen in all, next to the PC's .1. phones[0] sends an endless body,
    // phones[1] endless 100 Continue answers, phones[2] a 900000-byte reason phrase, and phones[3]
    // to phones[12] are the ten good ones.
    std::vector<std::string> addresses = {"100.64.0.1"};
    std::vector<std::string> phones;
    for (int i = 2; i <= 14; ++i) phones.push_back("100.64.0." + std::to_string(i));
    addresses.insert(addresses.end(), phones.begin(), phones.end());
    VOPSEL_RUN_IN_NETNS(
        addresses, ([&] {
            Home home(true, phones);
            FloodingPhone body(phones[0], kEndlessBody, "1\r\nx\r\n");
            // Empty head: the whole stream is interim responses, so no final status ever comes.
            FloodingPhone interim(phones[1], "", "HTTP/1.1 100 Continue\r\n\r\n");
            RawPhone verbose(phones[2], "HTTP/1.1 500 " + std::string(900000, 'R') +
                                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            std::vector<std::unique_ptr<RawPhone>> good;
            for (std::size_t i = 3; i < phones.size(); ++i)
                good.push_back(std::make_unique<RawPhone>(phones[i], kOkResponse));
            const auto start = Clock::now();
            support::RunResult run = home.Hook(kClaudeStop);
            const auto took = Clock::now() - start;

            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, "{}\n");
            EXPECT_LT(took, 11s);
            EXPECT_TRUE(body.Asked());
            for (std::size_t i = 0; i < good.size(); ++i) {
                EXPECT_EQ(good[i]->Requests(),
                          std::vector<std::string>{ExpectedRequest(phones[i + 3], kClaudeBody)});
            }
            const std::string prefix =
                "failed to send remote notification: notification failed for 2 device(s): ";
            const std::string interim_failure =
                "100.64.0.3: Post \"http://100.64.0.3:19721/notify\": net/http: too many 1xx "
                "informational responses";
            const std::string verbose_failure =
                "100.64.0.4: HTTP 500 " + std::string(200, 'R') + "...[cut]";
            const std::string one_order = prefix + interim_failure + "; " + verbose_failure;
            const std::string other_order = prefix + verbose_failure + "; " + interim_failure;
            ASSERT_GT(run.err.size(), 20u) << run.err;
            // Drops the 20-character time prefix. The two failures may come in either order, so
            // both are accepted.
            EXPECT_THAT(run.err.substr(20), ::testing::AnyOf(one_order + "\n", other_order + "\n"));
        }));
}

// Waits until the phone has read the request, then 200 ms more so its 200 and some body can
// arrive. SIGTERM must then end the hook within 5 s of the start, with exit 0, the answer and no
// error.
TEST(NotifyHook, InterruptEndsTheReadOfAFloodingPhone) {
    VOPSEL_RUN_IN_NETNS((std::vector<std::string>{"100.64.0.1", "100.64.0.2"}), ([] {
                            Home home(true, {"100.64.0.2"});
                            FloodingPhone phone("100.64.0.2", kEndlessBody, "1\r\nx\r\n");
                            support::RunOptions options;
                            options.args = {"notify", "hook", "--tool=gemini", "--event=stop"};
                            support::Process process(home.sandbox, options);
                            const auto start = Clock::now();
                            // Bounded at 5 s, so a phone that is never asked does not hang the
                            // test.
                            while (!phone.Asked() && Clock::now() - start < 5s)
                                std::this_thread::sleep_for(10ms);
                            std::this_thread::sleep_for(200ms);
                            process.Signal(SIGTERM);
                            support::RunResult run = process.Wait();
                            EXPECT_FALSE(run.timed_out);
                            EXPECT_LT(Clock::now() - start, 5s);
                            EXPECT_EQ(run.exit_code, 0);
                            EXPECT_EQ(run.out, "{}\n");
                            EXPECT_EQ(run.err, "");  // its 200 had come: delivered
                        }));
}

// Both proxy variables point at a listener that answers 502, and NO_PROXY is empty. The good phone
// must still get its request directly and the proxy must record nothing. Because HTTP_PROXY is
// set, the failure line gains a proxy hint.
TEST(NotifyHook, PhonesAreReachedDirectlyWhateverTheProxyVariables) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2", "100.64.0.3"}), ([] {
            Home home(true, {"100.64.0.2", "100.64.0.3"});
            RawPhone ok("100.64.0.2", kOkResponse), gateway("100.64.0.3", kBadGateway);
            // A proxy that would answer 502 to everything: nothing may reach it.
            RawPhone proxy("127.0.0.1", kBadGateway, 18080);
            support::RunResult run =
                home.Hook(kClaudeStop, {"notify", "hook", "--tool=claude", "--event=stop"},
                          {{"HTTP_PROXY", "http://127.0.0.1:18080"},
                           {"http_proxy", "http://127.0.0.1:18080"},
                           {"NO_PROXY", ""}});
            EXPECT_EQ(run.out, "{}\n");
            ExpectLogLine(
                run.err,
                "failed to send remote notification: notification failed for 1 device(s): "
                "100.64.0.3: HTTP 502 Bad Gateway; HTTP_PROXY detected, Tailscale 100.x.x.x "
                "is blocked by proxy, run: export no_proxy=100.0.0.0/8");
            EXPECT_EQ(ok.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.2", kClaudeBody)});
            EXPECT_TRUE(proxy.Requests().empty());
        }));
}

// The whole argument list is one JSON event of type agent-turn-complete, with empty stdin. It must
// produce kCodexBody: cwd /home/me/app gives "[app]" and the event becomes "complete".
TEST(NotifyHook, CodexCallsTheToolWithItsEventAsTheOnlyArgument) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2"}), ([] {
            Home home(true, {"100.64.0.2"});
            RawPhone phone("100.64.0.2", kOkResponse);
            const std::string event =
                R"({"type":"agent-turn-complete","thread-id":"0199","turn-id":"12","cwd":"/home/me/app",)"
                R"("input-messages":["rename the flag"],"last-assistant-message":"Renamed it."})";
            support::RunResult run = home.Hook("", {event});
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, "{}\n");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(phone.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.2", kCodexBody)});

            // Any other single argument is an ordinary command line.
            run = home.Hook("", {R"({"type":"something-else"})"});
            EXPECT_EQ(phone.Requests().size(), 1u);
            EXPECT_NE(run.out, "{}\n");
        }));
}

TEST(NotifyHook, CodexStillRunsTheNotifierTheUserHadBefore) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2"}), ([] {
            Home home(true, {});
            support::Sandbox& sandbox = home.sandbox;
            // Only the sandbox's programs, in shell built-ins: nothing real can be repaired.
            sandbox.SetEnv("PATH", sandbox.Bin().string());
            // Fake mosh and mosh-server scripts print version lines that doctor's checks read.
            sandbox.WriteScript("mosh", "printf 'mosh 1.4.0\\n'\n");
            sandbox.WriteScript("mosh-server", "printf 'mosh-server (mosh 1.4.0)\\n'\n");
            const std::string record = (sandbox.Root() / "notifier.args").string();
            // The notifier records each argument in brackets, one per line, prints "notified" to
            // stdout and "notifier trouble" to stderr, and exits 3.
            sandbox.WriteScript("notifier",
                                "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + record +
                                    "'\nprintf 'notified\\n'\n"
                                    "printf 'notifier trouble\\n' >&2\nexit 3\n");
            sandbox.WriteFile(".codex/config.toml",
                              "notify = [\"notifier\", \"--flag\", \"two words\"]\n");

            // The hooks go in as a user installs them: doctor's repair, at a terminal.
            const support::RunResult doctor = support::RunBinary(
                sandbox,
                {.args = {"doctor"}, .env = {{"NO_COLOR", "1"}}, .stdin_text = "y\n", .pty = true});
            EXPECT_NE(doctor.out.find("Missing hooks: codex\n  Fix now? [Y/n]   Fixing "
                                      "Notification...\n  Fixed\n"),
                      std::string::npos)
                << doctor.out;
            // The repair puts the binary's canonical path first in the notify list and keeps the
            // user's entries after it unchanged.
            const std::string binary = std::filesystem::canonical(VOPSEL_BINARY).string();
            EXPECT_NE(sandbox.ReadFile(".codex/config.toml")
                          .find("notify = [\"" + binary +
                                "\", \"notifier\", \"--flag\", \"two words\"]\n"),
                      std::string::npos)
                << sandbox.ReadFile(".codex/config.toml");

            // Codex's call: the list with the event appended.
            sandbox.WriteScript("tailscale",
                                "printf '%s\\n' '" + StatusJson({"100.64.0.2"}) + "'\n");
            RawPhone phone("100.64.0.2", kOkResponse);
            const std::string event =
                R"({"type":"agent-turn-complete","turn-id":"12","cwd":"/home/me/app",)"
                R"("last-assistant-message":"Renamed it."})";
            support::RunResult run = home.Hook("", {"notifier", "--flag", "two words", event});
            EXPECT_EQ(run.exit_code, 0);
            // The hook's "{}" comes first, then the notifier's stdout passed through.
            EXPECT_EQ(run.out, "{}\nnotified\n");
            ASSERT_TRUE(run.err.starts_with("notifier trouble\n")) << run.err;
            // The notifier's own stderr line is 17 characters with its newline. After it comes one
            // log line reporting exit status 3. The call still exits 0.
            ExpectLogLine(run.err.substr(17),
                          "failed to run codex notifier notifier: exit status 3");
            EXPECT_EQ(phone.Requests(),
                      std::vector<std::string>{ExpectedRequest("100.64.0.2", kCodexBody)});
            // The notifier gets its own arguments without its name, then the event last. Each one
            // stays a single argument, so "two words" is not split.
            EXPECT_EQ(sandbox.ReadFile(record), "[--flag]\n[two words]\n[" + event + "]\n");

            // Signed out, nothing is sent, but the user's notifier still runs.
            sandbox.WriteFile(".vopsel/config.json", ConfigJson(""), 0600);
            std::filesystem::remove(record);
            run = home.Hook("", {"notifier", event});
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, "notified\n");
            EXPECT_EQ(sandbox.ReadFile(record), "[" + event + "]\n");
            EXPECT_EQ(phone.Requests().size(), 1u);
            // A notifier that has gone is reported, and the call still succeeds.
            run = home.Hook("", {"gone", event});
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, "");
            ExpectLogLine(run.err,
                          "failed to run codex notifier gone: exec: \"gone\": executable file "
                          "not found in $PATH");
        }));
}

// The phone records the request and never answers. Once the request is recorded, SIGINT must
// cancel the pending send. The hook still answers "{}", logs the canceled post and exits 0 within
// 5 s.
TEST(NotifyHook, InterruptAbortsTheSendsAndStillAnswers) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2"}), ([] {
            Home home(true, {"100.64.0.2"});
            RawPhone silent("100.64.0.2", "");
            support::RunOptions options;
            options.args = {"notify", "hook", "--tool=gemini", "--event=stop"};
            support::Process process(home.sandbox, options);
            const auto start = Clock::now();
            while (silent.Requests().empty() && Clock::now() - start < 5s) {
                std::this_thread::sleep_for(10ms);
            }
            process.Signal(SIGINT);
            support::RunResult run = process.Wait();
            EXPECT_LT(Clock::now() - start, 5s);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out, "{}\n");
            ExpectLogLine(
                run.err,
                "failed to send remote notification: notification failed for 1 device(s): "
                "100.64.0.2: Post \"http://100.64.0.2:19721/notify\": context canceled");
        }));
}

TEST(NotifyHook, TerminationEndsAHangingTailscaleAndStillAnswers) {
    Home home(true, {});
    const std::filesystem::path pid_file = home.sandbox.Root() / "tailscale.pid";
    // The pid is written to a temporary file and then moved into place, so the test never reads a
    // half-written pid. exec makes the recorded pid the sleeping process itself.
    home.sandbox.WriteScript("tailscale", "echo $$ > '" + pid_file.string() + ".tmp' && mv '" +
                                              pid_file.string() + ".tmp' '" + pid_file.string() +
                                              "'\nexec sleep 60\n");
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        // Removing the file first stops the wait loop from seeing the previous signal's pid.
        std::filesystem::remove(pid_file);
        support::RunOptions options;
        options.args = {"notify", "hook", "--tool=claude", "--event=stop"};
        support::Process process(home.sandbox, options);  // empty input: no warning
        const auto start = Clock::now();
        while (!std::filesystem::exists(pid_file) && Clock::now() - start < 10s) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(std::filesystem::exists(pid_file));
        const pid_t fake = std::stoi(home.sandbox.ReadFile(pid_file));
        process.Signal(signo);
        support::RunResult run = process.Wait();
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "{}\n");
        EXPECT_EQ(run.err, "");  // no address and no device: nothing to report
        // kill with signal 0 sends nothing; failing with ESRCH proves the fake tailscale was ended
        // along with the hook.
        EXPECT_TRUE(::kill(fake, 0) != 0 && errno == ESRCH) << "the fake tailscale still runs";
    }
}

// True once `pid` sleeps (in a wait of its own, as nothing else the hook does before reading
// its input sleeps).
bool Sleeps(pid_t pid) {
    const std::string stat = support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") S ") == 0;
}

// An agent that keeps its input open (here a terminal) and gives up on the hook: the signal
// ends the read, which counts as a failed input, and the answer still comes.
TEST(NotifyHook, ASignalEndsTheWaitForInputThatNeverEnds) {
    Home home(true, {});
    for (const int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        support::Process process(home.sandbox,
                                 {.args = {"notify", "hook", "--tool=claude", "--event=stop"},
                                  .timeout = 20s,
                                  .pty = true});
        const auto start = Clock::now();
        // Bounded at 10 s; the signal is sent even if the sleep was never seen.
        while (!Sleeps(process.Pid()) && Clock::now() - start < 10s) {
            std::this_thread::sleep_for(10ms);
        }
        process.Signal(signo);
        const support::RunResult run = process.Wait();
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "{}\n");
        EXPECT_EQ(run.err,
                  "Warning: Failed to parse hook input data: read /dev/stdin: context canceled\n");
    }
}

// Signed out: no output on either stream and no status query. With --event missing or empty, the
// hook prints its short help and exits 0.
TEST(NotifyHook, RoadsThatSendNothing) {
    {
        // Signed out: nothing on either stream, stdin left unread.
        Home home(false);
        support::RunResult run = home.Hook("{\"cwd\":\"/x\"}");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(home.sandbox.Calls().empty());
    }
    Home home(true, {});
    const std::string help =
        "Handle notification events from AI tools.\n\nThis command is called automatically by AI "
        "tool hooks, not by users directly.\n";
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"notify", "hook", "--tool=claude"},
                                               {"notify", "hook", "--tool=claude", "--event="}}) {
        support::RunResult run = home.Hook("", args);
        EXPECT_EQ(run.out, help);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_code, 0);
    }
    // Whatever arrives on stdin, the agent gets "{}"; only input that is not empty, null or
    // an object earns the warning. The hook stops reading an oversized input, so our end of
    // the pipe may find it closed.
    std::signal(SIGPIPE, SIG_IGN);
    // The 20 << 20 filler makes the input a bit over 20 MiB, large enough for the hook to stop
    // reading it.
    const std::string big = "{\"message\":\"" + std::string(20 << 20, 'x') + "\"}";
    struct Case {
        std::string input;
        bool warns;
    };
    // Only input that is not empty, not null and not an object warns. An object followed by
    // trailing text, even one holding an invalid byte, passes silently. A JSON array warns.
    for (const Case& c : std::vector<Case>{{"", false},
                                           {"null", false},
                                           {"[1,2]", true},
                                           {"{\"cut\":", true},
                                           {"\xFF\xFE{", true},
                                           {"{\"m\":\"\xFF\"} trailing", false},
                                           {big, true}}) {
        // Keeps the trace short for the large input.
        SCOPED_TRACE(c.input.substr(0, 20));
        support::RunResult run = home.Hook(c.input);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "{}\n");
        if (c.warns) {
            EXPECT_EQ(run.err.rfind("Warning: Failed to parse hook input data: ", 0), 0u)
                << run.err;
            // Exactly one newline: the warning is one line and nothing else reaches stderr.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
    // No tailscale at all: no device, nothing reported.
    std::filesystem::remove(home.sandbox.Bin() / "tailscale");
    support::RunResult run = home.Hook("{}");
    EXPECT_EQ(run.out, "{}\n");
    EXPECT_EQ(run.err, "");
}

// The agent may close its end of the hook's output before the answer comes: the hook still
// ends with status 0, whatever it had to write there (the answer, a warning, its help).
TEST(NotifyHook, OutputClosedByTheAgentStillEndsWithStatusZero) {
    Home home(true, {});
    // The hook's outputs are a pipe whose reader has already gone, before it starts.
    constexpr char kClosedOutput[] =
        "exe=$1; shift; exec 3> >(exec true); wait $!\n"
        "\"$exe\" \"$@\" <<<'[1,2]' >&3 2>&3\n"
        "echo \"exit $?\"\n";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"notify", "hook", "--tool=claude", "--event=stop"},
             {"notify", "hook", "--tool=claude"},
             {R"({"type":"agent-turn-complete","cwd":"/home/me/app"})"}}) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> script = {"-c", kClosedOutput, "bash", VOPSEL_BINARY};
        script.insert(script.end(), args.begin(), args.end());
        const support::RunResult run =
            support::RunBinary(home.sandbox, {.args = script, .program = "/bin/bash"});
        EXPECT_EQ(run.out, "exit 0\n");
        EXPECT_EQ(run.err, "");
    }
}

// An agent may start the hook with its standard descriptors closed. The hook's own
// descriptors (its wake pipe, the signalfd) must not take their places: a closed input is an
// empty one, closed outputs lose what is written to them, and every road ends at once.
TEST(NotifyHook, ClosedStandardDescriptorsAreNeitherWaitedOnNorWrittenInto) {
    Home home(true, {});
    struct Case {
        std::vector<std::string> args;
        std::string redirections;
        std::string out;
    };
    const std::vector<std::string> stop = {"notify", "hook", "--tool=claude", "--event=stop"};
    // Closing stdin alone still lets "{}" through, and so does closing stdin and stderr. With all
    // three closed, only the shell's exit line remains. The single-event form must also end at
    // once.
    for (const Case& c :
         std::vector<Case>{{stop, "<&-", "{}\nexit 0\n"},
                           {stop, "<&- 2>&-", "{}\nexit 0\n"},
                           {stop, "<&- >&- 2>&-", "exit 0\n"},
                           {{R"({"type":"agent-turn-complete","cwd":"/home/me/app"})"},
                            "<&- >&- 2>&-",
                            "exit 0\n"}}) {
        SCOPED_TRACE(c.redirections + " " + c.args.back());
        std::vector<std::string> script = {
            "-c", "exe=$1; shift; \"$exe\" \"$@\" " + c.redirections + "; echo \"exit $?\"\n",
            "bash", VOPSEL_BINARY};
        script.insert(script.end(), c.args.begin(), c.args.end());
        const support::RunResult run = support::RunBinary(
            home.sandbox, {.args = script, .timeout = 10s, .program = "/bin/bash"});
        // The 10 s limit must not be reached: the hook waits on none of the closed descriptors.
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// A FIFO in place of config.json held the hook in its open until a SIGKILL. The settings
// cannot be loaded, so it ends at once and silently, as a signed-out hook does.
TEST(NotifyHook, AFifoInPlaceOfTheSettingsEndsTheHookAtOnce) {
    Home home(true, {});
    const std::filesystem::path config = home.sandbox.Home() / ".vopsel/config.json";
    std::filesystem::remove(config);
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    support::RunResult run = home.Hook("{}");
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(home.sandbox.Calls().empty());
    // The FIFO is left in place: the hook neither removes nor replaces it.
    EXPECT_TRUE(std::filesystem::is_fifo(config));
}

// notify test works in three settings. Signed out, it prints a login hint and exits 0. Signed in
// with no devices, it says none were found. With two phones, one failing with 502, the failure
// appears on stdout without the log prefix. --title sets the body's title and the message is
// fixed.
TEST(NotifyTest, ReportsDevicesAndOutcome) {
    {
        Home home(false);
        support::RunResult run = home.Hook("", {"notify", "test"});
        EXPECT_EQ(run.out, "Login required to send remote notifications.\nRun: vopsel login\n");
        EXPECT_EQ(run.exit_code, 0);
    }
    {
        Home home(true, {});
        support::RunResult run = home.Hook("", {"notify", "test"});
        EXPECT_EQ(run.out,
                  "Sending test notification to Android devices...\n"
                  "  No Android devices found in Tailscale network\n\nTest complete\n");
        EXPECT_EQ(home.sandbox.Calls(), std::vector<std::string>{"tailscale status --json"});
    }
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2", "100.64.0.3"}), ([] {
            Home home(true, {"100.64.0.2", "100.64.0.3"});
            RawPhone ok("100.64.0.2", kOkResponse), gateway("100.64.0.3", kBadGateway);
            support::RunResult run = home.Hook("", {"notify", "test", "--title", "Hi"});
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out,
                      "Sending test notification to Android devices...\n"
                      "  Found 2 device(s), sending...\n"
                      "  notification failed for 1 device(s): 100.64.0.3: HTTP 502 Bad Gateway\n"
                      "\nTest complete\n");
            const std::string body =
                R"({"type":"vado_vudiro","tool":"vopsel","event":"test","title":"Hi",)"
                R"("message":"This is a test notification message","timestamp":0,"hostname":"mac",)"
                R"("ssh_username":"me","host_ip":"100.64.0.1"})";
            EXPECT_EQ(ok.Requests(), std::vector<std::string>{ExpectedRequest("100.64.0.2", body)});
            // Counting the devices and sending shared one run of the client.
            EXPECT_EQ(home.sandbox.Calls(), std::vector<std::string>{"tailscale status --json"});
        }));
}

// Interrupted while the Tailscale client hangs, the test reports the failed lookup: it did
// not find that there are no devices.
TEST(NotifyTest, AnInterruptedLookupIsAFailure) {
    Home home(true, {});
    support::WriteHangingProgram(home.sandbox, "tailscale");
    support::Process test(home.sandbox, {.args = {"notify", "test"}});
    // A positive pid means the hanging fake has started. The test's output so far is shown if it
    // never does.
    const pid_t child = support::WaitForHangingProgram(home.sandbox, "tailscale", 20s);
    ASSERT_GT(child, 0) << test.Out();
    test.Signal(SIGINT);
    const support::RunResult run = test.Wait();
    EXPECT_FALSE(run.timed_out);
    // Unlike the hook, an interrupted lookup here fails with exit 1, an error on stderr, and the
    // hanging child ended.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Sending test notification to Android devices...\n");
    EXPECT_EQ(run.err, "failed to find Android devices: context canceled\n");
    EXPECT_FALSE(support::ProcessExists(child));
}

}  // namespace
