#include "util/context.hpp"

#include <atomic>
#include <utility>
#include <vector>

namespace util {

struct Context::Subscription::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::atomic<bool> watched{false};
    std::function<void()> on_first_watch;
};

Context::Context() : state_(std::make_shared<Subscription::State>()) {}

void Context::Cancel() const {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    state_->changed.notify_all();
    for (auto& [id, callback] : callbacks) callback();
}

void Context::OnFirstWatch(std::function<void()> hook) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->watched.load()) {
            state_->on_first_watch = std::move(hook);
            return;
        }
    }
    hook();
}

void Context::Watch() const {
    if (state_->watched.load(std::memory_order_acquire)) return;
    std::function<void()> hook;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->watched.exchange(true)) return;
        hook = std::move(state_->on_first_watch);
    }
    // Outside the lock: the hook may cancel this context.
    if (hook) hook();
}

bool Context::Cancelled() const {
    Watch();
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

bool Context::WaitFor(std::chrono::milliseconds timeout) const {
    Watch();
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->cancelled; });
}

Context::Subscription Context::OnCancel(std::function<void()> callback) const {
    Watch();
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->cancelled) {
            const std::uint64_t id = state_->next_id++;
            state_->callbacks.emplace(id, std::move(callback));
            return Subscription(state_, id);
        }
    }
    callback();
    return Subscription();
}

Context::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Our registration moves aside and is released only after `other` has been taken
        // over: releasing it destroys its callback, which may own `other`.
        Subscription old(std::move(*this));
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Context::Subscription::~Subscription() {
    if (!state_) return;
    // The callback is destroyed outside the lock: what it owns may unsubscribe in turn.
    decltype(state_->callbacks)::node_type callback;
    {
        std::lock_guard lock(state_->mutex);
        callback = state_->callbacks.extract(id_);
    }
}

}  // namespace util
