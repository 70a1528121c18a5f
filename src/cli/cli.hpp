// The tool's command-line framework: command records, the argument parser and the runner.
// The parser never rejects a word: each one becomes a subcommand step, a flag entry, a flag
// value or a positional argument, or is dropped (an undeclared one-letter flag).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace cli {

// Flag name (without dashes) to value; booleans are on when the value is exactly "true".
using FlagMap = std::map<std::string, std::string>;

struct FlagDef {
    std::string name{};           // long name, after two dashes
    std::string short_name{};     // one letter after one dash, or empty
    std::string desc{};           // shown in the help
    std::string default_value{};  // value when the command line sets none
};

struct Command;

using PreRunFunc = std::function<util::Status(const util::Context&, Command&)>;
using RunFunc = std::function<util::Status(const util::Context&, const std::vector<std::string>&,
                                           const FlagMap&)>;

// One node of the command tree. Records are fixed data shared for the whole process; they
// are changed only during start-up: by the root assembly, and in a test build of the tool by
// a static initializer that gives a record another run (tests/e2e/github_api_seam.cpp).
struct Command {
    std::string name{};
    std::vector<std::string> aliases{};
    std::string short_help{};
    std::string long_help{};
    std::string epilogue{};  // help text between the description and the commands
    bool hidden = false;
    std::vector<FlagDef> flags{};
    std::vector<Command*> sub_commands{};
    PreRunFunc pre_run{};  // optional; its error stops the command
    RunFunc run{};         // optional; a command without Run prints its help
};

void SetRootCommand(Command* root);
void SetVersion(std::string line);

// Runs the registered root with the process arguments after the program name.
util::Status Execute(const util::Context& context, int argc, const char* const* argv);
util::Status ExecuteWithArgs(const util::Context& context, const std::vector<std::string>& args);

std::string FlagValue(const FlagMap& flags, std::string_view name);
bool FlagBool(const FlagMap& flags, std::string_view name);

}  // namespace cli
