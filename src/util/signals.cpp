#include "util/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/signalfd.h>
#endif

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/threads.hpp"

namespace util {
namespace {

struct Subscriber {
    int signo;
    std::function<void()> callback;
};

std::mutex subscribers_mutex;
std::map<int, Subscriber> subscribers;
int next_subscriber_id = 1;

sigset_t CapturedSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A closed terminal ends the command as a termination does, and is taken like one: left
    // to its default, it would kill the tool and leave its child running.
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

struct SignalCapture::Impl {
    Context context;
    sigset_t set = CapturedSet();
    bool started = false;  // guarded by live_mutex
    std::atomic<bool> stopping{false};
    ThreadGroup waiter;
    // The waiting thread as it names itself once it runs; the signal that stops it is sent there.
    std::shared_future<pthread_t> waiter_thread;
    // Readable while a captured signal is pending; made on first use, guarded by live_mutex.
    int signal_fd = -1;
    bool signal_fd_tried = false;

    // The capture that watching its context or subscribing starts.
    inline static std::mutex live_mutex;
    inline static Impl* live = nullptr;

    // One arrival, on whichever thread took it.
    void Deliver(int signo) {
        if (signo == SIGHUP) signo = SIGTERM;
        context.Cancel();
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(subscribers_mutex);
            for (auto& [id, subscriber] : subscribers) {
                if (subscriber.signo == signo) callbacks.push_back(subscriber.callback);
            }
        }
        for (auto& callback : callbacks) callback();
    }

    void Wait() {
        for (;;) {
            int signo = 0;
            if (sigwait(&set, &signo) != 0) continue;
            if (stopping.load()) return;
            Deliver(signo);
        }
    }

#if defined(__linux__)
    // A signalfd, so that a wait that polls sees a signal without the thread.
    static int PollFd() {
        std::lock_guard lock(live_mutex);
        if (live == nullptr) return -1;
        if (!live->signal_fd_tried) {
            live->signal_fd_tried = true;
            live->signal_fd = signalfd(-1, &live->set, SFD_NONBLOCK | SFD_CLOEXEC);
        }
        return live->signal_fd;
    }

    // Takes, without waiting, what arrived.
    static void Take() {
        Impl* impl = nullptr;
        int fd = -1;
        {
            std::lock_guard lock(live_mutex);
            if (live == nullptr) return;
            impl = live;
            fd = live->signal_fd;
        }
        // Outside the lock: delivering runs the context's callbacks.
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            impl->Deliver(static_cast<int>(info.ssi_signo));
        }
    }
#else
    // No descriptor to poll here: every wait has the thread take signals.
    static int PollFd() {
        return -1;
    }
    static void Take() {}
#endif
};

SignalCapture::SignalCapture(Context context) : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    // A parent that ignores SIGCHLD passes that on through exec, and then the kernel reaps our
    // children itself: every wait for one would fail with ECHILD.
    ::signal(SIGCHLD, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);
    {
        std::lock_guard lock(Impl::live_mutex);
        Impl::live = impl_.get();
    }
    impl_->context.SetSource({.poll_fd = [] { return Impl::PollFd(); },
                              .take = [] { Impl::Take(); },
                              .start = [] { SignalCapture::Start(); }});
}

void SignalCapture::Start() {
    Impl* impl = nullptr;
    bool arrived = false;
    {
        std::lock_guard lock(Impl::live_mutex);
        impl = Impl::live;
        if (impl == nullptr || impl->started) return;
        impl->started = true;
        // What arrived while nobody watched is taken here, so that the caller that starts
        // the thread already sees the context cancelled.
        const timespec now{};
        while (sigtimedwait(&impl->set, nullptr, &now) > 0) arrived = true;
        auto self = std::make_shared<std::promise<pthread_t>>();
        impl->waiter_thread = self->get_future().share();
        const Status started = impl->waiter.Start([impl, self] {
            self->set_value(pthread_self());
            impl->Wait();
        });
        // Without a thread, signals reach the waits that poll; a later wait tries again.
        if (!started) impl->started = false;
    }
    // Outside the lock: cancelling runs the context's callbacks.
    if (arrived) impl->context.Cancel();
}

SignalCapture::~SignalCapture() {
    {
        std::lock_guard lock(Impl::live_mutex);
        if (Impl::live == impl_.get()) Impl::live = nullptr;
    }
    if (impl_->signal_fd >= 0) ::close(impl_->signal_fd);
    // No start can come now, so `started` holds still.
    if (!impl_->started) return;
    impl_->stopping.store(true);
    // A thread-directed signal wakes only the waiter; it sees `stopping` and returns. The
    // waiter takes SIGTERM as an event, so nothing is terminated.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
    pthread_kill(impl_->waiter_thread.get(), SIGTERM);
    impl_->waiter.Join();
    // The mask stays: a signal that arrives now is ignored as the process ends, instead
    // of killing it after the command has already finished.
}

SignalCapture::Subscription SignalCapture::Subscribe(int signo, std::function<void()> callback) {
    Start();
    std::lock_guard lock(subscribers_mutex);
    const int id = next_subscriber_id++;
    subscribers.emplace(id, Subscriber{signo, std::move(callback)});
    return Subscription(id);
}

SignalCapture::Subscription& SignalCapture::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Our subscription moves aside and is dropped only after `other` has been taken over:
        // dropping it destroys its callback, which may own `other`.
        Subscription old(std::move(*this));
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

SignalCapture::Subscription::~Subscription() {
    if (id_ == 0) return;
    // The callback is destroyed outside the lock: what it owns may unsubscribe in turn.
    decltype(subscribers)::node_type subscriber;
    {
        std::lock_guard lock(subscribers_mutex);
        subscriber = subscribers.extract(id_);
    }
}

}  // namespace util
