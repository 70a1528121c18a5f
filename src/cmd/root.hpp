// The root command and the process's way into the command tree.
#pragma once

#include <string>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

// Stores the build's version record and the line `--version` prints.
void SetVersion(std::string version, std::string commit, std::string date);

// Runs the command tree with the process arguments and the given context.
util::Status ExecuteContext(const util::Context& context, int argc, const char* const* argv);

// The assembled root `vopsel`, built on first use with its eight children.
cli::Command& Root();

}  // namespace cmd
