// Codex's call of the tool when the user's own notifier, kept behind the tool in Codex's list,
// is named like one of the tool's commands: the notifier runs with the event, and the tool's
// command does not. The tool is a copy of the test build whose update sources are closed
// local ports, so a wrong road could neither reach the network nor touch the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kEvent = R"({"type":"agent-turn-complete","turn-id":"7","cwd":"/home/me/app",)"
                           R"("last-assistant-message":"Done."})";

TEST(CodexRoad, NotifierNamedLikeACommandGetsTheEvent) {
    support::Sandbox sandbox;
    sandbox.SetEnv("VOPSEL_WEB_URL", "http://127.0.0.1:1");
    sandbox.SetEnv("VOPSEL_TEST_GITHUB_API_URL", "http://127.0.0.1:1");
    const fs::path exe = sandbox.Root() / "opt" / "vopsel";
    fs::create_directories(exe.parent_path());
    fs::copy_file(VOPSEL_TEST_API_BINARY, exe);
    // Signed out: the tool sends nothing, and only the notifier's own output is seen.
    const std::string config = R"({"version":"2.0","auth":{"token":""}})";
    sandbox.WriteFile(".vopsel/config.json", config, 0600);
    const std::string record = (sandbox.Root() / "notifier.args").string();
    for (const char* name : {"update", "uninstall", "logout", "notify", "doctor"}) {
        sandbox.WriteScript(name, std::string("printf '%s|' \"$@\" > '") + record +
                                      "'\nprintf 'notifier " + name + "\\n'\n");
    }

    struct Case {
        std::vector<std::string> notifier;
        std::string stdin_text;
    };
    const Case cases[] = {
        {{"update"}, ""},
        {{"update", "--check"}, ""},
        {{"uninstall"}, "y\n"},
        {{"logout"}, ""},
        {{"notify"}, ""},
        {{"notify", "hook", "--tool=codex", "--event=complete"}, ""},
        {{"doctor", "--help"}, "y\n"},
    };
    for (const Case& c : cases) {
        fs::remove(record);
        std::vector<std::string> args = c.notifier;
        args.push_back(kEvent);
        const auto run = support::RunBinary(
            sandbox, {.args = args, .stdin_text = c.stdin_text, .program = exe.string()});
        std::string passed;
        for (std::size_t i = 1; i < args.size(); ++i) passed += args[i] + "|";
        EXPECT_EQ(run.exit_code, 0) << c.notifier.front() << ": " << run.err;
        EXPECT_EQ(run.out, "notifier " + c.notifier.front() + "\n");
        EXPECT_EQ(run.err, "") << c.notifier.front();
        EXPECT_EQ(sandbox.ReadFile(record), passed) << c.notifier.front();
    }
    // Neither the configuration nor the executable was touched by a command of the tool.
    EXPECT_EQ(sandbox.ReadFile(".vopsel/config.json"), config);
    EXPECT_TRUE(support::ReadFile(exe) == support::ReadFile(VOPSEL_TEST_API_BINARY));
    EXPECT_FALSE(fs::exists(exe.string() + ".new"));
}

}  // namespace
