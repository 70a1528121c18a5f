#include "util/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace util {
namespace {

TEST(ThreadGroup, JoinWaitsForEveryThreadAndWhatItHeld) {
    auto state = std::make_shared<int>(0);
    std::atomic<int> ran = 0;
    std::promise<void> release;
    auto released = release.get_future().share();
    {
        ThreadGroup group;
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(group.Start([&ran, released, state] {
                released.wait();
                ++ran;
            }));
        }
        release.set_value();
        group.Join();
        EXPECT_EQ(ran, 4);
        EXPECT_EQ(state.use_count(), 1);  // the work and its captures are gone with the threads

        // Threads that have ended are joined as new ones start; the rest by the destructor.
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(group.Start([&ran, state] { ++ran; }));
    }
    EXPECT_EQ(ran, 24);
    EXPECT_EQ(state.use_count(), 1);
}

TEST(ThreadGroup, AThreadMayStartAnotherWhileTheGroupJoins) {
    std::atomic<int> ran = 0;
    ThreadGroup group;
    EXPECT_TRUE(group.Start([&] {
        ++ran;
        EXPECT_TRUE(group.Start([&] { ++ran; }));
    }));
    group.Join();
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace util
