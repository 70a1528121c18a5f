// The tool's notification hooks in the AI agents' configuration files: Claude Code
// (~/.claude/settings.json), Codex (~/.codex/config.toml) and Gemini CLI
// (~/.gemini/settings.json). Installing, removing, reporting and validating them.
//
// Everything the agents' users keep in those files survives: only the tool's own entries
// are replaced or removed, and a file that cannot be parsed is left exactly as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace agents {

// The state of one agent.
struct HookStatus {
    std::string tool;  // "claude", "codex" or "gemini"
    bool installed = false;
};

class HookManager {
  public:
    // The home directory, asked afresh at the start of every public operation. Without one
    // Install and Uninstall fail with its error and the reports find no agent: a relative
    // path would read and rewrite the working directory's own settings.
    using HomeDirFunc = std::function<util::Result<std::string>()>;
    // Finds a program on the search path: its path, or nothing.
    using LookPathFunc = std::function<std::optional<std::string>(std::string_view name)>;

    // An unset `home_dir` or `look_path` is the real one: platform::HomeDir, SearchPath.
    HookManager(std::string binary_path, HomeDirFunc home_dir, LookPathFunc look_path);

    // The executable path that every hook names.
    const std::string& BinaryPath() const { return binary_path_; }

    // "<path> notify hook --tool=<tool> --event=<event>", the path quoted for the shell when
    // it holds anything but A-Z a-z 0-9 _ . / + , : @ % = - (the agents run it through sh).
    std::string GetHookCommand(std::string_view tool, std::string_view event) const;
    // The executable path as the hook command lines write it.
    std::string QuotedBinaryPath() const;

    // Installs the hooks of every agent that is present; a failing agent does not stop the
    // others, and all failures come back together.
    util::Status Install() const;
    // Removes them again; a file is rewritten only when something was taken out of it.
    util::Status Uninstall() const;
    // One status per present agent, in the order claude, codex, gemini.
    std::vector<HookStatus> GetStatus() const;
    // Executable paths named by installed hooks that no longer exist, in agent order.
    std::vector<std::string> ValidateBinaryPaths() const;

    // The per-agent operations, given the home directory.
    util::Status InstallClaudeHook(const std::string& home) const;
    util::Status UninstallClaudeHook(const std::string& home) const;
    bool IsClaudeHookInstalled(const std::string& home) const;
    util::Status InstallGeminiHook(const std::string& home) const;
    util::Status UninstallGeminiHook(const std::string& home) const;
    bool IsGeminiHookInstalled(const std::string& home) const;
    util::Status InstallCodexHook(const std::string& home) const;
    util::Status UninstallCodexHook(const std::string& home) const;
    bool IsCodexHookInstalled(const std::string& home) const;
    std::string GetCodexHookBinaryPath(const std::string& home) const;

    // The executable path in the agent's installed hook, "" when none.
    std::string GetHookBinaryPath(const std::string& home, std::string_view tool) const;
    // A path holding "/" exists as any kind of file; a bare name is found on the search path.
    bool BinaryExists(const std::string& path) const;

  private:
    // A `notify` string of Codex that is the tool's entry.
    bool IsCodexEntry(std::string_view entry) const;

    std::string binary_path_;
    HomeDirFunc home_dir_;
    LookPathFunc look_path_;
};

// A manager around this build's own executable, the user's home directory and PATH.
HookManager NewHookManager();

// The search of PATH as the OS helpers do it: relative entries never match.
std::optional<std::string> SearchPath(std::string_view name);

// Where the tool looks for its own executable, in order.
struct BinaryPathSources {
    std::optional<std::string> running;   // the running executable as the platform reports it
    HookManager::LookPathFunc look_path;  // the search of PATH
    std::string gobin;                    // GOBIN
    std::string gopath;                   // GOPATH (one directory, not a list)
};

// The first of: the running executable (when it exists), "vopsel" on the search path,
// $GOBIN/vopsel, $GOPATH/bin/vopsel (each when it exists), else the bare name "vopsel".
std::string ResolveBinaryPath(const BinaryPathSources& sources);
std::string ResolveBinaryPath();
BinaryPathSources CurrentBinaryPathSources();

// Copies `path` to `path` + ".vopsel.bak" (0600 when new); nothing when `path` is absent.
// The agents' files, here and wherever they are read, are cut off at the file layer's
// generous read limit: a larger one fails to read, which an installation reports and never
// takes for an empty file.
util::Status BackupConfig(const std::string& path);

// Failures of several steps, folded into one error.
using ErrorList = std::vector<util::Error>;
void AppendError(ErrorList& errors, std::string_view step, const util::Status& status);
// None for no error, the error itself for one, "<message>: [<e1> <e2> ...]" for more.
util::Status JoinErrors(const ErrorList& errors, std::string_view message);

}  // namespace agents
