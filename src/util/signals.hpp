// Process-wide signal capture. main() blocks SIGINT, SIGTERM and SIGHUP (taken as SIGTERM)
// before any other thread exists (threads inherit the mask), so from then on none ends the
// process. Each one cancels the command's context (the first sets it; a later one still
// reaches a wait that gives way only to a signal that comes while it waits), and subscribers
// of one signal (a wait that gives way to SIGINT alone) are told about each arrival.
//
// A blocked signal waits until it is taken. On Linux a wait that polls (a child's output, the
// HTTP client) also polls a signalfd and takes it on the spot. Everything else (a plain
// callback, a timed wait, a subscription, any wait on other systems) has a thread take them
// with sigwait, started the first time such a wait comes: most runs (a short command that
// only polls) never start it, and a signal that arrives before then waits, blocked, and
// cancels the context as the thread starts.
#pragma once

#include <functional>
#include <memory>

#include "util/context.hpp"

namespace util {

class SignalCapture {
  public:
    // Sets SIGCHLD to its default, so that children can be waited for whatever our parent
    // left it at, and blocks SIGINT, SIGTERM and SIGHUP in the calling thread; the waiting
    // thread starts when the context is first watched other than by polling, or a subscription
    // is made. Call once, first thing in main; one capture at a time.
    explicit SignalCapture(Context context);
    // Stops the waiting thread when it was started.
    ~SignalCapture();
    SignalCapture(const SignalCapture&) = delete;
    SignalCapture& operator=(const SignalCapture&) = delete;

    // Runs `callback` for each arrival of `signo` while the returned handle lives, on the
    // thread that takes it: the signal thread, or a wait that polls. SIGINT and SIGTERM can be
    // subscribed to; a SIGHUP reaches the subscribers of SIGTERM. Starts the waiting thread of
    // the live capture; an arrival from before that start cancels the context but is not
    // passed on to the subscriber.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

      private:
        friend class SignalCapture;
        explicit Subscription(int id) : id_(id) {}
        int id_ = 0;
    };
    [[nodiscard]] static Subscription Subscribe(int signo, std::function<void()> callback);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;

    // Starts the waiting thread of the live capture, if there is one and it has not started.
    static void Start();
};

}  // namespace util
