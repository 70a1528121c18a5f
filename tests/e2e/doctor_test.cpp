// `vopsel doctor` run by a user: the built binary with a temporary HOME, fake programs as the
// only search path (tailscale, ssh, tmux, mosh, and the package managers of the mosh repair),
// a TCP listener standing in for sshd and, inside a network namespace of the test's own, fake
// phones on 100.64.0.x:19721.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/settings_test_util.hpp"
#include "support/fake_http_server.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "util/utf8.hpp"

namespace e2etest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The client's status document: this computer at 100.64.0.1, `phones` as Android peers
// (online) and an offline Linux desktop.
std::string StatusJson(const std::vector<std::string>& phones,
                       const std::string& state = "Running") {
    std::string peers;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        peers += "\"nodekey:" + std::to_string(i) + "\":{\"HostName\":\"pixel" + std::to_string(i) +
                 "\",\"OS\":\"android\",\"Online\":true,\"TailscaleIPs\":[\"" + phones[i] + "\"]},";
    }
    // `state` goes into BackendState; OtherWrongSetups passes "Stopped" to get the stopped-service
    // messages. Desk is always there and offline, so the Devices line shows phones.size()+1
    // devices with phones.size() online.
    return R"({"BackendState":")" + state +
           R"(","TailscaleIPs":["100.64.0.1","fd7a:115c:a1e0::1"],"Peer":{)" + peers +
           R"("nodekey:pc":{"HostName":"desk","OS":"linux","Online":false,)"
           R"("TailscaleIPs":["100.64.0.9"]}}})";
}

// "  Version: vopsel version 0.2.0  (commit: ..., built: ...)" as this build prints it.
std::string VersionLine(const support::Sandbox& sandbox) {
    // The expected version text comes from running the same binary in the same sandbox, so these
    // tests never hard-code the build's version, commit or date.
    const auto run = support::RunBinary(sandbox, {.args = {"--version"}});
    // The regex has three groups: version, commit and build time. The "\n$" anchor means the whole
    // output must be that single line.
    static const std::regex kForm(R"(^vopsel (\S+) \(commit: (.*), built: (.*)\)\n$)");
    std::smatch m;
    // On a mismatch the test is marked failed and an empty line is returned. Any Overview built
    // from it then fails its comparison instead of crashing.
    if (!std::regex_match(run.out, m, kForm)) {
        ADD_FAILURE() << run.out;
        return "";
    }
    std::string line = "  Version: vopsel version " + m[1].str();
    // An "unknown" commit drops the parenthesis. "vopsel 0.2.0 (commit: unknown, built: x)" yields
    // "  Version: vopsel version 0.2.0\n".
    if (m[2] != "unknown") line += "  (commit: " + m[2].str() + ", built: " + m[3].str() + ")";
    return line + "\n";
}

// A home directory with settings and a machine id, where each helper adds one fake program.
// Helpers must be called before Doctor, since the tool only sees programs already in the sandbox's
// bin.
struct Machine {
    support::Sandbox sandbox;

    // `sshd_port` 0 leaves port 22 in the settings and nothing listening there.
    explicit Machine(int sshd_port, const std::string& extra_config = "") {
        // PATH holds only the sandbox's bin. Any program no helper wrote is absent, which is how
        // BrokenMachine gets "Tailscale is not installed".
        sandbox.SetEnv("PATH", sandbox.Bin().string());
        sandbox.WriteFile(".vopsel/config.json", ConfigJson(sshd_port, extra_config), 0600);
        // A fixed id lets Overview print kMachineId. With no id file, the tool writes one itself,
        // as WithoutAnySettingsUsesTheDefaultsAndCreatesTheMachineId shows.
        sandbox.WriteFile(".vopsel/machine-id", kMachineId, 0600);
        // The .vopsel directory is narrowed to the owner alone, matching the 0600 files inside it.
        fs::permissions(sandbox.Home() / ".vopsel", fs::perms::owner_all);
    }

    // `--version` prints two lines, of which the Tailscale check reports only "1.76.1". `status`
    // prints `status` whatever follows it, such as --json. `status` sits inside single quotes in
    // the script, so it must not contain one.
    void Tailscale(const std::string& status) const {
        sandbox.WriteScript("tailscale",
                            "case \"$1\" in\n"
                            "  --version) printf '1.76.1\\n  tailscale commit: abc\\n' ;;\n"
                            "  status) printf '%s\\n' '" +
                                status + "' ;;\nesac\n");
    }
    // The version goes to stderr, as `ssh -V` prints it. The SSH check shows "9.2p1
    // Debian-2+deb12u3" from it, so the tool parses stderr even though the program exits 255.
    void Ssh() const {
        sandbox.WriteScript("ssh",
                            "printf '%s\\n' 'OpenSSH_9.2p1 Debian-2+deb12u3, OpenSSL 3.0.15' >&2\n"
                            "exit 255\n");
    }
    // "3.3a" shows up after the ssh version in the SSH check line.
    void Tmux() const { sandbox.WriteScript("tmux", "printf 'tmux 3.3a\\n'\n"); }
    // Client and server report different versions, 1.4.0 and 1.3.2. The check's "client: 1.4.0,
    // server: 1.3.2" therefore shows each value was read from its own program.
    void Mosh() const {
        sandbox.WriteScript("mosh", "printf 'mosh 1.4.0 [build mosh 1.4.0]\\n'\n");
        sandbox.WriteScript("mosh-server",
                            "printf 'mosh-server (mosh 1.3.2) [build mosh 1.3.2]\\n'\n");
    }
    // A Claude Code that runs this build's hook.
    void ClaudeHooks(const std::string& binary) const {
        // The immediately invoked lambda builds the hook list for one event. For "stop" the
        // command is "<binary> notify hook --tool=claude --event=stop", the form the Notification
        // repair writes back in OtherWrongSetups.
        const std::string entry = [&](const char* event) {
            return std::string(R"([{"hooks":[{"type":"command","command":")") + binary +
                   " notify hook --tool=claude --event=" + event + "\"}]}]";
        }("stop");
        sandbox.WriteFile(".claude/settings.json", R"({"hooks":{"Stop":)" + entry + "}}");
    }

    // `options` is taken by value and only its args are replaced. Callers can still set env,
    // stdin_text and pty with designated initializers.
    support::RunResult Doctor(support::RunOptions options = {}) const {
        options.args = {"doctor"};
        return support::RunBinary(sandbox, options);
    }

    // This is all text printed before the first check. The settings and Tailscale blocks vary by
    // test. The Config path and the Version line are computed for this sandbox, and the result
    // ends with the Diagnostics heading and a blank line.
    std::string Overview(const std::string& settings, const std::string& tailscale) const {
        return "\n=== System Overview ===\n\n  Config: " +
               (sandbox.Home() / ".vopsel/config.json").string() +
               "\n    ↳ exists\n    Settings: " + settings + "\n\n  Tailscale:\n" + tailscale +
               "\n" + VersionLine(sandbox) + "  Machine ID: " + kMachineId +
               "\n\n\n=== Diagnostics ===\n\n";
    }
};

constexpr char kDevices[] =
    "    IP: 100.64.0.1\n"
    "    Devices: 2 device(s) (1 online):\n"
    "    Name                 OS           IP              Status\n"
    "    pixel0               android      100.64.0.2      online\n"
    "    desk                 linux        100.64.0.9      offline\n";

// The Remote Notification check prints this line after a result with unreachable phones, whether
// it is an error or a warning.
constexpr char kHint[] =
    "            Hint: Make sure Vopsel app is running on your Android device and connected to "
    "Tailscale.\n";

TEST(Doctor, HealthySetupPassesEveryCheckAndSendsATestNotification) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2"}), ([] {
            // Only the listening port matters here. It goes into the settings, so the SSH check
            // finds something on it.
            support::FakeHttpServer sshd;
            support::FakeHttpServer phone("100.64.0.2", 19721);
            phone.Set("/ping", {.body = "ok"});
            phone.Set("/notify", {.body = "ok"});
            Machine setup(sshd.Port());
            setup.Tailscale(StatusJson({"100.64.0.2"}));
            setup.Ssh();
            setup.Tmux();
            setup.Mosh();
            // With a hook naming this build, the Notification check reports "Hooks installed:
            // claude" and asks nothing.
            setup.ClaudeHooks(kBuiltBinary);

            // Without a terminal, each check first prints "Checking X...\r" and then its result,
            // which overwrites that progress text on a screen.
            const auto run = setup.Doctor();
            const std::string port = std::to_string(sshd.Port());
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(
                run.out,
                setup.Overview("me@localhost:" + port + " (mac)", kDevices) +
                    "Checking Tailscale...\r ✓ [Tailscale] Connected (IP: 100.64.0.1), version: "
                    "1.76.1\n"
                    "Checking Config...\r ✓ [Config] Config is normal\n"
                    "Checking SSH...\r ✓ [SSH] Port: " +
                    port +
                    ", User: me | 9.2p1 Debian-2+deb12u3, tmux 3.3a\n"
                    "Checking mosh...\r ✓ [mosh] Mosh installed (client: 1.4.0, server: 1.3.2)\n"
                    "Checking Notify Config...\r ✓ [Notify Config] Config is current\n"
                    "Checking Notification...\r ✓ [Notification] Hooks installed: claude | 1 "
                    "Android device(s) online\n"
                    "Checking Remote Notification...\r  Test notification sent to 1 device(s)\n"
                    " ✓ [Remote Notification] 1 device(s) reachable\n"
                    "\n Summary: 7 passed (total: 7)\n\n ✓ All passed\n");

            // The check probes each phone with GET /ping before posting the test notification.
            // Exactly these two requests, in this order, are expected.
            const auto requests = phone.Requests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /ping");
            EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /notify");
            // hostname "mac" and ssh_username "me" match the Settings line "me@localhost:port
            // (mac)". host_ip is this computer's Tailscale IPv4, and timestamp is expected as 0.
            EXPECT_EQ(
                requests[1].body,
                R"({"type":"vado_vudiro","tool":"vopsel","event":"doctor",)"
                R"("title":"Doctor Check","message":"Remote notification is working!",)"
                R"("timestamp":0,"hostname":"mac","ssh_username":"me","host_ip":"100.64.0.1"})");
            // One run of the status command serves the overview and every check.
            const auto calls = setup.sandbox.Calls();
            // Calls() lists each fake program's arguments once per run. A count of 1 shows the
            // status output is shared, not fetched again by each check.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "tailscale status --json"), 1);
        }));
}

TEST(Doctor, PhonesThatDoNotAnswer) {
    VOPSEL_RUN_IN_NETNS(
        (std::vector<std::string>{"100.64.0.1", "100.64.0.2", "100.64.0.3"}), ([] {
            support::FakeHttpServer sshd;
            Machine setup(sshd.Port());
            setup.Ssh();
            setup.Tmux();
            setup.Mosh();
            setup.Tailscale(StatusJson({"100.64.0.2", "100.64.0.3"}));
            // No hook file was written, so the hook list is empty, which gives the two spaces
            // after "installed:". Everything after the Remote Notification progress text is
            // compared separately in each run.
            const std::string tail_before =
                " ✓ [Notification] Hooks installed:  | 2 Android device(s) online\n"
                "Checking Remote Notification...\r";
            {
                // Nothing listens on either phone: no send at all.
                const auto run = setup.Doctor();
                // Only the tail is compared, since the overview and earlier checks are covered
                // elsewhere.
                const std::size_t at = run.out.find(tail_before);
                ASSERT_NE(at, std::string::npos) << run.out;
                EXPECT_EQ(
                    run.out.substr(at + tail_before.size()),
                    std::string(" ✗ [Remote Notification] 0 device(s) reachable, 2 unreachable\n") +
                        kHint +
                        "\n Summary: 6 passed, 1 error(s) (total: 7)\n\n"
                        " ✗ Has errors, run 'vopsel doctor --fix' to auto-fix\n");
            }
            // One phone answers: the test notification still goes to both, and the failed
            // send is reported while the check runs.
            support::FakeHttpServer phone("100.64.0.2", 19721);
            phone.Set("/ping", {.body = "ok"});
            phone.Set("/notify", {.body = "ok"});
            // One of two phones answers the ping, so the result drops from an error to a warning.
            // The test notification is still posted to both, and the refused one is listed in the
            // warning.
            const auto run = setup.Doctor();
            const std::size_t at = run.out.find(tail_before);
            ASSERT_NE(at, std::string::npos) << run.out;
            EXPECT_EQ(
                run.out.substr(at + tail_before.size()),
                std::string("  Warning: Failed to send test notification: notification failed "
                            "for 1 device(s): 100.64.0.3: Post \"http://100.64.0.3:19721/notify\": "
                            "dial tcp 100.64.0.3:19721: connect: connection refused\n"
                            " ⚠ [Remote Notification] 1 device(s) reachable, 1 unreachable\n") +
                    kHint + "\n Summary: 6 passed, 1 warning(s) (total: 7)\n\n ⚠ Has warnings\n");
            // The phone that answers received one ping and one notification.
            EXPECT_EQ(phone.Requests().size(), 2u);
        }));
}

// Peers choose their own names and OS texts: a terminal sequence in one (the OSC 52 that
// writes the clipboard, a blink, a screen clear, a C1 introducer, a bidirectional override)
// or a line break that forges a row never reaches the terminal, and each column is cut to its
// width after the filter, so the table keeps its shape.
TEST(Doctor, PeersChosenNamesAreShownWithoutTheirControlCharacters) {
    // Port 0 leaves port 22 with no listener, and only a Tailscale client exists. The exit code is
    // still 0 even though checks fail.
    Machine setup(0);
    setup.Tailscale(
        R"({"BackendState":"Running","TailscaleIPs":["100.64.0.1"],"Peer":{)"
        R"("a":{"HostName":"ph\u001b]52;c;ZXZpbA==\u0007","OS":"linux","Online":true,)"
        R"("TailscaleIPs":["100.64.0.3"]},)"
        R"("b":{"HostName":"desk\r\nFAKE LINE","OS":"windows","TailscaleIPs":["100.64.0.4"]},)"
        R"("c":{"HostName":"tab","OS":"android\u001b[5m","TailscaleIPs":["100.64.0.5"]},)"
        R"("d":{"HostName":"\u009b31m\u202everyverylongname-xyz","OS":"\u001b[2Jmacos-sequoia",)"
        R"("TailscaleIPs":["100.64.0.6"]}}})");

    const auto run = setup.Doctor();
    EXPECT_EQ(run.exit_code, 0);
    // The expected rows drop ESC, BEL, CR, LF, U+009B and U+202E and keep the printable rest. The
    // online peer comes first, then the offline ones in byte order of their raw names. Names are
    // cut after filtering: "31mveryverylongname-xyz" has 23 characters, more than 20, so it
    // becomes 17 characters plus "...".
    const std::string overview =
        setup.Overview("me@localhost:22 (mac)",
                       "    IP: 100.64.0.1\n"
                       "    Devices: 4 device(s) (1 online):\n"
                       "    Name                 OS           IP              Status\n"
                       "    ph]52;c;ZXZpbA==     linux        100.64.0.3      online\n"
                       "    deskFAKE LINE        windows      100.64.0.4      offline\n"
                       "    tab                  android[5m   100.64.0.5      offline\n"
                       "    31mveryverylongna... [2Jmacos-... 100.64.0.6      offline\n");
    // Only the overview is compared exactly, because the checks' lines follow it.
    EXPECT_EQ(run.out.substr(0, overview.size()), overview);
    // The checks' progress lines start over with a carriage return; nothing else is a control.
    for (const char c : run.out) {
        // Every byte below 0x20 other than LF and CR, and DEL, counts as a control byte. Bytes of
        // multi-byte UTF-8 characters are all 0x80 or above and pass.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte < 0x20 && c != '\n' && c != '\r') || byte == 0x7F)
            << "control byte " << int{byte} << " in\n"
            << run.out;
    }
    // U+009B and U+202E are encoded as multi-byte UTF-8, which the byte loop cannot see, so each
    // one's encoding is searched for directly.
    EXPECT_EQ(run.out.find("\u009b"), std::string::npos);
    EXPECT_EQ(run.out.find("\u202e"), std::string::npos);
}

// A long name in any script is cut between whole characters: no character is split, no
// letter loses its accent, and ASCII names are cut to their first bytes as before.
TEST(Doctor, LongPeerNamesAreCutBetweenWholeCharacters) {
    Machine setup(0);
    // Ten pairs of "e" plus a combining acute accent: 20 code points, 30 bytes.
    const std::string accents =
        "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301";
    setup.Tailscale(
        R"({"BackendState":"Running","TailscaleIPs":["100.64.0.1"],"Peer":{)"
        R"("a":{"HostName":"漢字漢字漢字漢字","OS":"linux","TailscaleIPs":["100.64.0.3"]},)"
        R"("b":{"HostName":")" +
        accents +
        R"(","OS":"ÖÖÖÖÖÖÖ","TailscaleIPs":["100.64.0.4"]},)"
        R"("c":{"HostName":"abcdefghijklmno😀xyz","OS":"android","TailscaleIPs":["100.64.0.5"]},)"
        R"("d":{"HostName":"abcdefghijklmnopqrstuvwxy","OS":"macOS","TailscaleIPs":["100.64.0.6"]}}})");

    const auto run = setup.Doctor();
    EXPECT_EQ(run.exit_code, 0);
    // Names keep at most 17 bytes (20 less "...") and end on a whole character. 漢 is 3 bytes, so
    // five fit in 15 and a sixth would make 18. The emoji's 4 bytes would carry 15 ASCII bytes to
    // 19, so the cut falls before it. An "e" and its accent stay together, so five pairs fit in 15
    // bytes. Padding counts code points: 漢字漢字漢... is 8 of them plus 13 spaces.
    const std::string overview = setup.Overview(
        "me@localhost:22 (mac)",
        "    IP: 100.64.0.1\n"
        "    Devices: 4 device(s) (0 online):\n"
        "    Name                 OS           IP              Status\n"
        "    abcdefghijklmnopq... macOS        100.64.0.6      offline\n"
        "    abcdefghijklmno...   android      100.64.0.5      offline\n"
        "    e\u0301e\u0301e\u0301e\u0301e\u0301...        ÖÖÖÖ...      100.64.0.4      "
        "offline\n"
        "    漢字漢字漢...             linux        100.64.0.3      offline\n");
    EXPECT_EQ(run.out.substr(0, overview.size()), overview);
    // The whole output is walked one UTF-8 sequence at a time. A length of 0 marks bytes that do
    // not begin a valid sequence, which stops the test at that offset.
    for (std::size_t i = 0; i < run.out.size();) {
        const std::size_t length = util::ValidSequenceLength(run.out, i);
        ASSERT_NE(length, 0u) << "not UTF-8 at byte " << i << " of\n" << run.out;
        i += length;
    }
}

// A machine where most things are wrong, run from a pipe: every problem is reported and
// nothing offered is repaired.
struct BrokenMachine : Machine {
    // The extra text starts with a comma, so it adds a "notify" member with the two deprecated
    // fields to the settings. The empty .codex directory makes the hook check expect Codex hooks.
    BrokenMachine() : Machine(0, ",\n  \"notify\": {\"alerts\": null, \"enabled\": true}") {
        fs::create_directories(sandbox.Home() / ".codex");
    }

    // This is the full output when no question is asked. Config is the one pass. Tailscale and SSH
    // are errors, since no programs are on the path and nothing listens on 22. The rest are
    // warnings.
    std::string Expected() const {
        return Overview("me@localhost:22 (mac)",
                        "    IP: tailscale is not installed (not_installed)\n"
                        "    Devices: unavailable\n") +
               "Checking Tailscale...\r ✗ [Tailscale] Tailscale is not installed\n"
               "Checking Config...\r ✓ [Config] Config is normal\n"
               "Checking SSH...\r ✗ [SSH] SSH service not running on port 22\n"
               "Checking mosh...\r ⚠ [mosh] Mosh is not fully installed\n"
               "Checking Notify Config...\r ⚠ [Notify Config] Deprecated fields: enabled, alerts\n"
               "Checking Notification...\r ⚠ [Notification] Missing hooks: codex\n"
               "Checking Remote Notification...\r ⚠ [Remote Notification] No Android devices "
               "found in Tailscale network\n"
               "\n Summary: 1 passed, 4 warning(s), 2 error(s) (total: 7)\n\n"
               " ✗ Has errors, run 'vopsel doctor --fix' to auto-fix\n";
    }
};

// An interrupt at a prompt declines that repair and ends the run: the prompt's line is
// closed, no later check runs, nothing is repaired and no summary is printed. Here it comes at
// the second prompt, whose repair would rewrite config.json.
TEST(Doctor, AnInterruptAtAPromptEndsTheRun) {
    // The settings are read before the run so the test can show afterward that the interrupted
    // repair left them byte for byte.
    BrokenMachine setup;
    const std::string config = setup.sandbox.ReadFile(".vopsel/config.json");
    // A pty makes the tool ask. NO_COLOR keeps its output plain enough to match Expected(). "n"
    // answers only the first, mosh, prompt.
    support::Process doctor(
        setup.sandbox,
        {.args = {"doctor"}, .env = {{"NO_COLOR", "1"}}, .stdin_text = "n\n", .pty = true});
    const std::string deprecated = "Deprecated fields: enabled, alerts\n";
    // The signal is sent only once the second prompt is on screen, so it lands while the tool
    // waits for that answer.
    ASSERT_TRUE(doctor.WaitForOutput(deprecated + "  Fix now? [Y/n] ", 20s)) << doctor.Out();
    doctor.Signal(SIGINT);
    const support::RunResult run = doctor.Wait();
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    std::string expected = setup.Expected();
    const std::string mosh = "Mosh is not fully installed\n";
    // The declined mosh prompt adds its text after the mosh warning.
    expected.insert(expected.find(mosh) + mosh.size(), "  Fix now? [Y/n]   Skipped.\n");
    // Everything after the deprecated-fields line is replaced: the prompt, a newline that closes
    // its line, and "Cancelled.", with no later check or summary.
    expected.replace(expected.find(deprecated) + deprecated.size(), std::string::npos,
                     "  Fix now? [Y/n] \nCancelled.\n");
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(setup.sandbox.ReadFile(".vopsel/config.json"), config);
    // No config.toml shows that the Notification repair never ran.
    EXPECT_FALSE(fs::exists(setup.sandbox.Home() / ".codex/config.toml"));
}

TEST(Doctor, ReportsEveryProblemAndAsksNothingWithoutATerminal) {
    BrokenMachine setup;
    const std::string config = setup.sandbox.ReadFile(".vopsel/config.json");
    // Both empty input and a row of yes answers on a pipe must give the same output, with no
    // prompt and no repair.
    for (const char* input : {"", "y\ny\ny\n"}) {
        const auto run = setup.Doctor({.stdin_text = input});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, setup.Expected());
    }
    // Standard input on /dev/null, as under cron: a character device, but no terminal.
    const auto run = support::RunBinary(
        setup.sandbox,
        {.args = {"-c", "exec \"$0\" doctor </dev/null", VOPSEL_BINARY}, .program = "/bin/sh"});
    // /bin/sh receives VOPSEL_BINARY as $0 and execs it as doctor with stdin on /dev/null.
    EXPECT_EQ(run.out, setup.Expected());
    EXPECT_EQ(setup.sandbox.ReadFile(".vopsel/config.json"), config);
    EXPECT_FALSE(fs::exists(setup.sandbox.Home() / ".codex/config.toml"));
}

TEST(Doctor, OffersEachRepairAtATerminal) {
    BrokenMachine setup;
    // mosh: "n"; Notify Config: Enter; Notification: " YES ".
    const auto run =
        setup.Doctor({.env = {{"NO_COLOR", "1"}}, .stdin_text = "n\n\n YES \n", .pty = true});
    EXPECT_EQ(run.exit_code, 0);
    std::string expected = setup.Expected();
    // Inserts `added` right after the first `line`. A failed ASSERT here returns only from the
    // lambda, so the test continues and then fails on the full comparison.
    const auto after = [&](const std::string& line, const std::string& added) {
        const std::size_t at = expected.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        expected.insert(at + line.size(), added);
    };
    after("Mosh is not fully installed\n", "  Fix now? [Y/n]   Skipped.\n");
    after("Deprecated fields: enabled, alerts\n",
          "  Fix now? [Y/n]   Fixing Notify Config...\n  Fixed\n");
    after("Missing hooks: codex\n", "  Fix now? [Y/n]   Fixing Notification...\n  Fixed\n");
    EXPECT_EQ(run.out, expected);

    // The Notify Config repair removes the whole "notify" member, not only its deprecated fields.
    EXPECT_EQ(setup.sandbox.ReadFile(".vopsel/config.json").find("notify"), std::string::npos);
    EXPECT_NE(setup.sandbox.ReadFile(".codex/config.toml").find(kBuiltBinary), std::string::npos);
    // The summary counted what the checks first found; a second run sees the repairs.
    const auto again = setup.Doctor();
    EXPECT_NE(again.out.find(" ✓ [Notify Config] Config is current\n"), std::string::npos);
    EXPECT_NE(again.out.find(" ✓ [Notification] Hooks installed: codex\n"), std::string::npos);
}

TEST(Doctor, OtherWrongSetups) {
    support::FakeHttpServer sshd;
    Machine setup(sshd.Port());
    // A stopped service with no peers: the overview shows the stop reason and "Devices:
    // unavailable".
    setup.Tailscale(StatusJson({}, "Stopped"));
    setup.Ssh();
    // A mosh client without mosh-server leaves mosh "not fully installed". No tmux is written, so
    // the SSH check gives a warning while sshd still answers.
    setup.sandbox.WriteScript("mosh", "printf 'mosh 1.4.0\\n'\n");
    // A hook that names an executable that has gone: repaired at once, without a question.
    setup.ClaudeHooks("/gone/vopsel");

    auto run = setup.Doctor();
    const std::string port = std::to_string(sshd.Port());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out,
              setup.Overview("me@localhost:" + port + " (mac)",
                             "    IP: tailscale service is stopped (stopped)\n"
                             "    Devices: unavailable\n") +
                  "Checking Tailscale...\r ✗ [Tailscale] Tailscale: tailscale service is stopped\n"
                  "Checking Config...\r ✓ [Config] Config is normal\n"
                  "Checking SSH...\r ⚠ [SSH] tmux not installed\n"
                  "Checking mosh...\r ⚠ [mosh] Mosh is not fully installed\n"
                  "Checking Notify Config...\r ✓ [Notify Config] Config is current\n"
                  "Checking Notification...\r ✓ [Notification] Stale path fixed, hooks "
                  "reinstalled: claude\n"
                  "Checking Remote Notification...\r ⚠ [Remote Notification] No Android devices "
                  "found in Tailscale network\n"
                  "\n Summary: 3 passed, 3 warning(s), 1 error(s) (total: 7)\n\n"
                  " ✗ Has errors, run 'vopsel doctor --fix' to auto-fix\n");
    // The stale command was replaced by one naming this build, with the same event.
    const std::string settings = setup.sandbox.ReadFile(".claude/settings.json");
    EXPECT_EQ(settings.find("/gone/vopsel"), std::string::npos) << settings;
    EXPECT_NE(settings.find(kBuiltBinary + " notify hook --tool=claude --event=stop"),
              std::string::npos)
        << settings;

    // A settings file that does not parse: the overview falls back to the defaults, the
    // Config check names the fault and the deprecated-settings check stays quiet.
    setup.sandbox.WriteFile(".vopsel/config.json", "{\"pc_info\": [", 0600);
    // The parse fails, so default settings apply. SSH falls back to port 22, where nothing
    // listens, instead of the fake sshd's port.
    run = setup.Doctor();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("Checking Config...\r ✗ [Config] Config format error: failed to parse "
                           "config file: unexpected end of JSON input\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Checking Notify Config...\r ✓ [Notify Config] Config loaded\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Checking SSH...\r ✗ [SSH] SSH service not running on port 22\n"),
              std::string::npos)
        << run.out;
}

// A signal ends doctor wherever it comes: the program under way is killed, what it was
// finding out is not reported, nothing further runs, and "Cancelled." closes the output on a
// line of its own. A Tailscale client that never answers holds up the overview; an ssh that
// never answers holds up the SSH check.
TEST(Doctor, ASignalEndsTheRun) {
    // Each case pairs the program that hangs with the signal sent. Tailscale hangs in the
    // overview; ssh hangs during the SSH check.
    const struct {
        const char* hanging;
        int signo;
    } cases[] = {{"tailscale", SIGTERM}, {"tailscale", SIGHUP}, {"ssh", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hanging) + " " + std::to_string(c.signo));
        support::FakeHttpServer sshd;
        Machine setup(sshd.Port());
        setup.Tailscale(StatusJson({}));
        setup.Ssh();
        setup.Tmux();
        setup.Mosh();
        // The fake program replaces the Tailscale client or ssh just written.
        // WaitForHangingProgram returns its pid once it runs, or a value that is not positive if
        // it never starts.
        support::WriteHangingProgram(setup.sandbox, c.hanging);
        const std::string config = setup.sandbox.ReadFile(".vopsel/config.json");
        // The 60-second timeout only bounds a run that ignores the signal; timed_out is expected
        // false.
        support::Process doctor(setup.sandbox, {.args = {"doctor"}, .timeout = 60s});
        const pid_t child = support::WaitForHangingProgram(setup.sandbox, c.hanging, 30s);
        ASSERT_GT(child, 0) << doctor.Out();
        doctor.Signal(c.signo);
        const support::RunResult run = doctor.Wait();
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        const std::string port = std::to_string(sshd.Port());
        // A hang in `tailscale status` comes before any output, so only "Cancelled." is printed
        // and no other program was called.
        if (std::string(c.hanging) == "tailscale") {
            EXPECT_EQ(run.out, "Cancelled.\n");
            EXPECT_EQ(setup.sandbox.Calls(), std::vector<std::string>{"tailscale status --json"});
        } else {
            // In the ssh case the overview and two checks finished. The newline after "Checking
            // SSH...\r" puts "Cancelled." on its own line.
            EXPECT_EQ(run.out, setup.Overview("me@localhost:" + port + " (mac)",
                                              "    IP: 100.64.0.1\n    Devices: 1 device(s) (0 "
                                              "online):\n    Name                 OS           IP"
                                              "              Status\n    desk                 "
                                              "linux        100.64.0.9      offline\n") +
                                   "Checking Tailscale...\r ✓ [Tailscale] Connected (IP: "
                                   "100.64.0.1), version: 1.76.1\n"
                                   "Checking Config...\r ✓ [Config] Config is normal\n"
                                   "Checking SSH...\r\nCancelled.\n");
            EXPECT_EQ(setup.sandbox.Calls(),
                      (std::vector<std::string>{"tailscale status --json", "tailscale --version",
                                                "ssh -V"}));
        }
        // The hanging child must be gone, not left behind after the tool exits.
        EXPECT_FALSE(support::ProcessExists(child));
        EXPECT_EQ(setup.sandbox.ReadFile(".vopsel/config.json"), config);
    }
}

// A parent that ignores SIGCHLD passes that on through exec; the tool still waits for its
// children and reads what they say.
TEST(Doctor, StartedWithSigchldIgnoredStillHearsItsPrograms) {
    Machine setup(0);
    setup.Tailscale(StatusJson({}));
    setup.Ssh();
    setup.Tmux();
    setup.Mosh();
    const auto normal = setup.Doctor();
    // The normal run must have read the Tailscale IP, so the comparison below covers output taken
    // from child programs.
    EXPECT_NE(normal.out.find("    IP: 100.64.0.1\n"), std::string::npos) << normal.out;
    // Python starts with SIGPIPE ignored, so the script restores the default. Exec then keeps only
    // SIGCHLD ignored, which is the one difference from the normal run.
    const auto ignoring = support::RunBinary(
        setup.sandbox, {.args = {"-c",
                                 "import os, signal, sys\n"
                                 "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                                 "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
                                 "os.execv(sys.argv[1], sys.argv[1:])",
                                 VOPSEL_BINARY, "doctor"},
                        .program = "/usr/bin/python3"});
    EXPECT_EQ(ignoring.exit_code, 0);
    EXPECT_EQ(ignoring.out, normal.out);
    EXPECT_EQ(ignoring.err, normal.err);
}

// With a bare sandbox (no settings, no machine id and an empty bin), doctor still exits 0.
TEST(Doctor, WithoutAnySettingsUsesTheDefaultsAndCreatesTheMachineId) {
    support::Sandbox sandbox;
    sandbox.SetEnv("PATH", sandbox.Bin().string());
    const auto run = support::RunBinary(sandbox, {.args = {"doctor"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("\n    ↳ not found (using defaults)\n    Settings: "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Checking Config...\r ⚠ [Config] Config file does not exist\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("[Notify Config] No config file (using defaults)\n"), std::string::npos);
    // The id is read back from the file the run created, and the overview must print that same
    // value.
    const std::string id = sandbox.ReadFile(".vopsel/machine-id");
    EXPECT_NE(run.out.find("  Machine ID: " + id + "\n"), std::string::npos) << run.out;
}

TEST(Doctor, InstallsMoshWithThePackageManagerWhenTheUserAgrees) {
    Machine setup(0);
    // apt, run through bash (and sudo when not root), that puts mosh on the search path.
    const fs::path staged = setup.sandbox.Root() / "staged";
    // The staged copies are plain scripts written with WriteFile, and the expected call list below
    // holds no mosh call.
    setup.sandbox.WriteFile(staged / "mosh", "#!/bin/sh\nprintf 'mosh 1.4.0\\n'\n", 0755);
    setup.sandbox.WriteFile(staged / "mosh-server",
                            "#!/bin/sh\nprintf 'mosh-server (mosh 1.4.0)\\n'\n", 0755);
    // The wrappers pass straight through to the real bash and to the command after sudo, while
    // being recorded in Calls().
    setup.sandbox.WriteScript("bash", "exec /bin/bash \"$@\"\n");
    setup.sandbox.WriteScript("sudo", "exec \"$@\"\n");
    // Only "install" copies the staged programs into bin. Every other apt call, such as "update",
    // just succeeds.
    setup.sandbox.WriteScript("apt", "[ \"$1\" = install ] && exec /bin/cp " + staged.string() +
                                         "/mosh " + staged.string() + "/mosh-server " +
                                         setup.sandbox.Bin().string() + "/\nexit 0\n");

    // "yes" answers the mosh prompt. After installing, the tool verifies by running the copied
    // programs, which print the 1.4.0 versions shown.
    const auto run = setup.Doctor({.env = {{"NO_COLOR", "1"}}, .stdin_text = "yes\n", .pty = true});
    EXPECT_EQ(run.exit_code, 0);
    const std::string repair =
        " ⚠ [mosh] Mosh is not fully installed\n"
        "  Fix now? [Y/n]   Fixing mosh...\n"
        "Detected package manager: apt\n"
        "Installing via apt\n"
        "Verifying installation...\n"
        "mosh server installed: 1.4.0\n"
        "mosh client version: 1.4.0\n"
        "\n"
        "  Fixed\n"
        "Checking Notify Config...";
    EXPECT_NE(run.out.find(repair), std::string::npos) << run.out;
    // The summary still counts the warning the check first reported.
    EXPECT_NE(run.out.find(" Summary: 3 passed, 2 warning(s), 2 error(s) (total: 7)\n"),
              std::string::npos)
        << run.out;
    // When not root, the tool puts sudo before both apt steps.
    const std::string apt_line = geteuid() == 0 ? "apt update && apt install -y mosh"
                                                : "sudo apt update && sudo apt install -y mosh";
    // Each fake program records its own call, so a sudo step appears once as sudo and again as the
    // apt it execs. The order is bash, then update, then install.
    std::vector<std::string> expected_calls = {"bash -c " + apt_line};
    if (geteuid() != 0) expected_calls.push_back("sudo apt update");
    expected_calls.push_back("apt update");
    if (geteuid() != 0) expected_calls.push_back("sudo apt install -y mosh");
    expected_calls.push_back("apt install -y mosh");
    EXPECT_EQ(setup.sandbox.Calls(), expected_calls);
}

}  // namespace
}  // namespace e2etest
