/*
 * Checks Error messages, kinds and the Result and Status holders. Wrap puts each step before the
 * message with ": ", a kind set where the error is made survives wraps, and Result holds either a
 * value or an error.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include "util/context.hpp"

namespace util {
namespace {

TEST(Error, WrapPrefixesTheStep) {
    const Error cause("permission denied");
    EXPECT_EQ(cause.Wrap("failed to load config").Wrap("pair").Message(),
              "pair: failed to load config: permission denied");
}

TEST(Error, KindIsSetWhereMadeAndKeptThroughWraps) {
    EXPECT_EQ(Error("x").Kind(), ErrorKind::kOther);
    EXPECT_EQ(Errorf("exit status {}", 1).Kind(), ErrorKind::kOther);
    // Wrap adds the prefix to the message but keeps the deadline kind.
    const Error deadline = DeadlineExceededError().Wrap("shutdown");
    EXPECT_EQ(deadline.Message(), "shutdown: context deadline exceeded");
    EXPECT_TRUE(deadline.Is(ErrorKind::kDeadlineExceeded));
    const Error canceled = CanceledError();
    EXPECT_EQ(canceled.Message(), "context canceled");
    EXPECT_TRUE(canceled.Wrap("read /dev/stdin").Is(ErrorKind::kCanceled));
    // The same text of another kind is another error.
    EXPECT_NE(Error("context canceled"), canceled);
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 7;
    Result<int> bad = Error("nope");
    ASSERT_TRUE(good.Ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.Ok());
    EXPECT_EQ(bad.error().Message(), "nope");
    // value_or gives the fallback because bad holds an error.
    EXPECT_EQ(bad.value_or(3), 3);
    // A default Status counts as success.
    Status done;
    EXPECT_TRUE(done.Ok());
    Status failed = Errorf("exit status {}", 1);
    EXPECT_EQ(failed.error().Message(), "exit status 1");
}

}  // namespace
}  // namespace util
