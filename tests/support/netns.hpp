// Runs a test body inside a network namespace of its own, so the tool may connect to
// 100.x.y.z addresses without any packet leaving this machine.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace support {

enum class NetnsOutcome { kPassed, kFailed, kUnavailable };

// Forks; the child enters a new network namespace (`unshare --net`, through a user
// namespace when not root), brings `lo` up, puts each address (such as "100.64.0.1") on
// it and runs `body`, whose gtest failures are printed by the child and make it fail.
// Start no thread before calling this; the body makes its own servers and processes.
NetnsOutcome RunInNetNamespace(const std::vector<std::string>& addresses,
                               const std::function<void()>& body);

// In such a body: covers each file of `paths` with an empty one for this process and the
// programs it starts (a mount namespace of its own, /dev/null bound over each file). False
// when no mount namespace can be made or a file cannot be covered.
bool HideFiles(const std::vector<std::string>& paths);

}  // namespace support

// In a TEST body: runs `body` in a namespace, skipping the test when none can be made.
#define VOPSEL_RUN_IN_NETNS(addresses, body)                                               \
    do {                                                                                   \
        const auto vopsel_netns_outcome = ::support::RunInNetNamespace(addresses, body);   \
        if (vopsel_netns_outcome == ::support::NetnsOutcome::kUnavailable) {               \
            GTEST_SKIP() << "no network namespace available";                              \
        }                                                                                  \
        EXPECT_EQ(vopsel_netns_outcome, ::support::NetnsOutcome::kPassed)                  \
            << "the test body failed inside its network namespace (see its output above)"; \
    } while (false)
