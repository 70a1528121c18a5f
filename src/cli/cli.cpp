/*
 * Parses the process arguments against the registered command tree and runs the selected command.
 * ParseArgs reads the words left to right, and the last command on the path decides which words
 * name subcommands and one-letter flags. Flag defaults come from the root first, then from each
 * subcommand entered, without overwriting a value already set. ExecuteWithArgs then handles help,
 * then version, then a command without run, then pre_run before run. SetRootCommand must be called
 * before Execute, which otherwise fails with "root command not set".
 */
#include "cli/cli.hpp"

#include <cstddef>
#include <utility>

#include "cli/detail.hpp"
#include "cli/render.hpp"
#include "util/output.hpp"

namespace cli {
namespace {

// Written during start-up only, read by the runner afterwards.
Command* registered_root = nullptr;
std::string version_line;

void PrintCommandHelp(const Command& command) {
    util::Print(HelpText(command));
}

}  // namespace

void SetRootCommand(Command* root) {
    registered_root = root;
}

void SetVersion(std::string line) {
    version_line = std::move(line);
}

// A flag absent from the map reads as the empty string, so FlagBool counts it as off.
std::string FlagValue(const FlagMap& flags, std::string_view name) {
    const auto it = flags.find(std::string(name));
    return it == flags.end() ? std::string() : it->second;
}

bool FlagBool(const FlagMap& flags, std::string_view name) {
    return FlagValue(flags, name) == "true";
}

// Children are tried in their listed order, each by name and then by its aliases, and the first
// match wins.
Command* FindSubCommand(const Command& command, const std::string& word) {
    for (Command* child : command.sub_commands) {
        if (child->name == word) return child;
        for (const std::string& alias : child->aliases) {
            if (alias == word) return child;
        }
    }
    return nullptr;
}

std::pair<std::string, std::string> ParseFlag(const std::string& word,
                                              const std::vector<std::string>& args,
                                              std::size_t& position) {
    const std::string body = word.substr(2);
    // The split is at the first '=', so "--name=a=b" gives name "name" and value "a=b".
    if (const auto equals = body.find('='); equals != std::string::npos) {
        return {body.substr(0, equals), body.substr(equals + 1)};
    }
    // The next word is the value whenever it does not look like a flag, whatever the flag's
    // kind: `--verbose doctor` sets verbose to "doctor".
    if (position + 1 < args.size()) {
        const std::string& next = args[position + 1];
        if (next.empty() || next[0] != '-') {
            ++position;
            return {body, next};
        }
    }
    // A flag that is the last word, or that is followed by a word beginning with '-', counts as a
    // boolean that is on.
    return {body, "true"};
}

ParsedArgs ParseArgs(Command& root, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    parsed.path.push_back(&root);
    // The root's defaults go in before any word is read, so a long flag given later overwrites
    // them.
    for (const FlagDef& flag : root.flags) parsed.flags[flag.name] = flag.default_value;

    for (std::size_t position = 0; position < args.size(); ++position) {
        const std::string& word = args[position];
        Command& current = *parsed.path.back();
        if (word.starts_with("--")) {
            auto [name, value] = ParseFlag(word, args, position);
            // Long flags are stored under any name, declared or not, and a repeated flag keeps its
            // last value.
            parsed.flags[name] = std::move(value);
        } else if (word.size() == 2 && word[0] == '-') {
            // Only the current command's letters count; an unknown letter is dropped.
            for (const FlagDef& flag : current.flags) {
                if (flag.short_name.size() == 1 && flag.short_name[0] == word[1]) {
                    parsed.flags[flag.name] = "true";
                    break;
                }
            }
        } else if (Command* child = FindSubCommand(current, word)) {
            parsed.path.push_back(child);
            // try_emplace keeps values already set. With "--name=a sub", where sub declares name
            // with default "d", the value stays "a". An ancestor's default for the same name also
            // wins over the child's.
            for (const FlagDef& flag : child->flags)
                parsed.flags.try_emplace(flag.name, flag.default_value);
        } else {
            // A word after a positional one can still enter a subcommand, because the path stays
            // at the current command.
            parsed.positional.push_back(word);
        }
    }
    return parsed;
}

util::Status Execute(const util::Context& context, int argc, const char* const* argv) {
    if (registered_root == nullptr) return util::Error("root command not set");
    std::vector<std::string> args;
    // argv[0], the program name, is skipped.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return ExecuteWithArgs(context, args);
}

util::Status ExecuteWithArgs(const util::Context& context, const std::vector<std::string>& args) {
    if (registered_root == nullptr) return util::Error("root command not set");
    ParsedArgs parsed = ParseArgs(*registered_root, args);
    Command& command = *parsed.path.back();

    // Help is checked on the selected command before version and run, so "sub --help" prints sub's
    // help.
    if (FlagBool(parsed.flags, "help")) {
        PrintCommandHelp(command);
        return util::Ok();
    }
    // Without a version line, --version falls through to the command itself.
    if (FlagBool(parsed.flags, "version") && !version_line.empty()) {
        util::Print(version_line + "\n");
        return util::Ok();
    }
    if (!command.run) {
        PrintCommandHelp(command);
        return util::Ok();
    }
    if (command.pre_run) {
        // An error from pre_run is returned as it is, and run is never called.
        if (util::Status status = command.pre_run(context, command); !status) return status;
    }
    return command.run(context, parsed.positional, parsed.flags);
}

}  // namespace cli
