#include "platform/wake.hpp"

#include <poll.h>

#include <cerrno>
#include <utility>

#include "util/syserror.hpp"

namespace platform {

util::Result<ReadableWait> ReadableWait::Make(const util::Context& context) {
    std::shared_ptr<util::WakePipe> wake = util::WakePipe::Make();
    if (!wake) return util::Errorf("pipe: {}", util::ErrnoText(errno));
    return ReadableWait(context, std::move(wake));
}

ReadableWait::ReadableWait(const util::Context& context, std::shared_ptr<util::WakePipe> wake)
    : context_(&context), wake_(wake) {
    // The callback holds the pipe: it may run on another thread after this wait is gone.
    subscription_ = util::WakePipe::OnCancel(context, std::move(wake), signal_fd_);
}

util::Status ReadableWait::Ready(int fd) const {
    for (;;) {
        if (context_->Cancelled()) return util::CanceledError();
        pollfd fds[3] = {{fd, POLLIN, 0}, {wake_->ReadFd(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return util::Errorf("poll: {}", util::ErrnoText(errno));
        }
        // A signal or a wake-up is judged by the context at the top; input that came with it
        // waits, as the command is ending.
        if (fds[1].revents != 0 || fds[2].revents != 0) continue;
        return util::Ok();
    }
}

}  // namespace platform
