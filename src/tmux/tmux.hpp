// Mouse mode in the user's tmux configuration: the phone scrolls and selects panes by touch,
// which tmux only turns into actions when mouse mode is on. `pair` runs ConfigureMouse; it
// reports every outcome on the writer it is given and never stops the command.
#pragma once

#include <string>
#include <string_view>

#include "platform/exec.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace tmux {

// The single option of tmux 2.1 and later.
inline constexpr std::string_view kMouseLine = "set -g mouse on";
// The four options that tmux before 2.1 has instead, in the order they are written.
inline constexpr std::string_view kOldMouseLines[] = {
    "set -g mode-mouse on",
    "set -g mouse-resize-pane on",
    "set -g mouse-select-pane on",
    "set -g mouse-select-window on",
};

// Appends the mouse lines at the end of ~/.tmux.conf (created with mode 0644 when missing)
// unless they are there, then asks a running tmux server to read the file again; each
// outcome is one line on `out`. A run of tmux ends, and fails, when `context` is cancelled.
void ConfigureMouse(const util::Context& context, const util::Writer& out);
// The same with the program runner and the home directory given (an error when there is
// none).
void ConfigureMouse(const util::Context& context, platform::CommandRunner& runner,
                    const util::Result<std::string>& home, const util::Writer& out);

// `tmux -V` without its "tmux " prefix, for example "3.3a".
util::Result<std::string> GetVersion(const util::Context& context, platform::CommandRunner& runner);

// version::Compare for versions as `tmux -V` prints them: a development or vendor build's
// "next-3.4" or "openbsd-7.4" is compared as the number after its word.
int CompareTmuxVersions(std::string_view a, std::string_view b);

// The lines that switch mouse mode on for `version`, joined by "\n".
std::string MouseLines(std::string_view version);

// True when `content` holds every mouse line for `version` anywhere (plain substring tests).
bool HasCompleteMouseConfig(std::string_view content, std::string_view version);

// `tmux source-file <path>`; fails when no server is running.
util::Status ReloadConfig(const util::Context& context, platform::CommandRunner& runner,
                          const std::string& path);

}  // namespace tmux
