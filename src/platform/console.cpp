#include "platform/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"
#include "platform/wake.hpp"

namespace platform {

namespace {

// Standard input read one byte at a time, so that nothing after the answer's line is taken
// from a pipe that other readers share.
class StdinConsole : public Console {
  public:
    util::Result<std::optional<std::string>> ReadLine(const util::Context& context) override {
        // A cancellation wakes the wait through a pipe of its own, which the callback holds:
        // it may run on another thread after this call has returned.
        const std::shared_ptr<WakePipe> wake = WakePipe::Make();
        if (!wake) return PathError("pipe", "", errno);
        int signal_fd = -1;
        const auto subscription = WakePipe::OnCancel(context, wake, signal_fd);

        std::string line;
        bool read_any = false;
        for (;;) {
            pollfd fds[3] = {
                {STDIN_FILENO, POLLIN, 0}, {wake->ReadFd(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return PathError("poll", "/dev/stdin", errno);
            }
            if (fds[2].revents != 0 && !context.Cancelled()) continue;
            if (fds[1].revents != 0 || fds[2].revents != 0)
                return util::CanceledError().Wrap("read /dev/stdin");
            char byte = 0;
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return PathError("read", "/dev/stdin", errno);
            }
            if (n == 0) {
                if (!read_any) return std::optional<std::string>();
                return std::optional<std::string>(std::move(line));
            }
            read_any = true;
            if (byte == '\n') return std::optional<std::string>(std::move(line));
            line += byte;
        }
    }

    bool IsTerminal() override { return ::isatty(STDIN_FILENO) == 1; }
};

}  // namespace

Console& StdConsole() {
    static StdinConsole console;
    return console;
}

}  // namespace platform
