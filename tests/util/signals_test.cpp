#include "util/signals.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/context_wait.hpp"
#include "util/context.hpp"

namespace util {
namespace {

using namespace std::chrono_literals;

TEST(SignalCapture, ASignalBeforeAnyWatchCancelsTheContextForTheFirstWatcher) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        Context context;
        SignalCapture capture(context);
        // Blocked from the capture on: it waits, and the process lives on.
        ASSERT_EQ(kill(getpid(), signo), 0);
        EXPECT_TRUE(context.Cancelled()) << signo;
    }
}

// A closed terminal reaches those who listen for a termination.
TEST(SignalCapture, AHangupIsTakenAsATermination) {
    Context context;
    SignalCapture capture(context);
    std::promise<void> terminated;
    const SignalCapture::Subscription subscription =
        SignalCapture::Subscribe(SIGTERM, [&] { terminated.set_value(); });
    const SignalCapture::Subscription interrupt =
        SignalCapture::Subscribe(SIGINT, [] { ADD_FAILURE() << "taken as an interrupt"; });
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_EQ(terminated.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    EXPECT_TRUE(context.Cancelled());
}

int ThreadCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A wait that polls the context's descriptor learns of a signal without the signal thread; a
// context whose source has no descriptor falls back to starting what takes it.
TEST(SignalCapture, APolledWaitTakesTheSignalWithoutAThread) {
#if defined(__linux__)
    Context context;
    SignalCapture capture(context);
    const int threads = ThreadCount();
    int poll_fd = -1;
    std::atomic<int> ran{0};
    const Context::Subscription subscription = context.OnCancelPolled([&] { ++ran; }, poll_fd);
    ASSERT_GE(poll_fd, 0);
    EXPECT_FALSE(context.Cancelled());
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    pollfd waiting{poll_fd, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);
    EXPECT_TRUE(context.Cancelled());
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(poll(&waiting, 1, 0), 0);  // taken
#endif
    Context plain;
    bool started = false;
    plain.SetSource({.start = [&] { started = true; }});
    int none = 0;
    const Context::Subscription fallback = plain.OnCancelPolled([] {}, none);
    EXPECT_EQ(none, -1);
    EXPECT_TRUE(started);
}

// A wait that gives way only to signals that come while it waits: one that came before is
// taken (the context is cancelled) but not told; each later one is, until the subscription
// goes.
TEST(SignalCapture, ALaterCancelWaitHearsOnlyWhatComesAfterIt) {
#if defined(__linux__)
    Context context;
    SignalCapture capture(context);
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    int poll_fd = -1;
    std::atomic<int> ran{0};
    {
        const Context::Subscription subscription =
            context.OnLaterCancelPolled([&] { ++ran; }, poll_fd);
        ASSERT_GE(poll_fd, 0);
        pollfd waiting{poll_fd, POLLIN, 0};
        EXPECT_EQ(poll(&waiting, 1, 0), 0);  // the earlier one is taken
        EXPECT_TRUE(context.Cancelled());
        EXPECT_EQ(ran.load(), 0);
        for (const int signo : {SIGTERM, SIGINT}) {
            ASSERT_EQ(kill(getpid(), signo), 0);
            ASSERT_EQ(poll(&waiting, 1, 10000), 1);
            EXPECT_TRUE(context.Cancelled());
        }
        EXPECT_EQ(ran.load(), 2);
    }
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    pollfd waiting{poll_fd, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);
    EXPECT_TRUE(context.Cancelled());
    EXPECT_EQ(ran.load(), 2);
#endif
    Context plain;
    plain.Cancel();
    int none = 0;
    int told = 0;
    const Context::Subscription later = plain.OnLaterCancelPolled([&] { ++told; }, none);
    EXPECT_EQ(none, -1);
    EXPECT_EQ(told, 0);
    plain.Cancel();
    plain.Cancel();
    EXPECT_EQ(told, 2);
}

TEST(SignalSubscription, MoveAssignmentKeepsOnlyTheNewCallback) {
    Context context;
    SignalCapture capture(context);
    std::atomic<int> ran_old{0};
    std::promise<void> ran_new;
    SignalCapture::Subscription subscription = SignalCapture::Subscribe(SIGINT, [&] { ++ran_old; });
    subscription = SignalCapture::Subscribe(SIGINT, [&] { ran_new.set_value(); });
    SignalCapture::Subscription& self = subscription;
    subscription = std::move(self);
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    // The subscribers of one arrival run in the order they subscribed: when the new one has
    // run, the old one would have run before it.
    ASSERT_EQ(ran_new.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran_old.load(), 0);
    EXPECT_TRUE(context.Cancelled());
}

TEST(SignalSubscription, MoveAssignmentFromASubscriptionOwnedByTheReleasedCallback) {
    // On a thread of its own, so that a deadlock fails the test instead of hanging it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done] {
        // The subscriptions are gone before the test may end: the process's list of them is
        // destroyed at exit, and a detached thread must not touch it then.
        {
            auto owned = std::make_shared<SignalCapture::Subscription>(
                SignalCapture::Subscribe(SIGINT, [] {}));
            SignalCapture::Subscription* source = owned.get();
            SignalCapture::Subscription subscription = SignalCapture::Subscribe(SIGINT, [owned] {});
            owned.reset();
            subscription = std::move(*source);
            SignalCapture::Subscription moved_out = std::move(subscription);
        }
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace util
