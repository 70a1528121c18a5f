// A cancellation context, reduced to what the commands need: a flag that any thread may set
// once, waits that end early when it is set, and callbacks for code that must abort blocking
// I/O (an HTTP request under way).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace util {

// The errors of work that a cancellation or a passed deadline ended, spelt once for every
// package.
inline constexpr std::string_view kContextCanceled = "context canceled";
inline constexpr std::string_view kContextDeadlineExceeded = "context deadline exceeded";

class Context {
  public:
    // A context that is never cancelled unless cancel() is called on it.
    Context();

    // Sets the flag, wakes every waiter and runs every registered callback (once).
    void Cancel() const;
    bool Cancelled() const;

    // Waits up to `timeout`; true when the context was cancelled by then.
    bool WaitFor(std::chrono::milliseconds timeout) const;

    // Runs `callback` once when the context is cancelled (at once, on this thread, when it
    // already is). The returned Subscription unregisters it when destroyed; a callback may
    // run on any thread, so it must only do thread-safe work such as closing a socket.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

      private:
        friend class Context;
        struct State;
        Subscription(std::shared_ptr<State> state, std::uint64_t id)
            : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription OnCancel(std::function<void()> callback) const;

    // Runs `hook` once, on the thread of whoever first waits on this context, asks whether it
    // is cancelled or registers a callback (at once when that has already happened), before
    // that call goes on. What cancels the context (the signal thread) then need only be started
    // by a command that watches it; a command that never does pays nothing for it.
    void OnFirstWatch(std::function<void()> hook) const;

  private:
    // Runs the first-watch hook when nobody has watched yet.
    void Watch() const;

    std::shared_ptr<Subscription::State> state_;
};

}  // namespace util
