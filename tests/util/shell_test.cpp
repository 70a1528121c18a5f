/*
 * Checks that ShellQuote output, followed by more words, reads back through FirstShellWord as the
 * same path.
 */
#include "util/shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace util {
namespace {

TEST(ShellQuote, RoundTrips) {
    for (std::string_view path : {"/usr/local/bin/vopsel", "/a b/vopsel", "/it's/vopsel", "/''/x",
                                  "/$(id)/`id`/;|&<>", "/tab\tnew\nline/v", "-x", "~/v"}) {
        std::string quoted = ShellQuote(path);
        EXPECT_EQ(FirstShellWord(quoted + " notify hook"), path) << quoted;
    }
    // A plain path stays bare. A single quote closes the quoting, is escaped, and reopens it.
    EXPECT_EQ(ShellQuote("/usr/local/bin/vopsel"), "/usr/local/bin/vopsel");
    EXPECT_EQ(ShellQuote("/it's"), R"('/it'\''s')");
    EXPECT_EQ(ShellQuote("~/v"), "'~/v'");
}

}  // namespace
}  // namespace util
