#include "util/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/context_wait.hpp"

namespace util {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelWakesWaitersAndRunsCallbacksOnce) {
    Context context;
    int calls = 0;
    auto subscription = context.OnCancel([&] { ++calls; });
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        context.Cancel();
        context.Cancel();
    });
    EXPECT_TRUE(support::WaitFor(context, std::chrono::seconds(10)));
    canceller.join();
    EXPECT_EQ(calls, 1);
    // A late subscriber runs at once.
    auto late = context.OnCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(Context, DroppedSubscriptionIsNotCalled) {
    Context context;
    bool called = false;
    {
        auto subscription = context.OnCancel([&] { called = true; });
    }
    context.Cancel();
    EXPECT_FALSE(called);
    EXPECT_FALSE(support::WaitFor(Context(), std::chrono::milliseconds(1)));
}

TEST(ContextSubscription, MoveAssignmentReleasesTheOldCallbackAndKeepsTheNewOne) {
    Context first, second;
    int ran_first = 0, ran_second = 0;
    Context::Subscription kept;
    for (int i = 0; i < 100; ++i) {
        Context::Subscription replaced = first.OnCancel([&] { ++ran_first; });
        replaced = second.OnCancel([&] { ++ran_second; });
        kept = std::move(replaced);
        Context::Subscription& self = kept;
        kept = std::move(self);
    }
    first.Cancel();
    second.Cancel();
    EXPECT_EQ(ran_first, 0);
    EXPECT_EQ(ran_second, 1);  // only the last one still registered

    Context::Subscription empty;
    kept = std::move(empty);
    Context third;
    bool ran_third = false;
    kept = third.OnCancel([&] { ran_third = true; });
    third.Cancel();
    EXPECT_TRUE(ran_third);
}

// The callback being released owns the subscription that replaces it: that one must be taken
// over before the callback (and with it the source) is destroyed.
TEST(ContextSubscription, MoveAssignmentFromASubscriptionOwnedByTheReleasedCallback) {
    Context first, second;
    bool ran_second = false;
    auto owned =
        std::make_shared<Context::Subscription>(second.OnCancel([&] { ran_second = true; }));
    Context::Subscription* source = owned.get();
    Context::Subscription subscription = first.OnCancel([owned] {});
    owned.reset();
    subscription = std::move(*source);
    second.Cancel();
    EXPECT_TRUE(ran_second);
}

// The signal thread starts from this hook: it must run before the first watcher gets its
// answer, once, and never for a command that does not watch.
TEST(ContextFirstWatch, RunsOnceBeforeTheFirstWatcherGetsItsAnswer) {
    const std::vector<std::function<bool(const Context&)>> watchers = {
        [](const Context& c) { return c.Cancelled(); },
        [](const Context& c) { return support::WaitFor(c, 0ms); },
        [](const Context& c) {
            bool ran = false;
            Context::Subscription subscription = c.OnCancel([&] { ran = true; });
            return ran;
        },
    };
    for (std::size_t i = 0; i < watchers.size(); ++i) {
        Context context;
        int hooks = 0;
        context.SetSource({.start = [&] {
            ++hooks;
            context.Cancel();
        }});
        const Context copy = context;
        EXPECT_EQ(hooks, 0) << i;
        EXPECT_TRUE(watchers[i](copy)) << i;  // the hook's cancel is already seen
        EXPECT_TRUE(watchers[i](context)) << i;
        EXPECT_EQ(hooks, 1) << i;
    }

    Context cancelled_only;
    bool hooked = false;
    cancelled_only.SetSource({.start = [&] { hooked = true; }});
    cancelled_only.Cancel();
    EXPECT_FALSE(hooked);

    Context watched;
    EXPECT_FALSE(watched.Cancelled());
    watched.SetSource({.start = [&] { hooked = true; }});  // already watched: runs at once
    EXPECT_TRUE(hooked);
}

}  // namespace
}  // namespace util
