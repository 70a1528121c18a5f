// Waiting on a context from a test, over its public callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "util/context.hpp"

namespace support {

// Waits up to `timeout`; true when `context` was cancelled by then.
inline bool WaitFor(const util::Context& context, std::chrono::milliseconds timeout) {
    struct Flag {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
    };
    // Shared with the callback, which may run on the cancelling thread after this returns.
    auto flag = std::make_shared<Flag>();
    const auto subscription = context.OnCancel([flag] {
        {
            std::lock_guard lock(flag->mutex);
            flag->cancelled = true;
        }
        flag->changed.notify_all();
    });
    std::unique_lock lock(flag->mutex);
    return flag->changed.wait_for(lock, timeout, [&] { return flag->cancelled; });
}

}  // namespace support
