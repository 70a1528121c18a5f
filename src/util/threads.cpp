#include "util/threads.hpp"

#include <exception>
#include <string>
#include <utility>

namespace util {

ThreadGroup::~ThreadGroup() {
    Join();
}

Status ThreadGroup::Start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](Entry& entry) {
        if (!entry.ended) return false;
        entry.thread.join();  // it has ended or is about to
        return true;
    });
    try {
        const auto slot = threads_.emplace(threads_.end());
        try {
            // The mutex is held until `slot` holds the thread, and the thread marks itself
            // under it; the node stays where it is until the thread is joined.
            slot->thread = std::thread([this, slot, work = std::move(work)]() mutable {
                work();
                work = nullptr;
                std::lock_guard done(mutex_);
                slot->ended = true;
            });
        } catch (...) {
            threads_.erase(slot);
            throw;
        }
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    return Ok();
}

void ThreadGroup::Join() {
    while (true) {
        std::list<Entry> running;
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty()) return;
            running.splice(running.end(), threads_);
        }
        // Threads that Start begins meanwhile go to threads_ and are joined in the next round.
        for (auto& entry : running) entry.thread.join();
    }
}

}  // namespace util
