#include "util/wake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/syserror.hpp"

namespace util {

bool CloexecPipe(int fds[2]) {
#if defined(__APPLE__)
    // macOS has no pipe2; nothing else spawns between these calls on this thread, and other
    // threads' children get no descriptors beyond 0-2 anyway.
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#else
    return pipe2(fds, O_CLOEXEC) == 0;
#endif
}

std::shared_ptr<WakePipe> WakePipe::Make() {
    int fds[2];
    if (!CloexecPipe(fds)) return nullptr;
    for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::shared_ptr<WakePipe>(new WakePipe(fds[0], fds[1]));
}

void WakePipe::Wake() const {
    const char byte = 1;
    while (::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

void WakePipe::Clear() const {
    char buffer[64];
    while (::read(read_.get(), buffer, sizeof buffer) > 0) {
    }
}

Context::Subscription WakePipe::OnCancel(const Context& context, std::shared_ptr<WakePipe> pipe,
                                         int& poll_fd) {
    return context.OnCancelPolled([pipe = std::move(pipe)] { pipe->Wake(); }, poll_fd);
}

Result<ReadableWait> ReadableWait::Make(const Context& context) {
    std::shared_ptr<WakePipe> wake = WakePipe::Make();
    if (!wake) return SystemError("pipe", errno);
    return ReadableWait(context, std::move(wake));
}

ReadableWait::ReadableWait(const Context& context, std::shared_ptr<WakePipe> wake)
    : context_(&context), wake_(wake) {
    // The callback holds the pipe: it may run on another thread after this wait is gone.
    subscription_ = WakePipe::OnCancel(context, std::move(wake), signal_fd_);
}

Status ReadableWait::Ready(int fd) const {
    for (;;) {
        if (context_->Cancelled()) return CanceledError();
        pollfd fds[3] = {{fd, POLLIN, 0}, {wake_->ReadFd(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return SystemError("poll", errno);
        }
        // A signal or a wake-up is judged by the context at the top; input that came with it
        // waits, as the command is ending.
        if (fds[1].revents != 0 || fds[2].revents != 0) continue;
        return Ok();
    }
}

}  // namespace util
