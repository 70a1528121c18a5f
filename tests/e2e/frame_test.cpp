// The command frame as a user meets it: help, the version line, exit statuses and the
// error line, from the built binary.
#include <gtest/gtest.h>

#include <regex>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

using support::RunBinary;
using support::RunOptions;

const std::string kRootHelp =
    "Use your phone to control Claude Code, Codex and other AI dev tools\n"
    "with full terminal experience \u2014 even on poor networks with real-time\n"
    "bidirectional sync.\n"
    "\n"
    "Supported platforms:\n"
    "    PC:      Linux (incl. WSL), macOS\n"
    "    Mobile:  Android only\n"
    "\n"
    "Quick Start:\n"
    "  vopsel pair          Pair with Vopsel app on your phone (QR code)\n"
    "  vopsel doctor        Diagnose and fix config issues\n"
    "\n"
    "  Run 'vopsel pair' first to connect your phone, then control coding\n"
    "  agents (Claude Code, Codex, etc.) from the Vopsel app.\n"
    "\n"
    "Commands:\n"
    "  doctor           System overview and diagnostics\n"
    "  login            Login to unlock remote notifications\n"
    "  logout           Sign out and disable remote notifications\n"
    "  notify           Notification hook and test\n"
    "  pair             Pair with phone via QR code for SSH access\n"
    "  shortcuts        Show prompt to auto-configure shortcut panel\n"
    "  uninstall        Uninstall vopsel\n"
    "  update           Update vopsel to latest version\n"
    "\n"
    "Flags:\n"
    "    -h, --help         Show help information\n"
    "    -v, --version      Show version information\n";

// Each key is a command path with words separated by spaces. EveryCommandsHelpIsExact splits the
// key with Words, so "notify hook" runs as {"notify", "hook", "--help"}. Because std::map iterates
// in key order, the commands run alphabetically.
const std::map<std::string, std::string> kCommandHelp = {
    {"pair",
     "Generate a QR code containing SSH connection info. Vopsel can scan\n"
     "this QR code to pair this PC as an SSH host. Requires Tailscale to be\n"
     "running.\n"},
    {"login",
     "Open browser for OAuth login. After login, remote notification\n"
     "features are unlocked. Login token expires after 3 months.\n"},
    {"logout",
     "Remove login credentials. Remote notifications will be disabled until\n"
     "you login again.\n"},
    {"doctor",
     "Show system information and run diagnostic checks. System overview\n"
     "includes: \u2022 Configuration file and key settings \u2022 Tailscale status\n"
     "and device list \u2022 Version and machine identity Diagnostic checks\n"
     "include: \u2022 Tailscale status \u2022 Config file permissions \u2022 SSH\n"
     "service status \u2022 mosh installation (auto-install if missing) \u2022\n"
     "Notification status Use --verbose for detailed diagnostic information.\n"
     "\n"
     "Flags:\n"
     "    -v, --verbose      Show detailed diagnostic information\n"},
    {"uninstall",
     "Completely uninstall vopsel, including: \u2022 Clear config files \u2022\n"
     "Clean notification hooks This action is irreversible. Use with\n"
     "caution.\n"},
    {"update",
     "Check and update vopsel to the latest version. Download sources\n"
     "(priority order): 1. GitHub Releases (default, better global CDN) 2.\n"
     "Dode Mirror (vopsel.app, fallback for China mainland) Use --source\n"
     "dode to force Dode. Use --version to specify a version (only available\n"
     "with --source github).\n"
     "\n"
     "Flags:\n"
     "        --check        Only check for new version\n"
     "        --dry-run      Preview update without downloading\n"
     "        --version      Specify version to install (github only)\n"
     "        --skip-verify  Skip SHA256 verification\n"
     "        --source       Primary download source: github or dode\n"},
    {"shortcuts",
     "Display a prompt you can paste into any AI agent CLI to auto-configure\n"
     "the Vopsel shortcut panel.\n"},
    {"notify",
     "Manage vopsel notification features. Login required to send\n"
     "notifications. Run 'vopsel login' first. Notifications push to Android\n"
     "devices via Tailscale. AI tool hooks are managed automatically by\n"
     "'vopsel doctor'. Subcommands: hook Handle AI tool hook events\n"
     "(internal) test Test notification delivery\n"
     "\n"
     "Commands:\n"
     "  hook             Handle AI tool hook events\n"
     "  test             Test notifications\n"},
    {"notify hook",
     "Handle notification events from AI tools (Claude/Codex/Gemini). This\n"
     "command is called automatically by AI tool hooks, not by users\n"
     "directly.\n"
     "\n"
     "Flags:\n"
     "        --tool         Tool name (claude/codex/gemini)\n"
     "        --event        Event type (stop/notification)\n"},
    {"notify test",
     "Send a test notification to Android devices via Tailscale.\n"
     "\n"
     "Flags:\n"
     "        --title        Notification title\n"
     "        --message      Notification message\n"},
};

// Splits on any run of whitespace through stream extraction. Leading, trailing and repeated spaces
// produce no empty words, and an empty line gives an empty vector.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Each test gets a fresh Sandbox, so no state carries over between tests. Run fills in only args
// and leaves every other RunOptions field at its default.
class Frame : public ::testing::Test {
  protected:
    support::RunResult Run(std::vector<std::string> args) {
        return RunBinary(sandbox_, RunOptions{.args = std::move(args)});
    }
    support::Sandbox sandbox_;
};

// Six ways to reach the root help: no arguments, both help flags, the word help, --verbose placed
// before doctor, and the unknown flag -x. Each must print exactly kRootHelp, write nothing to
// stderr and exit 0. So neither a flag placed ahead of a command nor an unknown flag is an error
// here.
TEST_F(Frame, RootHelpFromEveryRoadToIt) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--help"}, {"-h"}, {"help"}, {"--verbose", "doctor"}, {"-x"}}) {
        // The loop does not otherwise say which argument list failed, so the trace prints the list
        // with any failure.
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = Run(args);
        EXPECT_EQ(result.out, kRootHelp);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_code, 0);
    }
}

TEST_F(Frame, EveryCommandsHelpIsExact) {
    for (const auto& [command, help] : kCommandHelp) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = Words(command);
        // First form: the help flag after the command words, for example {"notify", "test",
        // "--help"}.
        args.push_back("--help");
        auto result = Run(args);
        EXPECT_EQ(result.out, help);
        EXPECT_EQ(result.exit_code, 0);
        // -h before the words asks for the same help.
        args.pop_back();
        // For "notify hook" this gives {"-h", "notify", "hook"}.
        args.insert(args.begin(), "-h");
        result = Run(args);
        EXPECT_EQ(result.out, help);
        EXPECT_EQ(result.exit_code, 0);
    }
}

// The version is fixed at 0.2.0. The commit is either at least seven lowercase hex digits or the
// literal "unknown", and the build time is an ISO-8601 UTC stamp ending in Z. regex_match must
// cover the whole output, so the final newline must be the only trailing text. The version flag
// wins even beside a command: -v with doctor, and --version after update or pair, all print this
// line.
TEST_F(Frame, VersionLine) {
    const std::regex line(
        "vopsel 0\\.2\\.0 \\(commit: ([0-9a-f]{7,}|unknown), "
        "built: \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\\)\n");
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"},
                                                                  {"-v"},
                                                                  {"-v", "doctor"},
                                                                  {"update", "--version"},
                                                                  {"pair", "--version"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = Run(args);
        // Streams the real output into the failure message, because regex_match alone reports only
        // false.
        EXPECT_TRUE(std::regex_match(result.out, line)) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_code, 0);
    }
}

// --version together with --source dode is refused. The current-version line still reaches stdout
// before the refusal, stderr holds only the message, and the exit status is 1.
TEST_F(Frame, AFailingCommandPrintsItsErrorAloneAndExitsOne) {
    // A refusal before any request: the error goes alone to stderr.
    const auto result = Run({"update", "--source", "dode", "--version", "v0.1.0"});
    EXPECT_EQ(result.out, "Current version: 0.2.0\n");
    EXPECT_EQ(result.err, "--version is only supported with --source github\n");
    EXPECT_EQ(result.exit_code, 1);
}

// Same args as the plain run, but stdout is a terminal. The help text must not change with the
// kind of output.
TEST_F(Frame, HelpOnATerminalIsTheSameText) {
    const auto result = RunBinary(sandbox_, RunOptions{.args = {"--help"}, .pty = true});
    EXPECT_EQ(result.out, kRootHelp);
    EXPECT_EQ(result.exit_code, 0);
}

// Each list is unusual for a flag parser: an empty word, a bare "--", a lone "-", "--=", stray
// invalid UTF-8 bytes, a 100000-character word, and "--help=true". None may end the process by a
// signal, and each must still exit 0.
TEST_F(Frame, NoArgumentListCrashesTheParser) {
    const std::vector<std::vector<std::string>> odd = {{""},
                                                       {"--"},
                                                       {"-"},
                                                       {"--="},
                                                       {"==", "--=x", "-\xff"},
                                                       {"--", "notify", "-", "hook"},
                                                       {std::string(100000, 'a')},
                                                       {"\xc3", "\xe2\x80\xa8", "--help=true"}};
    for (const auto& args : odd) {
        const auto result = Run(args);
        // Checked before the exit code, so a crash shows up as a signal number rather than as a
        // misleading exit status. stderr is printed when the exit code differs from 0.
        EXPECT_EQ(result.term_signal, 0);
        EXPECT_EQ(result.exit_code, 0) << result.err;
    }
}

}  // namespace
