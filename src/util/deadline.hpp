// When a wait must end, in the forms the waits take: the time left or poll's time-out. The
// time left is rounded up to whole milliseconds, so that a loop never spins on a deadline less
// than a millisecond off.
#pragma once

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

namespace util {

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    // None: it never passes.
    Deadline() = default;
    explicit Deadline(Clock::time_point at) : at_(at) {}

    // `timeout` from now; zero or less means none, as the runner's and the client's time-outs
    // do.
    static Deadline FromTimeout(std::chrono::milliseconds timeout,
                                Clock::time_point now = Clock::now()) {
        return timeout.count() > 0 ? Deadline(now + timeout) : Deadline();
    }

    bool IsSet() const { return at_.has_value(); }

    bool Passed(Clock::time_point now = Clock::now()) const { return at_ && now >= *at_; }

    // Zero once passed; the largest duration when there is none.
    std::chrono::milliseconds Left(Clock::time_point now = Clock::now()) const {
        if (!at_) return std::chrono::milliseconds::max();
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(*at_ - now),
                        std::chrono::milliseconds::zero());
    }

    // Milliseconds for poll(2): -1 when there is none.
    int PollTimeout(Clock::time_point now = Clock::now()) const {
        if (!at_) return -1;
        return static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            Left(now).count(), std::numeric_limits<int>::max()));
    }

  private:
    std::optional<Clock::time_point> at_;
};

}  // namespace util
