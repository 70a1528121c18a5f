#include "platform/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace platform {
namespace {

// Standard input replaced by a pipe for the length of a test.
class PipedStdin {
  public:
    PipedStdin() {
        EXPECT_EQ(::pipe(fds_), 0);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(fds_[0], STDIN_FILENO);
        ::close(fds_[0]);
    }
    ~PipedStdin() {
        CloseWriter();
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    void Write(const std::string& text) {
        EXPECT_EQ(::write(fds_[1], text.data(), text.size()), ssize_t(text.size()));
    }
    void CloseWriter() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(StdConsole, ReadsLineByLineUntilTheEnd) {
    PipedStdin in;
    in.Write("yes\r\n\nlast");
    in.CloseWriter();
    util::Context context;
    Console& console = StdConsole();
    EXPECT_FALSE(console.IsTerminal());
    const std::optional<std::string> expected[] = {"yes\r", "", "last", std::nullopt};
    for (const auto& line : expected) {
        auto read = console.ReadLine(context);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, line);
    }
}

TEST(StdConsole, ACancelledContextEndsTheWait) {
    PipedStdin in;  // nothing is ever written
    util::Context context;
    context.Cancel();
    auto read = StdConsole().ReadLine(context);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Message(), "read /dev/stdin: context canceled");
}

// Standard input on the terminal side of a pseudo-terminal, as a user at a prompt has it.
class TerminalStdin {
  public:
    TerminalStdin() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(::grantpt(master_), 0);
        EXPECT_EQ(::unlockpt(master_), 0);
        const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(terminal, 0);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(terminal, STDIN_FILENO);
        ::close(terminal);
    }
    ~TerminalStdin() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
        ::close(master_);
    }
    // What the user types.
    void Type(const std::string& text) {
        EXPECT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
    }

  private:
    int master_ = -1;
    int saved_ = -1;
};

TEST(StdConsole, ReadsTypedLinesFromATerminal) {
    TerminalStdin terminal;
    Console& console = StdConsole();
    EXPECT_TRUE(console.IsTerminal());
    util::Context context;
    terminal.Type("y\nno thanks\n");
    for (const std::string expected : {"y", "no thanks"}) {
        auto read = console.ReadLine(context);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, expected);
    }
    terminal.Type("\x04");  // Ctrl-D at the start of a line: the end of input
    auto read = console.ReadLine(context);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::nullopt);

    // A wait at the prompt ends when another thread cancels.
    std::thread canceller([&] { context.Cancel(); });
    read = console.ReadLine(context);
    canceller.join();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Message(), "read /dev/stdin: context canceled");
}

}  // namespace
}  // namespace platform
