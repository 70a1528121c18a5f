// Process-wide signal capture. main() blocks SIGINT and SIGTERM before any other thread
// exists (threads inherit the mask) and one thread takes them with sigwait: the first one
// cancels the command's context, and subscribers of one signal (the browser sign-in listens
// for SIGINT alone) are told about each arrival.
#pragma once

#include <functional>
#include <memory>

#include "util/context.hpp"

namespace util {

class SignalCapture {
public:
    // Blocks SIGINT and SIGTERM in the calling thread and starts the waiting thread.
    // Call once, first thing in main.
    explicit SignalCapture(Context context);
    // Stops the waiting thread.
    ~SignalCapture();
    SignalCapture(const SignalCapture&) = delete;
    SignalCapture& operator=(const SignalCapture&) = delete;

    // Runs `callback` on the signal thread for each arrival of `signo` while the returned
    // handle lives. Only SIGINT and SIGTERM are captured.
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
    [[nodiscard]] static Subscription subscribe(int signo, std::function<void()> callback);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace util
