// Waking a thread that waits in poll from anywhere: the process runner, the console, a read
// of standard input and the HTTP client wait for a child, for input or for sockets and must
// end that wait when the command's context is cancelled.
#pragma once

#include <memory>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace util {

// A pipe with close-on-exec set on both ends from the start (as far as the OS allows).
bool CloexecPipe(int fds[2]);

// A self-pipe: Wake() writes a byte, which makes ReadFd() readable for poll. Both ends are
// non-blocking, so a waker never blocks (a full pipe already holds a wake-up).
class WakePipe {
  public:
    // Made shared, because a cancel callback may still run after its subscription is gone:
    // it holds the pipe, so the descriptors it writes to stay ours until it is destroyed.
    static std::shared_ptr<WakePipe> Make();

    int ReadFd() const { return read_.get(); }
    void Wake() const;
    // Drops the wake-ups received so far.
    void Clear() const;

    // Wakes `pipe` when `context` is cancelled, for as long as the result lives. The caller
    // polls `poll_fd` as well when it is not -1, and asks the context whether it is cancelled
    // when that turns readable (see Context::OnCancelPolled).
    static Context::Subscription OnCancel(const Context& context, std::shared_ptr<WakePipe> pipe,
                                          int& poll_fd);

  private:
    WakePipe(int read_fd, int write_fd) : read_(read_fd), write_(write_fd) {}
    FileDescriptor read_;
    FileDescriptor write_;
};

// A wait for a descriptor to turn readable that the cancellation of a context (a signal, on
// this thread when the system can poll for it) ends: the console and other readers of
// standard input wait so for input.
class ReadableWait {
  public:
    // Fails when no wake-up pipe can be made.
    static Result<ReadableWait> Make(const Context& context);

    // Ok once `fd` can be read without blocking: data, its end, or an error that the read will
    // give. The error "context canceled" once the context is cancelled, before or during the
    // wait; "poll: <cause>" when the wait itself fails.
    Status Ready(int fd) const;

  private:
    ReadableWait(const Context& context, std::shared_ptr<WakePipe> wake);
    const Context* context_;
    std::shared_ptr<WakePipe> wake_;
    int signal_fd_ = -1;
    Context::Subscription subscription_;
};

}  // namespace util
