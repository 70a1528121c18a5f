// The shared test tools themselves: what later tests rely on them to do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace std::chrono_literals;
using support::RunOptions;

// Checks the harness itself by running /bin/sh, not the tool. The sandbox HOME must differ from
// the real one. Scripts from WriteScript land in Bin, which is first on PATH. Calls() returns each
// fake program's command line in order.
TEST(Sandbox, PrivateHomeFakeProgramsAndACallLog) {
    support::Sandbox sandbox;
    EXPECT_NE(sandbox.Home(), std::filesystem::path(getenv("HOME") ? getenv("HOME") : ""));
    // The fake reads status.json from the sandbox HOME, which is where WriteFile places relative
    // paths, as the expected output confirms.
    sandbox.WriteScript("tailscale", "cat \"$HOME/status.json\"");
    sandbox.WriteFile("status.json", "{\"BackendState\":\"Running\"}\n");
    const auto result = support::RunBinary(
        sandbox,
        RunOptions{
            .args = {"-c", "tailscale status --json; echo \"$TZ $TMUX ${HTTPS_PROXY:-none}\""},
            .env = {{"TMUX", std::nullopt}},
            .program = "/bin/sh"});
    // "UTC  none" shows three rules of the sandbox environment: TZ is UTC, TMUX is removed (the
    // empty value leaves two spaces), and HTTPS_PROXY is unset, so the default "none" applies.
    EXPECT_EQ(result.out, "{\"BackendState\":\"Running\"}\nUTC  none\n");
    EXPECT_EQ(sandbox.Calls(), std::vector<std::string>{"tailscale status --json"});
    const auto env = sandbox.Env();
    EXPECT_EQ(env.at("HOME"), sandbox.Home().string());
    EXPECT_TRUE(env.at("PATH").starts_with(sandbox.Bin().string() + ":"));
    EXPECT_FALSE(env.contains("TMUX"));
    // rfind with position 0 is a starts-with test: TMUX_TMPDIR points inside the sandbox root.
    EXPECT_EQ(env.at("TMUX_TMPDIR").rfind(sandbox.Root().string(), 0), 0u);
}

TEST(Process, StdinTimeLimitAndSignals) {
    support::Sandbox sandbox;
    auto result =
        support::RunBinary(sandbox, RunOptions{.args = {"-c", "tr a-z A-Z; echo err >&2; exit 3"},
                                               .stdin_text = "hello\n",
                                               .program = "/bin/sh"});
    EXPECT_EQ(result.out, "HELLO\n");
    EXPECT_EQ(result.err, "err\n");
    EXPECT_EQ(result.exit_code, 3);

    // exec makes the sleep itself the timed process, so the SIGKILL from the 200 ms limit is the
    // signal reported.
    result = support::RunBinary(
        sandbox,
        RunOptions{.args = {"-c", "exec sleep 30"}, .timeout = 200ms, .program = "/bin/sh"});
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.term_signal, SIGKILL);

    // Process starts the program and returns at once, so the test can watch its output and send
    // signals before collecting the result with Wait.
    support::Process process(
        sandbox,
        RunOptions{
            .args = {"-c",
                     "trap 'echo got TERM; exit 5' TERM; echo ready; while :; do sleep 0.01; done"},
            .program = "/bin/sh"});
    // Waiting for "ready" guarantees the trap is installed. A SIGTERM sent earlier would kill the
    // shell by signal instead of giving exit 5.
    ASSERT_TRUE(process.WaitForOutput("ready\n", 10s));
    process.Signal(SIGTERM);
    result = process.Wait();
    EXPECT_EQ(result.out, "ready\ngot TERM\n");
    EXPECT_EQ(result.exit_code, 5);
}

// With pty set, stdin and stdout are the terminal but stderr stays a pipe, which is what the three
// -t tests check. read then gets stdin_text through the terminal.
TEST(Process, PseudoTerminalForStdinAndStdout) {
    support::Sandbox sandbox;
    const auto result = support::RunBinary(
        sandbox,
        RunOptions{
            .args = {"-c", "[ -t 0 ] && [ -t 1 ] && [ ! -t 2 ] && read line && echo \"tty $line\""},
            .stdin_text = "yes\n",
            .pty = true,
            .program = "/bin/sh"});
    EXPECT_EQ(result.out, "tty yes\n");
    EXPECT_EQ(result.exit_code, 0);
}

// Inside the namespace the listed 100.64.0.x addresses are reachable through loopback. A listener
// on one of them accepts a local connect, and ip route get finds no route to an outside address.
TEST(NetNamespace, TailnetAddressesLiveOnLoopbackOnly) {
    VOPSEL_RUN_IN_NETNS((std::vector<std::string>{"100.64.0.1", "100.64.0.2"}), [] {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "100.64.0.1", &address.sin_addr);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t length = sizeof address;
        // bind used port 0 (address was zero-initialised), so getsockname reads back the port the
        // kernel picked before the client connects to it.
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(client);
        close(listener);
        // Nothing else is reachable from in here.
        support::Sandbox sandbox;
        const auto route = support::RunBinary(
            sandbox, RunOptions{.args = {"-c", "ip route get 1.1.1.1"}, .program = "/bin/sh"});
        EXPECT_NE(route.exit_code, 0);
    });
}

}  // namespace
