/*
 * Builds a command's help text in a fixed order: the description, the epilogue, the visible
 * subcommands sorted by name, and the flags. The long help is reflowed by WrapText, which splits
 * words on white space read rune by rune through util::DecodeRune but measures widths in bytes.
 */
#include "cli/render.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "util/utf8.hpp"

namespace cli {
namespace {

constexpr std::size_t kHelpWidth = 70;

}  // namespace

std::vector<std::string> WrapText(std::string_view text, std::size_t width) {
    // A text that fits is returned untouched, so its own line breaks survive only when it is at
    // most `width` bytes long.
    if (text.size() <= width) return {std::string(text)};
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [rune, length] = util::DecodeRune(text, i);
        if (util::IsSpace(rune)) {
            i += length;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size()) {
            std::tie(rune, length) = util::DecodeRune(text, i);
            if (util::IsSpace(rune)) break;
            i += length;
        }
        const std::string_view word = text.substr(start, i - start);
        // The separator is counted even when the line is empty. With width 10, line "abcd" and
        // word "efghi", the sum 4+1+5=10 is not over the width, so the line becomes "abcd efghi".
        if (line.size() + 1 + word.size() > width) {
            // The empty check keeps a first word longer than the width from pushing an empty line
            // before it.
            if (!line.empty()) lines.push_back(std::move(line));
            line = std::string(word);
        } else {
            if (!line.empty()) line += ' ';
            line += word;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<const Command*> VisibleSubCommands(const Command& command) {
    std::vector<const Command*> visible;
    for (const Command* child : command.sub_commands) {
        // Null children are skipped here, although FindSubCommand would dereference them.
        if (child != nullptr && !child->hidden) visible.push_back(child);
    }
    std::sort(visible.begin(), visible.end(),
              [](const Command* a, const Command* b) { return a->name < b->name; });
    return visible;
}

std::string HelpText(const Command& command) {
    std::string out;
    if (!command.long_help.empty()) {
        for (const std::string& line : WrapText(command.long_help, kHelpWidth)) {
            out += line;
            out += '\n';
        }
    } else if (!command.short_help.empty()) {
        out += command.short_help;
        out += '\n';
    } else {
        // With neither long nor short help, only the name is shown.
        out += "Usage: " + command.name + "\n";
    }

    out += command.epilogue;

    if (const auto visible = VisibleSubCommands(command); !visible.empty()) {
        out += "\nCommands:\n";
        for (const Command* child : visible) {
            out += "  " + util::PadRight(child->name, 16) + " " + child->short_help + "\n";
        }
    }

    if (!command.flags.empty()) {
        out += "\nFlags:\n";
        for (const FlagDef& flag : command.flags) {
            // Both forms are eight bytes wide ("      --" and "  -v, --"), so the long names line
            // up in one column.
            const std::string left = flag.short_name.empty()
                                         ? "      --" + flag.name
                                         : "  -" + flag.short_name + ", --" + flag.name;
            out += "  " + util::PadRight(left, 20) + " " + flag.desc + "\n";
        }
    }
    return out;
}

}  // namespace cli
