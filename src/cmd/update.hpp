// `vopsel update` with its edges replaceable: where releases are looked up, which file is
// the running executable, and where the progress goes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "update/release_assets.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace cmd {

cli::Command& UpdateCmd();
util::Status RunUpdate(const util::Context& context, const std::vector<std::string>& args,
                       const cli::FlagMap& flags);

// The minimum-version gate that `pair` and `login` run before their work.
util::Status VersionCheckPreRun(const util::Context& context, cli::Command& command);

// What `update` reaches outside itself. What a caller leaves alone is the real thing: the
// API base starts as it, and Complete fills each unset function before anything calls it.
struct UpdateEnvironment {
    // The GitHub REST API; the test build of the tool points it at a local fake.
    std::string github_api_base = std::string(update::kGitHubApiBase);
    // The maker's web base URL, read when the mirror is asked; unset: the configured one.
    std::function<std::string()> web_base;
    // The running executable as the system reports it; nullopt when it cannot tell.
    std::function<std::optional<std::string>()> executable;
    util::Writer out;  // unset: standard output
};

// `env` with every unset function filled with the real thing; what is set stays.
UpdateEnvironment Complete(UpdateEnvironment env);

util::Status UpdateWith(const cli::FlagMap& flags, UpdateEnvironment env);

}  // namespace cmd
