// What to run to install the programs `pair` found missing, with the commands of this
// system's package manager.
#pragma once

#include <string>
#include <vector>

#include "cmd/pair.hpp"

namespace cmd {

// A blank line and the install help, or nothing for an empty list.
void PrintInstallHelpForMissing(const std::vector<std::string>& names, const PairEnvironment& env);
void PrintInstallHelp(const std::vector<std::string>& names, PairEnvironment env);

}  // namespace cmd
