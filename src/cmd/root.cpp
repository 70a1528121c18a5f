#include "cmd/root.hpp"

#include <fmt/format.h>

#include "cli/detail.hpp"
#include "cmd/commands.hpp"
#include "cmd/notify/notify.hpp"
#include "version/version.hpp"

namespace cmd {

namespace {

cli::Command AssembleRoot() {
    cli::Command root{
        .name = "vopsel",
        .short_help = "Control coding agents from your phone",
        .long_help =
            "Use your phone to control Claude Code, Codex and other AI dev tools with full "
            "terminal experience — even on poor networks with real-time bidirectional sync.",
        .flags =
            {
                {"help", "h", "Show help information", ""},
                {"version", "v", "Show version information", ""},
            },
    };
    PairCmd().pre_run = VersionCheckPreRun;
    LoginCmd().pre_run = VersionCheckPreRun;
    root.sub_commands = {&PairCmd(),      &LoginCmd(),  &LogoutCmd(),    &DoctorCmd(),
                         &UninstallCmd(), &UpdateCmd(), &ShortcutsCmd(), &notifycmd::NotifyCmd()};
    return root;
}

}  // namespace

cli::Command& Root() {
    static cli::Command root = AssembleRoot();
    return root;
}

bool IsCommandWord(std::string_view word) {
    return word.starts_with('-') || cli::FindSubCommand(Root(), std::string(word)) != nullptr;
}

void SetVersion(std::string version_text, std::string commit, std::string date) {
    cli::SetVersion(fmt::format("vopsel {} (commit: {}, built: {})", version_text, commit, date));
    version::Set(std::move(version_text), std::move(commit), std::move(date));
}

util::Status ExecuteContext(const util::Context& context, int argc, const char* const* argv) {
    cli::SetRootCommand(&Root());
    return cli::Execute(context, argc, argv);
}

}  // namespace cmd
