// The parser's steps, exposed for the unit tests and the fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"

namespace cli {

struct ParsedArgs {
    std::vector<Command*> path;  // root first, the selected command last; never empty
    FlagMap flags;
    std::vector<std::string> positional;
};

ParsedArgs ParseArgs(Command& root, const std::vector<std::string>& args);

// One word that begins with "--"; may advance `position` past a consumed value.
std::pair<std::string, std::string> ParseFlag(const std::string& word,
                                              const std::vector<std::string>& args,
                                              std::size_t& position);

Command* FindSubCommand(const Command& command, const std::string& word);

}  // namespace cli
