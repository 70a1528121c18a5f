/*
 * Tests `pair`. RunPairWith runs with a PairEnvironment whose probes, Tailscale client, sign-in,
 * mouse and hook steps, token and time limits are all replaced, so each test picks which checks
 * pass and compares the printed text in full. The steps run in order: sign-in if needed,
 * Tailscale, dependencies, mouse and hooks, then the key service and QR code, then the wait for
 * the phone's key. A failure or an interrupt ends the run at its step. WaitTest drives WaitForKey
 * alone with a KeySignal it posts itself. CaptureWatching lets a test act on output as it appears.
 */
#include "cmd/pair.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_info.hpp"
#include "net/test_peers.hpp"
#include "platform/user.hpp"
#include "qr/qr.hpp"
#include "support/account.hpp"
#include "support/fake_runner.hpp"
#include "support/sandbox.hpp"
#include "termcolor/termcolor.hpp"
#include "util/output.hpp"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// The token that generate_token returns. It goes into the QR payload and has to match the token
// sent with a pushed key.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

const std::string kCompletionHead = "\n✓ Pairing complete!\n\n";
const std::string kHints =
    "  ── On this PC ──\n"
    "    tmux ls                    # list sessions\n"
    "    tmux new -A -s main-claude # create or attach\n"
    "    tmux new -A -s dev-gemini  # create another\n"
    "    claude / gemini / codex    # run any agent CLI\n"
    "\n"
    "  ── On your phone ──\n"
    "    Open Vopsel → tap this PC → you're in\n"
    "    Double-tap terminal for shortcut panel\n"
    "\n"
    "  Session name ending with \"-claude\"/\"-gemini\"/\"-codex\"\n"
    "  auto-matches the shortcut panel.\n"
    "\n"
    "  Docs: " VOPSEL_DOCS_URL "\n";
// The full success text. CompletionWithSshdGoneAddsTheHint expects a hint between its two parts.
const std::string kCompletion = kCompletionHead + kHints;

const std::string kNotice = "  → Phone scanned, waiting for key push...\n";
// A time-out still counts as success, because the host details already reached the phone.
const std::string kTimedOut =
    "Timed out waiting for public key. SSH host info was still added to phone.\n";

// Reports whether anything accepts TCP connections on the given loopback port. It is used to check
// that the key service stopped once pair returned.
bool PortOpen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return open;
}

// Runs `body` with standard output read as it comes: `watch` sees the output so far after
// each read, until it returns true once. Gives all that `body` printed.
std::string CaptureWatching(const std::function<void()>& body,
                            const std::function<bool(const std::string&)>& watch) {
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    // Text that stdio buffered before the switch is flushed to the real stdout rather than the
    // pipe.
    std::fflush(stdout);
    // The real stdout is kept so it can be put back afterwards.
    const int saved = ::dup(1);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    std::string out;
    // The reader runs while body writes, so a watch that reacts to output, such as connecting to a
    // printed port, does so during body. After the first true, watch is not called again, but
    // reading goes on to the end.
    std::thread reader([&] {
        char buffer[4096];
        bool done = false;
        ssize_t n = 0;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            if (!done) done = watch(out);
        }
    });
    body();
    // Flushing before the restore sends output still buffered into the pipe, not to the real
    // stdout.
    std::fflush(stdout);
    ::dup2(saved, 1);  // the pipe's last writer goes: the reader sees its end
    ::close(saved);
    // join returns only once the reader sees end of file, which needs every write end gone.
    reader.join();
    ::close(ends[0]);
    return out;
}

// By default Tailscale is faked, port 22 is listening, and mosh and tmux are present. steps_
// records which injected steps ran, in order.
class PairTest : public ::testing::Test {
  protected:
    // No colour, so output compares as plain text; ColouredMarks turns colour back on.
    void SetUp() override { termcolor::SetNoColor(true); }

    support::Sandbox sandbox_;
    support::ScopedEnv env_ = sandbox_.Apply();
    support::FakeRunner tailscale_runner_;
    tailscale::Client tailscale_{tailscale_runner_};
    std::set<int> listening_ = {22};
    // std::less<> lets contains take a string_view without building a string.
    std::set<std::string, std::less<>> programs_ = {"mosh", "tmux"};
    std::vector<std::string> steps_;

    // Makes `tailscale status --json` report a running backend with this single IP.
    void TailscaleAt(const std::string& ip) {
        tailscale_runner_.On(
            "tailscale", {"status", "--json"},
            {.out = R"({"BackendState":"Running","TailscaleIPs":[")" + ip + R"("]})"});
    }

    // Every outside effect is replaced. The sign-in fails with "browser closed", the mouse and
    // hook steps only record themselves, and notice and deadline are 50 ms and 200 ms, so a wait
    // ends quickly.
    PairEnvironment Environment() {
        PairEnvironment env;
        env.probes = {
            .check_tcp_port = [this](
                                  const std::string&, int port,
                                  std::chrono::milliseconds) { return listening_.contains(port); },
            .command_exists = [this](std::string_view name) { return programs_.contains(name); },
        };
        env.package_manager = [] { return std::string("apt"); };
        env.os = "linux";
        env.as_root = false;
        env.tailscale = &tailscale_;
        env.login = [this](config::Config&) -> util::Result<std::string> {
            steps_.push_back("login");
            return util::Error("browser closed");
        };
        env.username = [] { return std::string("fallback-user"); };
        env.hostname = [] { return std::string("fallback-host"); };
        env.configure_mouse = [this](const util::Context&) {
            steps_.push_back("mouse");
            util::Print("  ✓ mouse\n");
        };
        env.install_hooks = [this] {
            steps_.push_back("hooks");
            return util::Ok();
        };
        env.generate_token = [] { return std::string(kToken); };
        // Keys pushed to the key service land in the sandbox's .ssh directory.
        env.key_server.ssh_dir = (sandbox_.Home() / ".ssh").string();
        env.notice = 50ms;
        env.deadline = 200ms;
        return env;
    }

    // Writes a signed-in config, cuts it at the pc_info key and puts the given object there. This
    // relies on pc_info being the last key of the written file.
    void WriteConfig(const std::string& pc_info) {
        support::WriteSignedInConfig(sandbox_, support::ValidToken());
        std::string text = sandbox_.ReadFile(".vopsel/config.json");
        const auto at = text.find("\"pc_info\"");
        text = text.substr(0, at) + "\"pc_info\": " + pc_info + "\n}";
        sandbox_.WriteFile(".vopsel/config.json", text, 0600);
    }

    // Runs the whole command with stdout captured and returns the output with the status.
    std::pair<std::string, util::Status> Run(const PairEnvironment& env,
                                             const util::Context& context = util::Context()) {
        ::testing::internal::CaptureStdout();
        util::Status status = RunPairWith(context, env);
        return {::testing::internal::GetCapturedStdout(), status};
    }
};

// Signed in, Tailscale running and every dependency present: pair prints each step, the QR code
// and the notice, then times out, which is still success.
TEST_F(PairTest, PrintsTheDetailsAndTimesOut) {
    support::WriteSignedInConfig(sandbox_, support::ValidToken());
    TailscaleAt("127.0.0.1");
    auto [out, status] = Run(Environment());
    ASSERT_TRUE(status) << status.error().Message() << "\n" << out;

    std::smatch port;
    // The key service's port is chosen at run time, so it is read from the printed address.
    ASSERT_TRUE(std::regex_search(out, port, std::regex("/127\\.0\\.0\\.1:(\\d+)/ssh-key"))) << out;
    const int key_port = std::stoi(port[1]);
    // The QR payload joins IP, SSH port, username, hostname, key port and token with "|". "me" and
    // "box" come from the saved config, not the fallback functions.
    const std::string qr = *qr::RenderQr("127.0.0.1|22|me|box|" + std::to_string(key_port) + "|" +
                                         std::string(kToken));
    EXPECT_EQ(out,
              "Checking Tailscale...\n"
              "  Tailscale IP: 127.0.0.1\n"
              "Checking dependencies...\n"
              "  ✓ sshd is ready\n"
              "  ✓ mosh is ready\n"
              "  ✓ tmux is ready\n"
              "  ✓ mouse\n"
              "  Notification hooks installed\n"
              "  Key service:  http://127.0.0.1:" +
                  std::to_string(key_port) +
                  "/ssh-key\n"
                  "\n"
                  "SSH Connection Info:\n"
                  "  Host:     127.0.0.1\n"
                  "  Port:     22\n"
                  "  Username: me\n"
                  "  Name:     box\n"
                  "\n"
                  "Scan the QR code below with Vopsel to add this PC:\n"
                  "\n" +
                  qr +
                  "\n"
                  "Waiting for public key from phone (10min timeout)...\n" +
                  kNotice + kTimedOut);
    // The sign-in step did not run because the config was already signed in.
    EXPECT_EQ(steps_, (std::vector<std::string>{"mouse", "hooks"}));
    EXPECT_TRUE(sandbox_.ReadFile(".vopsel/shortcuts.json").starts_with("{"));
    // The key service stopped listening by the time pair returned.
    EXPECT_FALSE(PortOpen(key_port)) << "the key service is still listening";
}

TEST_F(PairTest, PortZeroMeansTwentyTwoAndEmptyNamesGetDefaults) {
    // ssh_port 0 and empty names are stored, to be replaced by 22 and the configuration's
    // defaults.
    WriteConfig(R"({"hostname": "", "ssh_port": 0, "ssh_username": ""})");
    TailscaleAt("127.0.0.1");
    auto env = Environment();
    // A hook failure is printed as a warning, and pairing goes on.
    env.install_hooks = [] { return util::Error("claude: write failed"); };
    // A zero deadline ends the wait at once, so the output ends with the time-out and no notice.
    env.deadline = 0ms;
    auto [out, status] = Run(env);
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_NE(out.find("  ✓ sshd is ready\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ✓ mouse\n  ⚠ Failed to install notification hooks: claude: write "
                       "failed\n  Key service:"),
              std::string::npos)
        << out;
    // The configuration's defaults fill in the empty names.
    EXPECT_NE(out.find("  Port:     22\n  Username: " + platform::EnvOrUserDatabaseName() +
                       "\n  Name:     " + platform::OsHostnameOrUnknown() + "\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("(10min timeout)...\n" + kTimedOut)) << out;
}

TEST_F(PairTest, MissingDependenciesStopBeforeAnythingIsPrepared) {
    support::WriteSignedInConfig(sandbox_, support::ValidToken());
    TailscaleAt("127.0.0.1");
    // Nothing listens and no program exists. Each missing item is listed with install commands for
    // apt, and neither mouse nor hooks runs.
    listening_.clear();
    programs_.clear();
    auto [out, status] = Run(Environment());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "missing dependencies: sshd, mosh, tmux");
    EXPECT_EQ(out,
              "Checking Tailscale...\n"
              "  Tailscale IP: 127.0.0.1\n"
              "Checking dependencies...\n"
              "  ⚠ sshd is not running\n"
              "  ⚠ mosh is missing\n"
              "  ⚠ tmux is missing\n"
              "\n"
              "  sshd:\n"
              "    sudo apt install openssh-server\n"
              "    sudo systemctl enable --now ssh\n"
              "  mosh:\n"
              "    sudo apt install mosh\n"
              "  tmux:\n"
              "    sudo apt install tmux\n"
              "\n"
              "  Install the missing tools above, then re-run: vopsel pair\n");
    EXPECT_TRUE(steps_.empty());
}

TEST_F(PairTest, SignInFailureEndsTheCommand) {
    // There is no config at all, so the injected sign-in runs and its error is wrapped.
    auto [out, status] = Run(Environment());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "login failed: browser closed");
    EXPECT_EQ(out, "Login required before pairing.\n");
    EXPECT_EQ(steps_, std::vector<std::string>{"login"});
}

TEST_F(PairTest, TailscaleHelpByState) {
    auto env = Environment();
    // The sign-in stores the credentials; pairing goes on with the reloaded settings.
    env.login = [this](config::Config&) -> util::Result<std::string> {
        support::WriteSignedInConfig(sandbox_, support::ValidToken());
        return std::string("me@example.com");
    };
    auto [out, status] = Run(env);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "tailscale required");
    EXPECT_EQ(out,
              "Login required before pairing.\n"
              "Checking Tailscale...\n"
              "Tailscale unavailable: tailscale is not installed\n"
              "\n"
              "Installation:\n"
              "curl -fsSL https://tailscale.com/install.sh | sh\n");

    // Only the installation hint changes on darwin. The config is now signed in, so no sign-in
    // line is printed.
    env.os = "darwin";
    std::tie(out, status) = Run(env);
    EXPECT_TRUE(out.ends_with("Installation:\nbrew install tailscale\n")) << out;

    // A stopped backend gets the start hint instead of installation steps.
    tailscale_runner_.On("tailscale", {"status", "--json"},
                         {.out = R"({"BackendState":"Stopped"})"});
    tailscale::Client stopped(tailscale_runner_);
    env.tailscale = &stopped;
    std::tie(out, status) = Run(env);
    EXPECT_EQ(out,
              "Checking Tailscale...\n"
              "Tailscale unavailable: tailscale service is stopped\n"
              "\n"
              "To start, run:\n"
              "tailscale up\n");

    // A failing status command shows its exit status and stderr, with only the bare command as the
    // hint.
    tailscale_runner_.On("tailscale", {"status", "--json"}, {.err = "no daemon", .exit_code = 1});
    tailscale::Client broken(tailscale_runner_);
    env.tailscale = &broken;
    std::tie(out, status) = Run(env);
    EXPECT_TRUE(out.ends_with(": exit status 1: no daemon\n\ntailscale up\n")) << out;
    EXPECT_EQ(out.find("To start"), std::string::npos);
}

TEST_F(PairTest, APayloadNoCodeHoldsEndsBeforeTheEndpointStarts) {
    // A 3000-byte hostname makes the payload too long for a QR code. The run ends after the hooks
    // step, before the key service address is printed.
    WriteConfig(R"({"hostname": ")" + std::string(3000, 'h') +
                R"(", "ssh_port": 22, "ssh_username": "me"})");
    TailscaleAt("127.0.0.1");
    auto [out, status] = Run(Environment());
    ASSERT_FALSE(status);
    EXPECT_TRUE(std::regex_match(status.error().Message(),
                                 std::regex("failed to generate QR code: pairing data of \\d+ "
                                            "bytes is too long for a QR code")))
        << status.error().Message();
    EXPECT_TRUE(out.ends_with("  Notification hooks installed\n")) << out;
}

TEST_F(PairTest, AnAddressTheEndpointCannotTakeFailsTheStart) {
    support::WriteSignedInConfig(sandbox_, support::ValidToken());
    // The key service is started on the Tailscale IP, so it cannot bind here.
    TailscaleAt("100.64.0.1");  // not an address of this test's machine
    auto [out, status] = Run(Environment());
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Message().starts_with("failed to start key receive server: "))
        << status.error().Message();
}

// An interrupt while a step runs its program: that step reports its failure and `pair` ends
// there as its wait would, without starting the endpoint.
TEST_F(PairTest, AnInterruptDuringAStepEndsThePairing) {
    support::WriteSignedInConfig(sandbox_, support::ValidToken());
    TailscaleAt("127.0.0.1");
    util::Context context;
    auto env = Environment();
    // The mouse step cancels the context it was given, as an interrupt would, and prints what a
    // cancelled step prints.
    env.configure_mouse = [&](const util::Context& given) {
        steps_.push_back("mouse");
        given.Cancel();
        util::Print("  ⚠ Failed to get tmux version: context canceled\n");
    };
    auto [out, status] = Run(env, context);
    // Being cancelled counts as success. Hooks never run and no key service starts.
    EXPECT_TRUE(status) << status.error().Message();
    EXPECT_EQ(out,
              "Checking Tailscale...\n"
              "  Tailscale IP: 127.0.0.1\n"
              "Checking dependencies...\n"
              "  ✓ sshd is ready\n"
              "  ✓ mosh is ready\n"
              "  ✓ tmux is ready\n"
              "  ⚠ Failed to get tmux version: context canceled\n"
              "Cancelled.\n");
    EXPECT_EQ(steps_, std::vector<std::string>{"mouse"});

    // A Tailscale client that hangs until the interrupt: no Tailscale help, no error.
    support::FakeRunner hanging;
    // The runner blocks the status call until the context is cancelled.
    hanging.HangUntilCancelled("tailscale");
    tailscale::Client client(hanging);
    env = Environment();
    env.tailscale = &client;
    util::Context interrupted;
    std::thread interrupt([&] {
        // The cancel waits until the call is under way, so the interrupt lands during the
        // Tailscale step.
        hanging.WaitForCalls(1, 10s);
        interrupted.Cancel();
    });
    std::tie(out, status) = Run(env, interrupted);
    interrupt.join();
    EXPECT_TRUE(status) << status.error().Message();
    // No Tailscale help and no error message follow "Cancelled.".
    EXPECT_EQ(out, "Checking Tailscale...\nCancelled.\n");
}

// The phone resets the connection right after pushing its key: the key is added, and `pair`
// learns of it at once rather than at its time-out.
TEST_F(PairTest, AKeyWhoseReplyIsLostStillCompletesThePairing) {
    support::WriteSignedInConfig(sandbox_, support::ValidToken());
    TailscaleAt("127.0.0.1");
    auto env = Environment();
    // Long limits, so only the pushed key can end the wait in time.
    env.notice = 60s;
    env.deadline = 60s;
    const std::string key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f phone";
    util::Status status = util::Ok();
    const std::string out = CaptureWatching(
        [&] { status = RunPairWith(util::Context(), env); },
        [&](const std::string& sofar) {
            std::smatch port;
            // The test acts only once both the waiting message and the key port are in the output.
            if (sofar.find("Waiting for public key") == std::string::npos ||
                !std::regex_search(sofar, port, std::regex("/127\\.0\\.0\\.1:(\\d+)/ssh-key"))) {
                return false;
            }
            const std::string body =
                R"({"public_key":")" + key + R"(","token":")" + std::string(kToken) + "\"}";
            const std::string request = "POST /ssh-key HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body;
            // The request is sent whole and the connection is then reset, without reading the
            // reply.
            const int fd = net::testing::Connect("127.0.0.1", std::stoi(port[1]));
            net::testing::SendAll(fd, request);
            net::testing::Reset(fd);
            return true;
        });
    EXPECT_TRUE(status) << status.error().Message();
    EXPECT_TRUE(
        out.ends_with("Waiting for public key from phone (10min timeout)...\n" + kCompletion))
        << out;
    // The key was added to authorized_keys with a trailing newline.
    EXPECT_EQ(sandbox_.ReadFile(".ssh/authorized_keys"), key + "\n");
}

// The wait on its own, with a key signal the test controls.
class WaitTest : public PairTest {
  protected:
    // Posting this signal stands in for the key service receiving a key.
    sshkey::KeySignal signal_;
    util::Context context_;

    // Runs only the wait. ssh_port is the port checked for sshd after a key arrives.
    std::string Wait(const PairEnvironment& env, std::int64_t ssh_port = 22) {
        ::testing::internal::CaptureStdout();
        WaitForKey(context_, signal_, ssh_port, env);
        return ::testing::internal::GetCapturedStdout();
    }

    // The wait with its output read as it comes: `on_notice` runs once the notice is out, so
    // that what it does comes after the notice for certain.
    std::string WaitPastTheNotice(const util::Context& context, const PairEnvironment& env,
                                  const std::function<void()>& on_notice) {
        return CaptureWatching([&] { WaitForKey(context, signal_, 22, env); },
                               [&](const std::string& out) {
                                   if (out.find(kNotice) == std::string::npos) return false;
                                   on_notice();
                                   return true;
                               });
    }
};

TEST_F(WaitTest, AKeyThatCameFirstIsTakenWithoutTheNotice) {
    // Posted before the wait starts. With a zero notice, the key is still taken first and no
    // notice is printed.
    signal_.Post();
    auto env = Environment();
    env.notice = 0ms;
    EXPECT_EQ(Wait(env), kCompletion);
}

TEST_F(WaitTest, NoticeThenTimeOut) {
    // With the default 50 ms notice and 200 ms deadline, the notice comes first, then the
    // time-out.
    EXPECT_EQ(Wait(Environment()), kNotice + kTimedOut);
}

TEST_F(WaitTest, NoticeThenKey) {
    auto env = Environment();
    env.notice = 0ms;
    env.deadline = 10s;
    // The key is posted only after the notice has appeared, so the notice precedes the success
    // text.
    EXPECT_EQ(WaitPastTheNotice(context_, env, [this] { signal_.Post(); }), kNotice + kCompletion);
}

TEST_F(WaitTest, CancelledBeforeOrAfterTheNotice) {
    auto env = Environment();
    env.deadline = 10s;
    // Cancelled before the wait starts, so only "Cancelled." is printed.
    context_.Cancel();
    EXPECT_EQ(Wait(env), "Cancelled.\n");

    util::Context later;
    env.notice = 0ms;
    // Cancelled after the notice, so the notice stays in the output ahead of "Cancelled.".
    EXPECT_EQ(WaitPastTheNotice(later, env, [&later] { later.Cancel(); }),
              kNotice + "Cancelled.\n");
}

TEST_F(WaitTest, CompletionWithSshdGoneAddsTheHint) {
    // Nothing listens when the key arrives, so an sshd start hint goes between the success head
    // and the usage hints.
    listening_.clear();
    signal_.Post();
    const std::string out = Wait(Environment(), 2222);
    const std::string hint =
        "  ⚠ sshd is not running. Start it first:\n"
        "  sshd:\n"
        "    sudo apt install openssh-server\n"
        "    sudo systemctl enable --now ssh\n"
        "\n";
    EXPECT_EQ(out, kCompletionHead + hint + kHints);
}

TEST_F(WaitTest, ColouredMarks) {
    termcolor::SetNoColor(false);
    signal_.Post();
    // With colour on, the success head is wrapped in colour codes.
    EXPECT_TRUE(Wait(Environment()).starts_with("\x1b[32m\n✓ Pairing complete!\x1b[0m\n\n"));
    // The earlier post was used up by the first wait, so this one times out. Its notice's reset
    // code comes before the newline.
    EXPECT_EQ(Wait(Environment()),
              "\x1b[33m" + kNotice.substr(0, kNotice.size() - 1) + "\x1b[0m\n" + kTimedOut);
}

}  // namespace
}  // namespace cmd
