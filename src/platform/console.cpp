/*
 * Implements the process-wide Console over file descriptor 0, as one static instance. Before each
 * one-byte read, ReadLine waits for readability through a ReadableWait tied to the context. A
 * cancelled context therefore ends the wait with an error instead of leaving the read blocked.
 */
#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.hpp"
#include "util/wake.hpp"

namespace platform {

namespace {

// Standard input read one byte at a time, so that nothing after the answer's line is taken
// from a pipe that other readers share.
class StdinConsole : public Console {
  public:
    util::Result<std::optional<std::string>> ReadLine(const util::Context& context) override {
        auto wait = util::ReadableWait::Make(context);
        if (!wait) return wait.error();
        std::string line;
        bool read_any = false;
        for (;;) {
            if (util::Status ready = wait->Ready(STDIN_FILENO); !ready) {
                return ready.error().Wrap("read /dev/stdin");
            }
            char byte = 0;
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n < 0) {
                // A signal or a non-blocking stdin that turned out to be empty goes back to the
                // wait, not to an error.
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
