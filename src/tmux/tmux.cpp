/*
 * Turns on tmux mouse mode in ~/.tmux.conf. ConfigureMouse asks tmux for its version, reads the
 * file, and appends either the single modern option or the four pre-2.1 options, unless every line
 * for that version is already present. It then asks the running server to source the file.
 * Versions such as "next-3.4" are compared by the number after their word. Each failure prints one
 * warning on the writer and ends the step, while a failed reload only prints the manual command.
 */
#include "tmux/tmux.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/user.hpp"
#include "util/fd.hpp"
#include "util/utf8.hpp"
#include "version/compare.hpp"

namespace tmux {
namespace {

// Versions at or above this get kMouseLine; older ones get kOldMouseLines.
constexpr std::string_view kMinimumMouseVersion = "2.1";

std::string ConfigPath(const std::string& home) {
    return platform::JoinPath(home, ".tmux.conf");
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Development builds call themselves "next-3.4" and OpenBSD's "openbsd-7.4": the number after
// the word is the version that counts. Read as they stand they would compare as 0, older than
// 2.1, and get the old options that tmux 3 rejects at every start.
std::string_view NumericVersion(std::string_view version) {
    // Text that already starts with a digit, or has no digit right after its first dash (for
    // example "master"), is returned unchanged and compared as it stands.
    if (version.empty() || IsDigit(version.front())) return version;
    const auto dash = version.find('-');
    if (dash == std::string_view::npos || dash + 1 >= version.size() ||
        !IsDigit(version[dash + 1])) {
        return version;
    }
    // For "next-3.4" the dash is at 4, so "3.4" is returned.
    return version.substr(dash + 1);
}

bool IsCurrent(std::string_view version) {
    return CompareTmuxVersions(version, kMinimumMouseVersion) >= 0;
}

}  // namespace

int CompareTmuxVersions(std::string_view a, std::string_view b) {
    return version::Compare(NumericVersion(a), NumericVersion(b));
}

std::string MouseLines(std::string_view version) {
    // The old lines are joined with no trailing line feed; AppendBlock adds the final one.
    if (IsCurrent(version)) return std::string(kMouseLine);
    return fmt::format("{}", fmt::join(kOldMouseLines, "\n"));
}

bool HasCompleteMouseConfig(std::string_view content, std::string_view version) {
    // A line counts as present wherever it appears as a substring, whatever text surrounds it.
    if (IsCurrent(version)) return content.find(kMouseLine) != std::string_view::npos;
    for (std::string_view line : kOldMouseLines) {
        if (content.find(line) == std::string_view::npos) return false;
    }
    return true;
}

util::Result<std::string> GetVersion(const util::Context& context,
                                     platform::CommandRunner& runner) {
    auto result = runner.RunWithOutput("tmux", {"-V"}, {&context});
    if (!result.status) return result.status.error();
    std::string_view version = result.stdout_text;
    // "tmux 3.3a\n" becomes "3.3a": the prefix is dropped and the trailing line feed is trimmed.
    if (version.starts_with("tmux ")) version.remove_prefix(5);
    return std::string(util::TrimUnicodeSpace(version));
}

util::Status ReloadConfig(const util::Context& context, platform::CommandRunner& runner,
                          const std::string& path) {
    return runner.RunWithOutput("tmux", {"source-file", path}, {&context}).status;
}

namespace {

// The file's content; nullopt, after the warning on `out`, when it cannot be read.
std::optional<std::string> ReadConfig(const std::string& path, const util::Writer& out) {
    // A failed stat is reported, but a file that does not exist is not an error: it reads as empty
    // content, so the block is then written to a newly created file.
    auto existing = platform::StatExisting(path);
    if (!existing) {
        out(fmt::format("  ⚠ Failed to read tmux config: {}\n", existing.error().Message()));
        return std::nullopt;
    }
    if (!existing->has_value()) return std::string();
    auto read = platform::ReadFile(path);
    if (!read) {
        out(fmt::format("  ⚠ Failed to read tmux config: {}\n", read.error().Message()));
        return std::nullopt;
    }
    return std::move(*read);
}

// Appends the block at the end of the file, which keeps its owner, mode and links (a hard
// link, a dotfiles link, a file bind-mounted on its own) and needs no right on the folder.
bool AppendBlock(const std::string& path, std::string_view version, const util::Writer& out) {
    auto file = platform::OpenForAppend(path, 0644);
    if (!file) {
        out(fmt::format("  ⚠ Failed to open tmux config: {}\n", file.error().Message()));
        return false;
    }
    // The leading line feed keeps the comment off the end of a last line that has no line feed of
    // its own.
    const std::string block = "\n# enable mouse mode for Vopsel\n" + MouseLines(version) + "\n";
    if (auto written = platform::WriteAll(file->get(), block, path); !written) {
        out(fmt::format("  ⚠ Failed to write tmux config: {}\n", written.error().Message()));
        return false;
    }
    return true;
}

}  // namespace

void ConfigureMouse(const util::Context& context, platform::CommandRunner& runner,
                    const util::Result<std::string>& home, const util::Writer& out) {
    // The version comes first because it decides both which lines count as configured and which
    // lines are written.
    auto version = GetVersion(context, runner);
    if (!version) {
        out(fmt::format("  ⚠ Failed to get tmux version: {}\n", version.error().Message()));
        return;
    }
    if (!home) {
        out(fmt::format("  ⚠ Failed to read tmux config: {}\n", home.error().Message()));
        return;
    }
    const std::string path = ConfigPath(*home);
    const auto content = ReadConfig(path, out);
    if (!content) return;

    // An already configured file is left untouched, but the reload below still runs.
    if (HasCompleteMouseConfig(*content, *version)) {
        out(fmt::format("  ✓ tmux mouse mode already configured in {}\n", path));
    } else {
        if (!AppendBlock(path, *version, out)) return;
        out(fmt::format("  ✓ Configured tmux mouse mode (tmux {}): {}\n", *version, path));
    }

    // Without a running server the reload fails; that is only a hint, not a warning.
    if (ReloadConfig(context, runner, path)) {
        out("  ✓ Reloaded tmux config, mouse mode active\n");
    } else {
        out(fmt::format("  ℹ Reload tmux config manually: tmux source-file {}\n", path));
    }
}

// The overload used outside tests, with the system runner and the real home directory.
void ConfigureMouse(const util::Context& context, const util::Writer& out) {
    ConfigureMouse(context, platform::SystemRunner(), platform::HomeDir(), out);
}

}  // namespace tmux
