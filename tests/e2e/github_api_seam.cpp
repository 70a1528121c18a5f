// Linked only into vopsel_test_api, the build of the tool that the end-to-end tests of
// `update` run: VOPSEL_TEST_GITHUB_API_URL names its GitHub API base (a local fake). The
// shipped binary has no such setting.
#include <cstdlib>

#include "update/utils.hpp"

namespace {

const bool kApplied = [] {
    if (const char* base = std::getenv("VOPSEL_TEST_GITHUB_API_URL"))
        update::SetGitHubAPIBase(base);
    return true;
}();

}  // namespace
