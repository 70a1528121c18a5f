#include "util/context.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace util {

struct Context::Subscription::State {
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // Run at every Cancel(), kept until their subscription goes.
    std::map<std::uint64_t, std::function<void()>> later_callbacks;
    std::atomic<bool> watched{false};
    std::function<void()> start;
    // Set once, before any other thread can use the context.
    std::function<int()> poll_fd;
    std::function<void()> take;
};

Context::Context() : state_(std::make_shared<Subscription::State>()) {}

void Context::Cancel() const {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::vector<std::function<void()>> later;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, callback] : state_->later_callbacks) later.push_back(callback);
        if (!state_->cancelled) {
            state_->cancelled = true;
            callbacks.swap(state_->callbacks);
        }
    }
    for (auto& [id, callback] : callbacks) callback();
    for (auto& callback : later) callback();
}

void Context::SetSource(Source source) const {
    state_->poll_fd = std::move(source.poll_fd);
    state_->take = std::move(source.take);
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->watched.load()) {
            state_->start = std::move(source.start);
            return;
        }
    }
    if (source.start) source.start();
}

void Context::Watch() const {
    if (state_->watched.load(std::memory_order_acquire)) return;
    std::function<void()> start;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->watched.exchange(true)) return;
        start = std::move(state_->start);
    }
    // Outside the lock: starting may cancel this context.
    if (start) start();
}

int Context::SourceFd() const {
    return state_->poll_fd ? state_->poll_fd() : -1;
}

bool Context::Cancelled() const {
    // A source that can be polled is asked directly; one that cannot is taken from by its
    // thread, which the first question starts.
    if (SourceFd() >= 0) {
        if (state_->take) state_->take();
    } else {
        Watch();
    }
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

Context::Subscription Context::OnCancel(std::function<void()> callback) const {
    Watch();
    return Register(std::move(callback));
}

Context::Subscription Context::OnCancelPolled(std::function<void()> callback, int& poll_fd) const {
    poll_fd = SourceFd();
    if (poll_fd < 0) Watch();
    return Register(std::move(callback));
}

Context::Subscription Context::OnLaterCancelPolled(std::function<void()> callback,
                                                   int& poll_fd) const {
    poll_fd = SourceFd();
    // Taking what waited cancels now, before the callback is there to hear it.
    if (poll_fd >= 0) {
        if (state_->take) state_->take();
    } else {
        Watch();
    }
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->next_id++;
    state_->later_callbacks.emplace(id, std::move(callback));
    return Subscription(state_, id);
}

Context::Subscription Context::Register(std::function<void()> callback) const {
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
    decltype(state_->callbacks)::node_type later;
    {
        std::lock_guard lock(state_->mutex);
        callback = state_->callbacks.extract(id_);
        later = state_->later_callbacks.extract(id_);
    }
}

}  // namespace util
