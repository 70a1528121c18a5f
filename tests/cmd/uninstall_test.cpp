/*
 * Tests UninstallWith through injected parts: a scripted console supplies the confirmation answer,
 * and callables stand in for deleting the config directory, finding the binary, building the hook
 * manager and writing output or warnings. A confirmed run prints the prompt, the progress lines,
 * and a closing note with an rm line for the binary. Fields left unset fall back to the real
 * behaviour, which the last test uses with a sandboxed home and standard error.
 */
#include "cmd/uninstall.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd/scripted_console.hpp"
#include "support/sandbox.hpp"

namespace cmd {
namespace {

// A failed read of the answer ends the command without an error and without deleting anything.
TEST(UninstallPrompt, AReadErrorOrAnInterruptCancels) {
    const struct {
        util::Error error;
        std::string after_question;
    } cases[] = {
        {util::Error("read /dev/stdin: input/output error"), "Cancelled\n"},
        {kInterrupt, "\nCancelled\n"},
    };
    for (const auto& c : cases) {
        ScriptedConsole console;
        // The error is the only queued answer; when kInterrupt is read, the scripted console also
        // cancels the context.
        console.answers.push_back(c.error);
        std::string out;
        bool deleted = false;
        const util::Status status =
            UninstallWith(util::Context(), {.console = &console,
                                            .delete_config_dir =
                                                [&] {
                                                    deleted = true;
                                                    return util::Ok();
                                                },
                                            .out = [&](std::string_view text) { out += text; }});
        // The status converts to true, so a cancelled uninstall counts as success.
        EXPECT_TRUE(status);
        EXPECT_FALSE(deleted);
        // The prompt ends without a newline; only the interrupt case adds one before Cancelled.
        EXPECT_EQ(out, "Are you sure you want to uninstall vopsel? This cannot be undone. [y/N]: " +
                           c.after_question);
    }
}

// The rm line is pasted into a shell: a path with a blank or a quote in it comes quoted.
TEST(UninstallNote, QuotesThePathForTheShell) {
    const struct {
        std::string path;
        std::string word;
    } cases[] = {
        {"/usr/local/bin/vopsel", "/usr/local/bin/vopsel"},
        {"/home/a/my bin/vopsel", "'/home/a/my bin/vopsel'"},
        {"/home/a/it's/vopsel", "'/home/a/it'\\''s/vopsel'"},
        {"/home/a/$(x)/vopsel", "'/home/a/$(x)/vopsel'"},
    };
    // Each case runs a full confirmed uninstall; only the word after rm differs.
    for (const auto& c : cases) {
        ScriptedConsole console;
        console.answers.push_back(std::optional<std::string>("y"));
        std::string out;
        const util::Status status = UninstallWith(
            util::Context(),
            {.console = &console,
             .hook_manager =
                 [] {
                     // A hook manager whose home does not exist and whose lookup finds nothing;
                     // any warnings it causes go to the discarding err.
                     return agents::HookManager(
                         "/usr/local/bin/vopsel",
                         [] { return util::Result<std::string>("/nonexistent/home"); },
                         [](std::string_view) { return std::optional<std::string>(); });
                 },
             .delete_config_dir = [] { return util::Ok(); },
             .executable_path = [&] { return c.path; },
             .out = [&](std::string_view text) { out += text; },
             .err = [](std::string_view) {}});
        EXPECT_TRUE(status);
        // A plain path stays unquoted; any other path is wrapped in single quotes, an embedded
        // quote becomes '\'', and $(x) stays literal inside the quotes.
        EXPECT_EQ(out,
                  "Are you sure you want to uninstall vopsel? This cannot be undone. [y/N]: "
                  "Removing notification hooks...\nDeleting config files...\n✓ vopsel "
                  "uninstalled\n\nNote: You need to manually delete the binary:\n  rm " +
                      c.word + "\n");
    }
}

// What is left unset is the real thing: the hooks of the (sandboxed) home, and standard
// error for the warnings.
TEST(UninstallWarnings, GoToStandardErrorWhenNoWriterIsGiven) {
    const support::Sandbox sandbox;
    // Apply points the home at the sandbox for this scope, so the real hook manager only touches
    // that home.
    const support::ScopedEnv scoped = sandbox.Apply();
    ScriptedConsole console;
    console.answers.push_back(std::optional<std::string>("y"));
    ::testing::internal::CaptureStderr();
    const util::Status status = UninstallWith(
        util::Context(),
        {.console = &console,
         .delete_config_dir = [] { return util::Status(util::Error("permission denied")); },
         .executable_path = [] { return std::string("/usr/local/bin/vopsel"); },
         .out = [](std::string_view) {}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Failed to delete config directory: permission denied\n");
    EXPECT_TRUE(status);
}

}  // namespace
}  // namespace cmd
