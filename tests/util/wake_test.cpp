#include "util/wake.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace util {
namespace {

// A pipe whose ends close with the test.
struct Pipe {
    Pipe() { EXPECT_TRUE(CloexecPipe(fds)); }
    ~Pipe() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void CloseWriter() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST(ReadableWait, ReadyOnDataAndOnTheEnd) {
    Pipe pipe;
    Context context;
    auto wait = ReadableWait::Make(context);
    ASSERT_TRUE(wait) << wait.error().Message();
    ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
    EXPECT_TRUE(wait->Ready(pipe.fds[0]));
    char byte = 0;
    ASSERT_EQ(::read(pipe.fds[0], &byte, 1), 1);
    pipe.CloseWriter();
    EXPECT_TRUE(wait->Ready(pipe.fds[0]));
}

// Cancelled before the wait, even with input waiting, or while it waits for input that never
// comes: either way the wait ends as cancelled.
TEST(ReadableWait, CancellationEndsTheWait) {
    Pipe waiting;
    ASSERT_EQ(::write(waiting.fds[1], "x", 1), 1);
    Context cancelled;
    cancelled.Cancel();
    auto early = ReadableWait::Make(cancelled);
    ASSERT_TRUE(early);
    const Status before = early->Ready(waiting.fds[0]);
    ASSERT_FALSE(before);
    EXPECT_TRUE(before.error().Is(ErrorKind::kCanceled));

    Pipe silent;  // its writer stays open and sends nothing
    Context context;
    auto wait = ReadableWait::Make(context);
    ASSERT_TRUE(wait);
    std::thread canceller([&context] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        context.Cancel();
    });
    const Status during = wait->Ready(silent.fds[0]);
    canceller.join();
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().Message(), "context canceled");
    EXPECT_TRUE(during.error().Is(ErrorKind::kCanceled));
}

}  // namespace
}  // namespace util
