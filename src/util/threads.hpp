// Threads that are always joined: a group starts them and joins each one, those that have
// ended when the next one starts, and all that are left by Join or its destructor. No thread
// of the tool is detached, so none can run on while the program's static state is torn down.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "util/error.hpp"

namespace util {

class ThreadGroup {
  public:
    ThreadGroup() = default;
    ~ThreadGroup();  // Join()
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs `work` on a new thread; fails with the system's reason ("Resource temporarily
    // unavailable") when none can be made, and `work` is then dropped unrun. `work` must not
    // throw; it is destroyed on its thread before the thread counts as ended.
    Status Start(std::function<void()> work);
    // Waits for every thread started so far. Not from one of the group's threads.
    void Join();

  private:
    struct Entry {
        std::thread thread;
        bool ended = false;  // set by the thread itself, under the mutex, as its last step
    };
    std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace util
