/*
 * Checks Deadline against fixed time points. A zero or negative timeout sets no deadline, the time
 * left is rounded up to whole milliseconds and reaches zero only once passed, and PollTimeout
 * gives -1 when unset and is capped at the largest int.
 */
#include "util/deadline.hpp"

#include <gtest/gtest.h>

namespace util {
namespace {

using namespace std::chrono_literals;

// A fixed start keeps the clock unread, so every expected value is exact.
const Deadline::Clock::time_point kStart{std::chrono::hours(1)};

TEST(Deadline, NoneNeverPasses) {
    for (const Deadline none :
         {Deadline(), Deadline::FromTimeout(0ms, kStart), Deadline::FromTimeout(-5ms, kStart)}) {
        EXPECT_FALSE(none.IsSet());
        EXPECT_FALSE(none.Passed(kStart + std::chrono::hours(1000)));
        EXPECT_EQ(none.Left(kStart), std::chrono::milliseconds::max());
        EXPECT_EQ(none.PollTimeout(kStart), -1);
    }
}

TEST(Deadline, LeftIsRoundedUpAndEndsAtZero) {
    const Deadline deadline = Deadline::FromTimeout(1500ms, kStart);
    ASSERT_TRUE(deadline.IsSet());
    const struct {
        Deadline::Clock::duration after_start;
        bool passed;
        std::chrono::milliseconds left;
    } cases[] = {
        {0ms, false, 1500ms},
        {1499ms + 100us, false, 1ms},  // never 0 before it has passed: no busy loop
        {1500ms - 1ns, false, 1ms},
        {1500ms, true, 0ms},
        {std::chrono::hours(2), true, 0ms},
    };
    // 1499ms plus 100us leaves 900us, which rounds up to 1ms rather than down to 0.
    for (const auto& c : cases) {
        const auto now = kStart + c.after_start;
        EXPECT_EQ(deadline.Passed(now), c.passed) << c.after_start.count();
        EXPECT_EQ(deadline.Left(now), c.left) << c.after_start.count();
        EXPECT_EQ(deadline.PollTimeout(now), c.left.count()) << c.after_start.count();
    }
    // A deadline built from a time point has nothing left at that instant.
    EXPECT_EQ(Deadline(kStart).Left(kStart), 0ms);
}

TEST(Deadline, PollTimeoutFitsAnInt) {
    // 8760 hours is 31,536,000,000 ms, above the int limit of 2,147,483,647, so it is clamped.
    const Deadline far = Deadline::FromTimeout(std::chrono::hours(24 * 365), kStart);
    EXPECT_EQ(far.PollTimeout(kStart), std::numeric_limits<int>::max());
    EXPECT_FALSE(far.Passed(kStart));
}

}  // namespace
}  // namespace util
