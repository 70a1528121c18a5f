// The help text a command prints: its description, the commands under it and its flags.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace cli {

// The help text of one command (never coloured).
std::string HelpText(const Command& command);
// `text` reflowed into lines of at most `width` bytes, its words joined by one space (a longer
// word gets a line of its own); a text that fits is kept whole, white space and all.
std::vector<std::string> WrapText(std::string_view text, std::size_t width);

// The subcommands a help page lists: those not hidden, in byte order of their names.
std::vector<const Command*> VisibleSubCommands(const Command& command);

}  // namespace cli
