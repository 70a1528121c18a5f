// `vopsel pair` as the user runs it, with real programs: inside a network namespace of the
// test's own a fake `tailscale` reports 100.64.0.1, the key service listens there, a real sshd
// on a loopback port reads its authorized keys from the temporary HOME, tmux is the real one
// on a private socket folder, and the printed QR code is decoded by zbarimg.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/client.hpp"
#include "support/json_text.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace std::chrono_literals;

// The address the fake tailscale reports and the namespace is given; KeyPort's pattern and
// ExpectedHead spell it out literally too, so a change here must be made there as well.
constexpr char kIp[] = "100.64.0.1";
// A sign-in token whose expiry lies far ahead ({"exp":4102444800}, year 2100).
constexpr char kSignIn[] = "h.eyJleHAiOjQxMDI0NDQ4MDB9.s";
// The line pair prints once the code is drawn; the tests wait on it, and QrBlock uses it, with the
// newline before it, as the end of the code.
constexpr char kWaiting[] = "Waiting for public key from phone (10min timeout)...\n";
// ThePhonesKeyOpensARealSshLogin waits for this before pushing the key, while
// AKeyBeforeTheNoticeCompletesAtOnce expects it to be absent from the output.
constexpr char kNotice[] = "  → Phone scanned, waiting for key push...\n";

// The text pair prints after a successful key push; tests compare the whole output against it, so
// any wording change in pair must be mirrored here byte for byte.
const std::string kCompletion =
    "\n✓ Pairing complete!\n"
    "\n"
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
    "  Docs: https://vopsel.app/docs/quick-start\n";

// Checks execute permission for the calling user; tests use it to skip, not fail, when a tool is
// absent.
bool Installed(const char* path) {
    return ::access(path, X_OK) == 0;
}

// Builds an IPv4 socket address; port 0 asks the kernel for any free port when bound, which
// Listener relies on.
sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    return addr;
}

// One blocking connect attempt, true only if something accepts on that address; the socket is
// closed in either case, and a failed socket call just makes connect fail.
bool Accepts(const std::string& ip, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Address(ip, port);
    const bool open = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return open;
}

// A TCP port on 127.0.0.1 that only listens: enough for pair's sshd probe.
class Listener {
  public:
    // Binds port 0 and then reads back with getsockname the port the kernel chose. A failure marks
    // the test failed but construction goes on; if bind fails, the port stays 0 from Address.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Address("127.0.0.1", 0);
        socklen_t size = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
            // Non-fatal, since a constructor cannot use the ASSERT macros.
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        port_ = ntohs(addr.sin_port);
    }
    // After CloseNow fd_ is -1, so this close just fails with EBADF.
    ~Listener() { close(fd_); }
    int Port() const { return port_; }
    // Frees the port but keeps its number, so later connects to it are refused;
    // MissingToolsEndWithTheInstallHelp uses this to hand pair an sshd port with nothing behind
    // it.
    void CloseNow() {
        close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A temporary HOME signed in, with this computer's SSH identity, a fake tailscale at
// 100.64.0.1 and a fake mosh.
void Prepare(const support::Sandbox& sandbox, int ssh_port, const std::string& user) {
    // Shell built-ins only: one test leaves nothing else on PATH.
    sandbox.WriteScript("tailscale",
                        "printf '%s\\n' '{\"BackendState\":\"Running\",\"TailscaleIPs\":[\"" +
                            std::string(kIp) + "\",\"fd7a:115c:a1e0::1\"],\"Peer\":{}}'\n");
    // A mosh that exits 0 is enough for pair to report it ready.
    sandbox.WriteScript("mosh", "exit 0");
    // These values come back in ExpectedHead and in the QR payload checks: hostname e2e-box, the
    // given port and user. The file is 0600 and its folder 0700.
    sandbox.WriteFile(
        ".vopsel/config.json",
        "{\n  \"version\": \"2.0\",\n  \"auth\": {\n    \"token\": \"" + std::string(kSignIn) +
            "\",\n    \"email\": \"me@example.com\",\n    \"login_at\": \"\"\n  },\n"
            "  \"pc_info\": {\n    \"hostname\": \"e2e-box\",\n    \"ssh_port\": " +
            std::to_string(ssh_port) + ",\n    \"ssh_username\": \"" + user + "\"\n  }\n}",
        0600);
    ::chmod((sandbox.Home() / ".vopsel").c_str(), 0700);
}

// Runs tmux -V and keeps what follows the first five characters, minus trailing newlines, e.g.
// "tmux X\n" becomes "X". substr throws std::out_of_range if the output is shorter than five
// characters.
std::string TmuxVersion(const support::Sandbox& sandbox) {
    auto result = support::RunBinary(sandbox, {.args = {"-V"}, .program = "/usr/bin/tmux"});
    std::string text = result.out.substr(5);  // "tmux "
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The lines of the QR code between the scan prompt and the wait line.
std::string QrBlock(const std::string& out) {
    const std::string before = "Scan the QR code below with Vopsel to add this PC:\n\n";
    // Both markers are found by first occurrence in the whole output; if either is missing the
    // result is empty.
    const auto start = out.find(before);
    const auto end = out.find(std::string("\n") + kWaiting);
    if (start == std::string::npos || end == std::string::npos) return {};
    // Takes exactly the text after the prompt and its blank line, up to the newline before the
    // wait line.
    return out.substr(start + before.size(), end - start - before.size());
}

// Draws the printed half-blocks as a PBM picture (the glyphs' ink is light, the terminal's
// background dark) and lets zbarimg read it.
std::string DecodeQr(const support::Sandbox& sandbox, const std::string& block) {
    // Each text line holds two module rows, an upper and a lower half, so the row count is twice
    // the line count.
    std::vector<std::vector<bool>> dark;  // module rows
    std::size_t start = 0;
    while (start < block.size()) {
        const auto end = block.find('\n', start);
        const std::string line = block.substr(start, end - start);
        start = end + 1;
        std::vector<bool> upper, lower;
        for (std::size_t i = 0; i < line.size();) {
            // A one-byte space shows background in both halves, so both modules are dark.
            if (line[i] == ' ') {
                upper.push_back(true);
                lower.push_back(true);
                i += 1;
                continue;
            }
            // The block glyphs are three bytes each in UTF-8. ▄ inks only the lower half, leaving
            // the upper dark; ▀ the reverse; █ inks both, so neither is dark.
            const std::string glyph = line.substr(i, 3);
            upper.push_back(glyph == "▄");
            lower.push_back(glyph == "▀");
            // Any other three-byte sequence fails the test but still counts as light in both
            // halves.
            if (glyph != "█" && glyph != "▀" && glyph != "▄") ADD_FAILURE() << "glyph " << glyph;
            i += 3;
        }
        dark.push_back(upper);
        dark.push_back(lower);
    }
    // Each module becomes a 6×6 pixel square; for example, 40 module columns give a 240-pixel-wide
    // image.
    constexpr std::size_t kScale = 6;
    // The width is taken from the first row; every row is expected to be as wide.
    const std::size_t width = dark.front().size();
    // Plain PBM (P1): a header with width and height in pixels, then one character per pixel,
    // where '1' is black; each row string is repeated kScale times for height.
    std::string image =
        "P1\n" + std::to_string(width * kScale) + " " + std::to_string(dark.size() * kScale) + "\n";
    for (const auto& row : dark) {
        std::string pixels;
        for (bool d : row) pixels += std::string(kScale, d ? '1' : '0');
        for (std::size_t i = 0; i < kScale; ++i) image += pixels + "\n";
    }
    // Written under the sandbox root; zbarimg's --raw prints only the decoded data and -q drops
    // its summary, leaving the payload plus a newline, which is stripped.
    const auto file = sandbox.WriteFile(sandbox.Root() / "qr.pbm", image);
    auto result = support::RunBinary(
        sandbox, {.args = {"--raw", "-q", file.string()}, .program = "/usr/bin/zbarimg"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string payload = result.out;
    if (payload.ends_with('\n')) payload.pop_back();
    return payload;
}

// Keeps empty fields and always returns at least one part: "a||b" gives {"a", "", "b"}, and ""
// gives {""}.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(sep, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

int KeyPort(const std::string& out) {
    std::smatch m;
    static const std::regex kLine("Key service:  http://100\\.64\\.0\\.1:(\\d+)/ssh-key\n");
    return std::regex_search(out, m, kLine) ? std::stoi(m[1]) : 0;
}

// POSTs {"public_key":...,"token":...} to the key service with a 10-second timeout and no proxy;
// both values go through JsonQuote.
net::Response PushKey(int port, const std::string& key, const std::string& token) {
    net::Client client({.timeout = 10s, .proxy = net::NoProxy()});
    auto response =
        client.Do({.method = "POST",
                   .url = "http://" + std::string(kIp) + ":" + std::to_string(port) + "/ssh-key",
                   .body = "{\"public_key\":" + support::JsonQuote(key) +
                           ",\"token\":" + support::JsonQuote(token) + "}"});
    // On a transport error the test fails non-fatally and a default-constructed Response is
    // returned, so callers' status checks fail as well.
    EXPECT_TRUE(response) << response.error().Message();
    return response ? *response : net::Response{};
}

// Everything pair prints up to the wait, for the settings `Prepare` wrote.
std::string ExpectedHead(const support::Sandbox& sandbox, int ssh_port, const std::string& user,
                         int port, const std::string& qr) {
    // Every variable part is taken from the live run: the tmux version, the .tmux.conf path in
    // HOME, and the key port and QR block read back from pair's output. The code's content is
    // therefore checked only by DecodeQr, not here.
    const std::string conf = (sandbox.Home() / ".tmux.conf").string();
    return "Checking Tailscale...\n"
           "  Tailscale IP: 100.64.0.1\n"
           "Checking dependencies...\n"
           "  ✓ sshd is ready\n"
           "  ✓ mosh is ready\n"
           "  ✓ tmux is ready\n"
           "  ✓ Configured tmux mouse mode (tmux " +
           TmuxVersion(sandbox) + "): " + conf +
           "\n"
           "  ℹ Reload tmux config manually: tmux source-file " +
           conf +
           "\n"
           "  Notification hooks installed\n"
           "  Key service:  http://100.64.0.1:" +
           std::to_string(port) +
           "/ssh-key\n"
           "\n"
           "SSH Connection Info:\n"
           "  Host:     100.64.0.1\n"
           "  Port:     " +
           std::to_string(ssh_port) + "\n  Username: " + user +
           "\n"
           "  Name:     e2e-box\n"
           "\n"
           "Scan the QR code below with Vopsel to add this PC:\n"
           "\n" +
           qr + "\n" + kWaiting;
}

// A folder for the temporary HOME on a path that passes sshd's StrictModes: every folder
// above it is root's and writable by nobody else, which the shared /tmp is not. Made under
// /run, where sshd also needs its privilege-separation folder; TMPDIR points at it, so the
// sandbox is made there.
class StrictTmpDir {
  public:
    StrictTmpDir() {
        // mkdtemp replaces the X's in place; on failure path_ stays empty, TMPDIR is left alone,
        // and Ok reports false.
        std::string pattern = "/run/vopsel-e2e-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        // env_ holds a support::ScopedEnv pointing TMPDIR at the new folder, so a Sandbox made
        // after this object lands under it.
        env_.emplace(std::map<std::string, std::optional<std::string>>{{"TMPDIR", path_}});
    }
    ~StrictTmpDir() {
        // Removes the folder and everything left under it.
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    bool Ok() const {
        // Also creates /run/sshd as a side effect, treating an existing folder as success; on
        // failure errno is left for the caller's strerror message.
        return !path_.empty() && (::mkdir("/run/sshd", 0755) == 0 || errno == EEXIST);
    }

  private:
    std::string path_;
    std::optional<support::ScopedEnv> env_;
};

// sshd on a loopback port, with its own host key, reading authorized keys from the HOME.
class Sshd {
  public:
    // Makes a fresh host key, picks a port, writes a config and starts sshd in the foreground,
    // then polls until it accepts.
    explicit Sshd(const support::Sandbox& sandbox) {
        const std::string dir = (sandbox.Root() / "sshd").string();
        ::mkdir(dir.c_str(), 0700);
        Run(sandbox, "/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/host"});
        {
            // The probe closes at the end of the block, freeing its port for sshd's own bind a
            // moment later.
            Listener probe;  // a free port in this namespace
            port_ = probe.Port();
        }
        // AuthorizedKeysFile names the sandbox HOME's file, so what pair writes there is what this
        // sshd checks. StrictModes yes requires the ownership rules StrictTmpDir's path satisfies,
        // and PidFile none keeps sshd from writing a pid file.
        sandbox.WriteFile(dir + "/sshd_config",
                          "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                              dir + "/host\nAuthorizedKeysFile " +
                              (sandbox.Home() / ".ssh/authorized_keys").string() +
                              "\nStrictModes yes\nUsePAM no\nPasswordAuthentication no\n"
                              "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                              "PermitRootLogin prohibit-password\nPidFile none\n"
                              "LogLevel ERROR\n",
                          0600);
        // -D keeps sshd in the foreground under Process and -e sends its log to stderr; it may
        // live up to 120 seconds.
        process_ = std::make_unique<support::Process>(
            sandbox, support::RunOptions{.args = {"-D", "-e", "-f", dir + "/sshd_config"},
                                         .timeout = 120s,
                                         .program = "/usr/sbin/sshd"});
        // Polls up to 200 × 25 ms, about 5 seconds, before giving up.
        for (int i = 0; i < 200 && !Accepts("127.0.0.1", port_); ++i) {
            std::this_thread::sleep_for(25ms);
        }
        EXPECT_TRUE(Accepts("127.0.0.1", port_)) << "sshd did not start";
    }
    int Port() const { return port_; }

    // Runs a program to completion and expects exit 0; the tests also call it for ssh-keygen.
    static support::RunResult Run(const support::Sandbox& sandbox, const std::string& program,
                                  std::vector<std::string> args) {
        auto result = support::RunBinary(sandbox, {.args = std::move(args), .program = program});
        EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
        return result;
    }

  private:
    int port_ = 0;
    std::unique_ptr<support::Process> process_;
};

support::RunResult SshLogin(const support::Sandbox& sandbox, int port, const std::string& key,
                            const std::string& user) {
    // -F /dev/null ignores any user config. BatchMode fails instead of prompting, and
    // IdentitiesOnly offers only the given key. Host key checks are off since the host key is
    // fresh each run. On success the remote echo prints "logged-in"; ssh exits 255 on connection
    // or authentication failure.
    return support::RunBinary(sandbox, {.args = {"-F",
                                                 "/dev/null",
                                                 "-i",
                                                 key,
                                                 "-p",
                                                 std::to_string(port),
                                                 "-o",
                                                 "BatchMode=yes",
                                                 "-o",
                                                 "IdentitiesOnly=yes",
                                                 "-o",
                                                 "StrictHostKeyChecking=no",
                                                 "-o",
                                                 "UserKnownHostsFile=/dev/null",
                                                 "-o",
                                                 "GlobalKnownHostsFile=/dev/null",
                                                 "-o",
                                                 "LogLevel=ERROR",
                                                 user + "@127.0.0.1",
                                                 "echo",
                                                 "logged-in"},
                                        .program = "/usr/bin/ssh"});
}

std::string CurrentUser() {
    // Empty name if the effective user has no passwd entry.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

TEST(PairEndToEnd, ThePhonesKeyOpensARealSshLogin) {
    if (::geteuid() != 0) GTEST_SKIP() << "sshd with privilege separation needs root";
    for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen",
                                "/usr/bin/zbarimg", "/usr/bin/tmux"}) {
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    VOPSEL_RUN_IN_NETNS(std::vector<std::string>{kIp}, [] {
        // Must come before the Sandbox so the sandbox is made under /run, and Ok must be called so
        // that /run/sshd exists before sshd starts.
        StrictTmpDir tmp;
        ASSERT_TRUE(tmp.Ok()) << "no folder under /run: " << std::strerror(errno);
        support::Sandbox sandbox;
        const std::string user = CurrentUser();
        Sshd sshd(sandbox);
        // Sshd comes first because the config needs its port.
        Prepare(sandbox, sshd.Port(), user);
        const std::string phone_key = (sandbox.Root() / "phone").string();
        Sshd::Run(sandbox, "/usr/bin/ssh-keygen",
                  {"-q", "-t", "ed25519", "-N", "", "-C", "phone@vopsel", "-f", phone_key});
        std::string public_key = sandbox.ReadFile(phone_key + ".pub");
        while (!public_key.empty() && public_key.back() == '\n') public_key.pop_back();
        // Baseline: before pairing the phone's key must be refused, which ssh reports as 255.
        EXPECT_EQ(SshLogin(sandbox, sshd.Port(), phone_key, user).exit_code, 255)
            << "the key works before pairing";

        support::Process pair(sandbox, {.args = {"pair"}, .timeout = 60s});
        ASSERT_TRUE(pair.WaitForOutput(kWaiting, 30s)) << pair.Out();
        // The notice comes while the phone has not pushed its key yet.
        ASSERT_TRUE(pair.WaitForOutput(kNotice, 10s)) << pair.Out();

        const std::string qr = QrBlock(pair.Out());
        const std::string payload = DecodeQr(sandbox, qr);
        // Fields are IP, sshd port, user, hostname, key service port and token, in that order, as
        // the next check spells out.
        const auto fields = Split(payload, '|');
        ASSERT_EQ(fields.size(), 6u) << payload;
        const int port = KeyPort(pair.Out());
        EXPECT_EQ(payload, std::string(kIp) + "|" + std::to_string(sshd.Port()) + "|" + user +
                               "|e2e-box|" + std::to_string(port) + "|" + fields[5]);
        EXPECT_TRUE(std::regex_match(fields[5], std::regex("[0-9a-f]{32}"))) << fields[5];

        // The token pushed is the one decoded from the code, as the phone would read it.
        const net::Response reply = PushKey(port, public_key, fields[5]);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "{\"message\":\"public key added\",\"success\":true}\n");

        const support::RunResult result = pair.Wait();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        // The exact output is the head, then the notice, then the completion text; nothing else
        // may appear.
        EXPECT_EQ(result.out,
                  ExpectedHead(sandbox, sshd.Port(), user, port, qr) + kNotice + kCompletion);
        EXPECT_EQ(sandbox.ReadFile(".ssh/authorized_keys"), public_key + "\n");
        // After pairing, the key service must have stopped listening.
        EXPECT_FALSE(Accepts(kIp, port)) << "the key service still listens";

        const support::RunResult login = SshLogin(sandbox, sshd.Port(), phone_key, user);
        EXPECT_EQ(login.exit_code, 0) << login.err;
        EXPECT_EQ(login.out, "logged-in\n");
    });
}

TEST(PairEndToEnd, AKeyBeforeTheNoticeCompletesAtOnce) {
    // No root or real sshd here: a bare Listener satisfies pair's sshd probe.
    for (const char* program : {"/usr/bin/ssh-keygen", "/usr/bin/zbarimg", "/usr/bin/tmux"}) {
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    VOPSEL_RUN_IN_NETNS(std::vector<std::string>{kIp}, [] {
        support::Sandbox sandbox;
        Listener sshd;
        Prepare(sandbox, sshd.Port(), "me");
        const std::string phone_key = (sandbox.Root() / "phone").string();
        Sshd::Run(sandbox, "/usr/bin/ssh-keygen",
                  {"-q", "-t", "ed25519", "-N", "", "-C", "phone", "-f", phone_key});
        std::string key = sandbox.ReadFile(phone_key + ".pub");
        // Drops the single newline ssh-keygen ends the .pub file with.
        key.pop_back();

        support::Process pair(sandbox, {.args = {"pair"}, .timeout = 60s});
        ASSERT_TRUE(pair.WaitForOutput(kWaiting, 30s)) << pair.Out();
        const int port = KeyPort(pair.Out());
        // The token is the QR code's last field; the test reads it the way the phone does.
        const std::string token = Split(DecodeQr(sandbox, QrBlock(pair.Out())), '|').back();
        EXPECT_EQ(PushKey(port, key, token).status, 200);

        const support::RunResult result = pair.Wait();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(sandbox.ReadFile(".ssh/authorized_keys"), key + "\n");
        // Reading the code and pushing the key must beat the 2-second notice; a machine
        // too loaded for that says nothing about the program.
        if (result.out.find(kNotice) != std::string::npos) {
            GTEST_SKIP() << "the key push took longer than the notice's 2 seconds";
        }
        // The QR block is taken from the final output, which holds the same code as before.
        EXPECT_EQ(result.out, ExpectedHead(sandbox, sshd.Port(), "me", port, QrBlock(result.out)) +
                                  kCompletion);
    });
}

TEST(PairEndToEnd, InterruptOrTerminateEndsTheWait) {
    if (!Installed("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        int signo;
        bool after_notice;
    };
    // SIGINT is sent during the wait before the notice, and SIGTERM after it.
    for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(c.signo == SIGINT ? "SIGINT" : "SIGTERM");
        // The case is captured by value for use inside the namespace.
        VOPSEL_RUN_IN_NETNS(std::vector<std::string>{kIp}, [c] {
            support::Sandbox sandbox;
            Listener sshd;
            Prepare(sandbox, sshd.Port(), "me");
            support::Process pair(sandbox, {.args = {"pair"}, .timeout = 60s});
            ASSERT_TRUE(pair.WaitForOutput(kWaiting, 30s)) << pair.Out();
            if (c.after_notice) {
                ASSERT_TRUE(pair.WaitForOutput(kNotice, 10s)) << pair.Out();
            }
            const int port = KeyPort(pair.Out());
            // The key service must be listening before the signal, so the later refusal shows the
            // signal closed it.
            EXPECT_TRUE(Accepts(kIp, port));
            pair.Signal(c.signo);
            const support::RunResult result = pair.Wait();
            // A cancel still exits 0 with an empty stderr, ends the output with "Cancelled.", and
            // never creates authorized_keys.
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(result.out.ends_with(std::string(kWaiting) +
                                             (c.after_notice ? kNotice : "") + "Cancelled.\n"))
                << result.out;
            EXPECT_FALSE(Accepts(kIp, port)) << "the key service still listens";
            EXPECT_FALSE(std::filesystem::exists(sandbox.Home() / ".ssh/authorized_keys"));
        });
    }
}

// A Tailscale client that never answers: the signal kills it and ends `pair` as it ends the
// wait, at once, with no child left behind.
TEST(PairEndToEnd, ASignalEndsAHangingTailscale) {
    // Runs outside any network namespace.
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo == SIGINT ? "SIGINT" : "SIGTERM");
        support::Sandbox sandbox;
        Listener sshd;
        Prepare(sandbox, sshd.Port(), "me");
        // Overwrites the tailscale script Prepare wrote with one that never returns.
        support::WriteHangingProgram(sandbox, "tailscale");
        support::Process pair(sandbox, {.args = {"pair"}, .timeout = 60s});
        // Returns the pid of the hanging child once it runs; the assertion below requires a
        // positive pid.
        const pid_t child = support::WaitForHangingProgram(sandbox, "tailscale", 30s);
        ASSERT_GT(child, 0) << pair.Out();
        const auto signalled = std::chrono::steady_clock::now();
        pair.Signal(signo);
        const support::RunResult result = pair.Wait();
        // Measured from the signal, not from the start, so a slow start does not count.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0);
        // Only the first progress line precedes "Cancelled.".
        EXPECT_EQ(result.out, "Checking Tailscale...\nCancelled.\n");
        EXPECT_EQ(result.err, "");
        // The hanging child must be gone too, not left running.
        EXPECT_FALSE(support::ProcessExists(child));
    }
}

// The files of libqrencode, a QR encoder that a machine may or may not have, in the usual
// library folders.
std::vector<std::string> QrencodeLibraries() {
    // A set plus canonical paths folds symlinks to the same file into one entry.
    std::set<std::string> found;
    for (const char* dir : {"/lib", "/usr/lib", "/usr/local/lib", "/lib/x86_64-linux-gnu",
                            "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64"}) {
        std::error_code error;
        // The error_code overloads make missing folders yield no entries, and failed canonical
        // calls yield "", instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            if (entry.path().filename().string().starts_with("libqrencode")) {
                found.insert(std::filesystem::canonical(entry.path(), error).string());
            }
        }
    }
    // Drops the empty path a failed canonical call leaves.
    found.erase("");
    return {found.begin(), found.end()};
}

TEST(PairEndToEnd, DrawsTheCodeWhereNoQrLibraryIsInstalled) {
    for (const char* program : {"/usr/bin/zbarimg", "/usr/bin/tmux"}) {
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    VOPSEL_RUN_IN_NETNS(std::vector<std::string>{kIp}, [] {
        const std::vector<std::string> libraries = QrencodeLibraries();
        // Where a network namespace could be made, a mount namespace can be too.
        ASSERT_TRUE(support::HideFiles(libraries)) << std::strerror(errno);
        for (const std::string& library : libraries) {
            // Each hidden library must now read as empty, showing the hiding took effect before
            // pair starts.
            EXPECT_EQ(support::ReadFile(library), "") << library;
        }
        support::Sandbox sandbox;
        Listener sshd;
        Prepare(sandbox, sshd.Port(), "me");
        support::Process pair(sandbox, {.args = {"pair"}, .timeout = 60s});
        ASSERT_TRUE(pair.WaitForOutput(kWaiting, 30s)) << pair.Out();
        const std::string payload = DecodeQr(sandbox, QrBlock(pair.Out()));
        // Only the payload's shape and fixed prefix are checked; the key port and token are not.
        EXPECT_EQ(Split(payload, '|').size(), 6u) << payload;
        EXPECT_TRUE(payload.starts_with(std::string(kIp) + "|" + std::to_string(sshd.Port()) +
                                        "|me|e2e-box|"))
            << payload;
        // SIGINT just ends the wait; there is no key to push.
        pair.Signal(SIGINT);
        const support::RunResult result = pair.Wait();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
    });
}

TEST(PairEndToEnd, MissingToolsEndWithTheInstallHelp) {
    VOPSEL_RUN_IN_NETNS(std::vector<std::string>{kIp}, [] {
        support::Sandbox sandbox;
        // Closing at once yields a port number with nothing listening, so pair reports sshd as not
        // running.
        Listener closed;
        const int port = closed.Port();
        closed.CloseNow();
        Prepare(sandbox, port, "me");
        // Only the sandbox's own programs: no tmux, no package manager.
        sandbox.SetEnv("PATH", sandbox.Bin().string());
        std::filesystem::remove(sandbox.Bin() / "mosh");
        // RunBinary suffices because pair exits by itself here.
        const support::RunResult result = support::RunBinary(sandbox, {.args = {"pair"}});
        // Exit 1, with all three missing tools named on stderr in the order checked.
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "missing dependencies: sshd, mosh, tmux\n");
        EXPECT_EQ(result.out,
                  "Checking Tailscale...\n"
                  "  Tailscale IP: 100.64.0.1\n"
                  "Checking dependencies...\n"
                  "  ⚠ sshd is not running\n"
                  "  ⚠ mosh is missing\n"
                  "  ⚠ tmux is missing\n"
                  "\n"
                  "  No supported package manager found. Install these programs: sshd, mosh, "
                  "tmux\n"
                  "\n"
                  "  Install the missing tools above, then re-run: vopsel pair\n");
    });
}

}  // namespace
