#include "tmux/tmux.hpp"

#include <limits>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "util/output.hpp"
#include "util/utf8.hpp"

namespace tmux {
namespace {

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
    if (version.empty() || IsDigit(version.front())) return version;
    const auto dash = version.find('-');
    if (dash == std::string_view::npos || dash + 1 >= version.size() ||
        !IsDigit(version[dash + 1])) {
        return version;
    }
    return version.substr(dash + 1);
}

std::vector<std::string_view> SplitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool IsCurrent(std::string_view version) {
    return CompareVersion(version, kMinimumMouseVersion) >= 0;
}

}  // namespace

int ParseVersionPart(std::string_view part) {
    int value = 0;
    for (char c : part) {
        if (!IsDigit(c)) break;
        // Saturates instead of overflowing on absurdly long runs of digits.
        if (value > (std::numeric_limits<int>::max() - 9) / 10) {
            return std::numeric_limits<int>::max();
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

int CompareVersion(std::string_view a, std::string_view b) {
    const auto left = SplitDots(NumericVersion(a));
    const auto right = SplitDots(NumericVersion(b));
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        const int x = i < left.size() ? ParseVersionPart(left[i]) : 0;
        const int y = i < right.size() ? ParseVersionPart(right[i]) : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

std::string MouseLines(std::string_view version) {
    if (IsCurrent(version)) return std::string(kMouseLine);
    std::string lines;
    for (std::string_view line : kOldMouseLines) {
        if (!lines.empty()) lines += '\n';
        lines += line;
    }
    return lines;
}

bool HasCompleteMouseConfig(std::string_view content, std::string_view version) {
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
    if (version.starts_with("tmux ")) version.remove_prefix(5);
    return std::string(util::TrimUnicodeSpace(version));
}

util::Status ReloadConfig(const util::Context& context, platform::CommandRunner& runner,
                          const std::string& path) {
    return runner.RunWithOutput("tmux", {"source-file", path}, {&context}).status;
}

void ConfigureMouse(const util::Context& context, platform::CommandRunner& runner,
                    const util::Result<std::string>& home) {
    auto version = GetVersion(context, runner);
    if (!version) {
        util::Printf("  ⚠ Failed to get tmux version: {}\n", version.error().Message());
        return;
    }
    if (!home) {
        util::Printf("  ⚠ Failed to read tmux config: {}\n", home.error().Message());
        return;
    }
    const std::string path = ConfigPath(*home);

    std::string content;
    auto existing = platform::StatExisting(path);
    if (existing && existing->has_value()) {
        auto read = platform::ReadFile(path);
        if (!read) {
            util::Printf("  ⚠ Failed to read tmux config: {}\n", read.error().Message());
            return;
        }
        content = std::move(*read);
    } else if (!existing) {
        util::Printf("  ⚠ Failed to read tmux config: {}\n", existing.error().Message());
        return;
    }

    if (HasCompleteMouseConfig(content, *version)) {
        util::Printf("  ✓ tmux mouse mode already configured in {}\n", path);
    } else {
        // The whole file is replaced rather than appended to, so a failed write cannot leave
        // it cut short, and a ~/.tmux.conf that links into a dotfiles folder stays a link.
        content += "\n# enable mouse mode for Vopsel\n" + MouseLines(*version) + "\n";
        if (auto written = platform::ReplaceFile(path, content, {.new_file_mode = 0644});
            !written) {
            util::Printf("  ⚠ Failed to write tmux config: {}\n", written.error().Message());
            return;
        }
        util::Printf("  ✓ Configured tmux mouse mode (tmux {}): {}\n", *version, path);
    }

    if (ReloadConfig(context, runner, path)) {
        util::Print("  ✓ Reloaded tmux config, mouse mode active\n");
    } else {
        util::Printf("  ℹ Reload tmux config manually: tmux source-file {}\n", path);
    }
}

void ConfigureMouse(const util::Context& context) {
    ConfigureMouse(context, platform::SystemRunner(), platform::HomeDir());
}

}  // namespace tmux
