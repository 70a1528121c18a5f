#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "cli/cli.hpp"
#include "util/utf8.hpp"

namespace cli {
namespace {

constexpr std::size_t kHelpWidth = 70;

constexpr std::string_view kRootBlock =
    "\n"
    "Supported platforms:\n"
    "    PC:      Linux (incl. WSL), macOS\n"
    "    Mobile:  Android only\n"
    "\n"
    "Quick Start:\n"
    "  vopsel pair          Pair with Vopsel app on your phone (QR code)\n"
    "  vopsel doctor        Diagnose and fix config issues\n"
    "\n"
    "  Run 'vopsel pair' first to connect your phone, then control coding\n"
    "  agents (Claude Code, Codex, etc.) from the Vopsel app.\n";

}  // namespace

std::vector<std::string> wrapText(std::string_view text, std::size_t width) {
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
        if (line.size() + 1 + word.size() > width) {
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

std::string HelpText(const Command& command) {
    std::string out;
    if (!command.LongHelp.empty()) {
        for (const std::string& line : wrapText(command.LongHelp, kHelpWidth)) {
            out += line;
            out += '\n';
        }
    } else if (!command.ShortHelp.empty()) {
        out += command.ShortHelp;
        out += '\n';
    } else {
        out += "Usage: " + command.Name + "\n";
    }

    if (command.Name == "vopsel") out += kRootBlock;

    std::vector<const Command*> visible;
    for (const Command* child : command.SubCommands) {
        if (!child->Hidden) visible.push_back(child);
    }
    if (!visible.empty()) {
        std::sort(visible.begin(), visible.end(),
                  [](const Command* a, const Command* b) { return a->Name < b->Name; });
        out += "\nCommands:\n";
        for (const Command* child : visible) {
            out += "  " + util::PadRight(child->Name, 16) + " " + child->ShortHelp + "\n";
        }
    }

    if (!command.Flags.empty()) {
        out += "\nFlags:\n";
        for (const FlagDef& flag : command.Flags) {
            const std::string left = flag.ShortName.empty()
                                         ? "      --" + flag.Name
                                         : "  -" + flag.ShortName + ", --" + flag.Name;
            out += "  " + util::PadRight(left, 20) + " " + flag.Desc + "\n";
        }
    }
    return out;
}

void RenderHelp(std::ostream& out, const Command& command) {
    out << HelpText(command);
}

}  // namespace cli
