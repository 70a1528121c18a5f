#include "platform/console.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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
        closeWriter();
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    void write(const std::string& text) {
        EXPECT_EQ(::write(fds_[1], text.data(), text.size()), ssize_t(text.size()));
    }
    void closeWriter() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(StdConsole, ReadsLineByLineUntilTheEnd) {
    PipedStdin in;
    in.write("yes\r\n\nlast");
    in.closeWriter();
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
    context.cancel();
    auto read = StdConsole().ReadLine(context);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "read /dev/stdin: context canceled");
}

}  // namespace
}  // namespace platform
