#include "cmd/root.hpp"

#include <fmt/format.h>

#include "cli/detail.hpp"
#include "cmd/commands.hpp"
#include "cmd/notify/notify.hpp"
#include "version/version.hpp"

namespace cmd {

namespace {

cli::Command assembleRoot() {
    cli::Command root{
        .Name = "vopsel",
        .ShortHelp = "Control coding agents from your phone",
        .LongHelp =
            "Use your phone to control Claude Code, Codex and other AI dev tools with full "
            "terminal experience — even on poor networks with real-time bidirectional sync.",
        .Flags =
            {
                {"help", "h", "Show help information", ""},
                {"version", "v", "Show version information", ""},
            },
    };
    pairCmd().PreRun = versionCheckPreRun;
    loginCmd().PreRun = versionCheckPreRun;
    root.SubCommands = {&pairCmd(),      &loginCmd(),  &logoutCmd(),    &doctorCmd(),
                        &uninstallCmd(), &updateCmd(), &shortcutsCmd(), &notifycmd::GetCmd()};
    return root;
}

}  // namespace

cli::Command& Root() {
    static cli::Command root = assembleRoot();
    return root;
}

bool IsCommandWord(std::string_view word) {
    return word.starts_with('-') || cli::findSubCommand(Root(), std::string(word)) != nullptr;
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
