// Linked only into vopsel_test_api, the build of the tool that the end-to-end tests of
// `update` run: VOPSEL_TEST_GITHUB_API_URL names its GitHub API base (a local fake). The
// shipped binary has no such setting.
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/update.hpp"

namespace {

const bool kApplied = [] {
    if (const char* base = std::getenv("VOPSEL_TEST_GITHUB_API_URL")) {
        cmd::UpdateCmd().run = [api = std::string(base)](const util::Context&,
                                                         const std::vector<std::string>&,
                                                         const cli::FlagMap& flags) {
            return cmd::UpdateWith(flags, {.github_api_base = api});
        };
    }
    return true;
}();

}  // namespace
