#include "util/error.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "util/context.hpp"

namespace util {
namespace {

TEST(Error, WrapPrefixesTheStep) {
    const Error cause("permission denied");
    EXPECT_EQ(cause.wrap("failed to load config").wrap("pair").message(),
              "pair: failed to load config: permission denied");
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 7;
    Result<int> bad = Error("nope");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "nope");
    EXPECT_EQ(bad.value_or(3), 3);
    Status done;
    EXPECT_TRUE(done.ok());
    Status failed = errorf("exit status {}", 1);
    EXPECT_EQ(failed.error().message(), "exit status 1");
}

TEST(Context, CancelWakesWaitersAndRunsCallbacksOnce) {
    Context context;
    int calls = 0;
    auto subscription = context.on_cancel([&] { ++calls; });
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        context.cancel();
        context.cancel();
    });
    EXPECT_TRUE(context.wait_for(std::chrono::seconds(10)));
    canceller.join();
    EXPECT_EQ(calls, 1);
    // A late subscriber runs at once.
    auto late = context.on_cancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(Context, DroppedSubscriptionIsNotCalled) {
    Context context;
    bool called = false;
    { auto subscription = context.on_cancel([&] { called = true; }); }
    context.cancel();
    EXPECT_FALSE(called);
    EXPECT_FALSE(Context().wait_for(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace util
