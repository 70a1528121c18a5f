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

std::string configPath(const std::string& home) {
    return platform::JoinPath(home, ".tmux.conf");
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Development builds call themselves "next-3.4" and OpenBSD's "openbsd-7.4": the number after
// the word is the version that counts. Read as they stand they would compare as 0, older than
// 2.1, and get the old options that tmux 3 rejects at every start.
std::string_view numericVersion(std::string_view version) {
    if (version.empty() || isDigit(version.front())) return version;
    const auto dash = version.find('-');
    if (dash == std::string_view::npos || dash + 1 >= version.size() ||
        !isDigit(version[dash + 1])) {
        return version;
    }
    return version.substr(dash + 1);
}

std::vector<std::string_view> splitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool isCurrent(std::string_view version) {
    return compareVersion(version, kMinimumMouseVersion) >= 0;
}

}  // namespace

int parseVersionPart(std::string_view part) {
    int value = 0;
    for (char c : part) {
        if (!isDigit(c)) break;
        // Saturates instead of overflowing on absurdly long runs of digits.
        if (value > (std::numeric_limits<int>::max() - 9) / 10) {
            return std::numeric_limits<int>::max();
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

int compareVersion(std::string_view a, std::string_view b) {
    const auto left = splitDots(numericVersion(a));
    const auto right = splitDots(numericVersion(b));
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        const int x = i < left.size() ? parseVersionPart(left[i]) : 0;
        const int y = i < right.size() ? parseVersionPart(right[i]) : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

std::string mouseLines(std::string_view version) {
    if (isCurrent(version)) return std::string(kMouseLine);
    std::string lines;
    for (std::string_view line : kOldMouseLines) {
        if (!lines.empty()) lines += '\n';
        lines += line;
    }
    return lines;
}

bool hasCompleteMouseConfig(std::string_view content, std::string_view version) {
    if (isCurrent(version)) return content.find(kMouseLine) != std::string_view::npos;
    for (std::string_view line : kOldMouseLines) {
        if (content.find(line) == std::string_view::npos) return false;
    }
    return true;
}

util::Result<std::string> getVersion(const util::Context& context,
                                     platform::CommandRunner& runner) {
    auto [result, status] = runner.RunWithOutput("tmux", {"-V"}, {&context});
    if (!status) return status.error();
    std::string_view version = result.StdoutText;
    if (version.starts_with("tmux ")) version.remove_prefix(5);
    return std::string(util::TrimUnicodeSpace(version));
}

util::Status reloadConfig(const util::Context& context, platform::CommandRunner& runner,
                          const std::string& path) {
    return runner.RunWithOutput("tmux", {"source-file", path}, {&context}).second;
}

void ConfigureMouse(const util::Context& context, platform::CommandRunner& runner,
                    const util::Result<std::string>& home) {
    auto version = getVersion(context, runner);
    if (!version) {
        util::Printf("  ⚠ Failed to get tmux version: {}\n", version.error().message());
        return;
    }
    if (!home) {
        util::Printf("  ⚠ Failed to read tmux config: {}\n", home.error().message());
        return;
    }
    const std::string path = configPath(*home);

    std::string content;
    auto existing = platform::StatExisting(path);
    if (existing && existing->has_value()) {
        auto read = platform::ReadFile(path);
        if (!read) {
            util::Printf("  ⚠ Failed to read tmux config: {}\n", read.error().message());
            return;
        }
        content = std::move(*read);
    } else if (!existing) {
        util::Printf("  ⚠ Failed to read tmux config: {}\n", existing.error().message());
        return;
    }

    if (hasCompleteMouseConfig(content, *version)) {
        util::Printf("  ✓ tmux mouse mode already configured in {}\n", path);
    } else {
        // The whole file is replaced rather than appended to, so a failed write cannot leave
        // it cut short, and a ~/.tmux.conf that links into a dotfiles folder stays a link.
        content += "\n# enable mouse mode for Vopsel\n" + mouseLines(*version) + "\n";
        if (auto written = platform::ReplaceFile(path, content, {.new_file_mode = 0644});
            !written) {
            util::Printf("  ⚠ Failed to write tmux config: {}\n", written.error().message());
            return;
        }
        util::Printf("  ✓ Configured tmux mouse mode (tmux {}): {}\n", *version, path);
    }

    if (reloadConfig(context, runner, path)) {
        util::Print("  ✓ Reloaded tmux config, mouse mode active\n");
    } else {
        util::Printf("  ℹ Reload tmux config manually: tmux source-file {}\n", path);
    }
}

void ConfigureMouse(const util::Context& context) {
    ConfigureMouse(context, platform::SystemRunner(), platform::HomeDir());
}

}  // namespace tmux
