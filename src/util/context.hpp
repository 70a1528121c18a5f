// A cancellation context, reduced to what the commands need: a flag that any thread may set
// once, and callbacks for code that must abort blocking I/O (an HTTP request under way) or
// end a wait early.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace util {

// The errors of work that a cancellation or a passed deadline ended, spelt once for every
// package.
inline constexpr std::string_view kContextCanceled = "context canceled";
inline constexpr std::string_view kContextDeadlineExceeded = "context deadline exceeded";

// Those errors as values, of their own kinds, so that callers tell them apart by kind.
inline Error CanceledError() {
    return Error(std::string(kContextCanceled), ErrorKind::kCanceled);
}
inline Error DeadlineExceededError() {
    return Error(std::string(kContextDeadlineExceeded), ErrorKind::kDeadlineExceeded);
}

class Context {
  public:
    // A context that is never cancelled unless Cancel() is called on it.
    Context();

    // Sets the flag and, the first time, runs every callback registered by then (a waiter's
    // callback is what wakes it); the callbacks of OnLaterCancelPolled run at every call.
    void Cancel() const;
    bool Cancelled() const;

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

    // For a wait that polls descriptors: like OnCancel, and `poll_fd` is set to a descriptor
    // (or -1) that the wait adds to its poll set. When that turns readable, the wait asks
    // Cancelled(), which takes what arrived, cancels and runs the callbacks. Such a wait needs
    // nothing else to be told of a signal: a short run that never waits any other way starts
    // no signal thread (a second thread makes every later mapping change and spawn dearer).
    [[nodiscard]] Subscription OnCancelPolled(std::function<void()> callback, int& poll_fd) const;

    // For a wait that gives way to a signal that comes while it waits, but not to one that
    // came before (a command that lets a signal pass must not fail its later waits for it):
    // runs `callback` at each Cancel() from now on, whether or not the context is already
    // cancelled. What the source holds from before this call is taken first and does not
    // count. `poll_fd` as for OnCancelPolled.
    [[nodiscard]] Subscription OnLaterCancelPolled(std::function<void()> callback,
                                                   int& poll_fd) const;

    // What turns something from outside the process (a signal) into this context's
    // cancellation. Any member may be empty.
    struct Source {
        // A descriptor that turns readable when something waits to be taken; -1 when there
        // is none on this system.
        std::function<int()> poll_fd;
        // Takes what waits, cancelling the context; never blocks.
        std::function<void()> take;
        // Starts what takes it without being asked (the signal thread). It runs once, on the
        // thread of whoever first waits without polling or registers a plain callback, before
        // that call goes on; at once when that has already happened. A command that never
        // does pays nothing for it.
        std::function<void()> start;
    };
    // Call before the context is shared with another thread.
    void SetSource(Source source) const;

  private:
    // Runs the source's start when nobody has watched yet.
    void Watch() const;
    // The source's descriptor, or -1.
    int SourceFd() const;
    Subscription Register(std::function<void()> callback) const;

    std::shared_ptr<Subscription::State> state_;
};

}  // namespace util
