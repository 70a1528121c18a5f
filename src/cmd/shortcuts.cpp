/*
 * Prints a prompt for the user to paste into an agent CLI. The agent then scans its own commands
 * and keyboard shortcuts and writes its entry into shortcuts.json. The command makes sure the
 * shortcuts file exists before printing anything, so the prompt's step that reads the existing
 * file has something to read. It ignores its arguments and flags, builds the whole text in one
 * string and prints it with a single call. Nothing here reads or checks what the agent later
 * writes.
 */
#include "cmd/shortcuts.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/directory.hpp"
#include "config/shortcuts.hpp"
#include "termcolor/termcolor.hpp"
#include "util/output.hpp"

namespace cmd {
namespace {

// The prompt an agent CLI follows to fill in its own entry of shortcuts.json.
constexpr std::string_view kShortcutsPrompt =
    R"(You are configuring the Vopsel shortcut panel. Vopsel is a mobile terminal app that connects to this PC via SSH. The shortcut panel appears when the user double-taps the terminal screen on their phone.

Your task: scan this tool's commands and shortcuts, then write a config file at ~/.vopsel/shortcuts.json.

## Step 1: Identify which tool you are

Check your identity against this table:

| Tool | Keywords | Project skills dir | User skills dir |
|---|---|---|---|
| Claude Code | claude, anthropic | .claude/skills/ | ~/.claude/skills/ |
| Gemini CLI | gemini, google | .gemini/skills/ | ~/.gemini/skills/ |
| Codex CLI | codex, openai | .codex/skills/ | ~/.codex/skills/ |
| Opencode | opencode | .opencode/skills/ | (none) |

## Step 2: Scan for commands

Collect commands from these sources:

1. **Built-in slash commands**: /help, /clear, /init, /model, /quit, /config, /docs, etc.
2. **Project skills**: Read the skills directory listed above. Each subdirectory name or .md file is a skill/command.
3. **User skills**: Read the user-level skills directory if it exists.

Deduplicate. Keep only commands that are actually useful on a phone (skip config/setup commands that need a full keyboard).

## Step 3: Scan for shortcuts

Collect keyboard shortcuts that this tool supports:

- Cancel/interrupt: Ctrl+C
- Force quit: Ctrl+C,Ctrl+C
- Clear screen: Ctrl+L
- Navigate history: UP/DOWN
- Send/newline: Enter, Ctrl+Enter
- Cut/paste: Ctrl+X, Ctrl+V
- Line nav: Ctrl+A, Ctrl+E, Ctrl+Left, Ctrl+Right
- Delete: Ctrl+W, Ctrl+U, Ctrl+K
- Tool-specific: Shift+Tab, Tab, Esc, Ctrl+Z, Ctrl+Y, etc.

## Step 4: Present for confirmation

Show the user a summary like:

  Detected: [Tool Name]

  Commands (tap to send):
    /help, /clear, /init, /model, ...

  Shortcuts (tap to send):
    Ctrl+C, Ctrl+L, Shift+Tab, ...

  Confirm? (y/n/edit)

Let the user remove items or reorder them.

## Step 5: Write the config

Read the existing ~/.vopsel/shortcuts.json. It has this format:

{
  "tools": [
    {
      "name": "ToolName",
      "keywords": ["keyword1", "keyword2"],
      "shortcuts": ["Ctrl+C", "Ctrl+L", ...],
      "commands": ["/help", "/clear", ...]
    }
  ]
}

Update or add your tool's entry in the "tools" array. Keep other tools' entries unchanged. Write the file back.

IMPORTANT: Write the actual file. Do not just show the JSON.)";

}  // namespace

// A function-local static, built on first call. It is returned by reference so the root can keep
// its address among its subcommands.
cli::Command& ShortcutsCmd() {
    static cli::Command command{
        .name = "shortcuts",
        .short_help = "Show prompt to auto-configure shortcut panel",
        .long_help =
            "Display a prompt you can paste into any AI agent CLI to auto-configure the Vopsel "
            "shortcut panel.",
        .run = RunShortcuts,
    };
    return command;
}

util::Status RunShortcuts(const util::Context&, const std::vector<std::string>&,
                          const cli::FlagMap&) {
    // If the file cannot be initialised, the command stops with the wrapped error before any
    // output. The prompt is not printed without the file having been set up.
    if (auto init = config::InitShortcutsFile(); !init) {
        return init.error().Wrap("failed to init shortcuts file");
    }
    // The separator is two spaces followed by 62 box-drawing characters, so it is 64 columns wide.
    // In UTF-8 each of those characters takes three bytes, giving 2 + 186 bytes.
    std::string separator = "  ";
    for (int i = 0; i < 62; ++i) separator += "\u2500";
    // The heading, the separators and the prompt are joined here and printed together by the call
    // at the end.
    std::string out;
    out += "\n";
    out += termcolor::OkText("  Auto-configure your shortcut panel") + "\n";
    out += "\n";
    out += "  Paste the prompt below into your AI agent CLI\n";
    out += "  (Claude Code, Gemini CLI, Codex, Opencode, etc.)\n";
    // The path shown comes from the config directory at run time. It can differ from the ~/.vopsel
    // path written inside the prompt.
    out += fmt::format("  Config file: {}/shortcuts.json\n", config::GetConfigDir());
    out += "\n" + separator + "\n\n";
    // The prompt sits between two separators with blank lines around it, so the user can see
    // exactly what to copy.
    out += kShortcutsPrompt;
    out += "\n\n" + separator + "\n\n";
    util::Print(out);
    // Success needs only the file initialisation; printing has no failure path here.
    return util::Ok();
}

}  // namespace cmd
