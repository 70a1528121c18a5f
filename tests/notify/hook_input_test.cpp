#include "notify/hook_input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/context_wait.hpp"

namespace notify {
namespace {

TEST(HookInput, DecodesTheFirstValueOnly) {
    struct Case {
        std::string text;
        std::string data;  // compact dump of the data
        bool warns;
    };
    const std::vector<Case> cases = {
        {"", "{}", false},           {" \n\t ", "{}", false},
        {"null", "{}", false},       {R"({"cwd":"/a"} {"more":1} junk)", R"({"cwd":"/a"})", false},
        {R"(["stop"])", "{}", true}, {"42", "{}", true},
        {R"("text")", "{}", true},   {R"({"cut": )", "{}", true},
        {"not json", "{}", true},    {"{\"m\":\"\xFF\"}", "{\"m\":\"\xEF\xBF\xBD\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HookInput input = DecodeHookInput(c.text);
        EXPECT_EQ(input ? input->dump() : "{}", c.data);
        EXPECT_EQ(!input, c.warns);
        if (!input) {
            EXPECT_FALSE(input.error().Message().empty());
        }
    }
}

// With the writer's end left open, only the end of the first value (by brackets and quotes,
// leading white space skipped) ends the read, and only that value reaches the decoder: a
// brace or an escaped quote inside a string does not end it early. A value not complete yet
// (a bare number may still go on) keeps the read waiting until the cancellation.
TEST(HookInput, ScannerFindsTheEndOfTheFirstValue) {
    struct Case {
        std::string text;
        std::string outcome;  // the data, compact, or the error
    };
    const std::string waits = "read /dev/stdin: context canceled";
    const std::vector<Case> cases = {
        {R"(  {"a":"}\"{","b":[1,{}]}  tail)", R"({"a":"}\"{","b":[1,{}]})"},
        {R"({"a":)", waits},
        {R"("str\"ing" x)", "cannot read string into an object of event data"},
        {"123 ", "cannot read number into an object of event data"},
        {"123", waits},
        {"]", waits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
        util::Context context;
        util::Context read_done;
        std::thread canceller([&] {
            if (!support::WaitFor(read_done, std::chrono::milliseconds(200))) context.Cancel();
        });
        const HookInput input = ReadHookInput(fds[0], context);
        read_done.Cancel();
        canceller.join();
        EXPECT_EQ(input ? input->dump() : input.error().Message(), c.outcome);
        close(fds[1]);
        close(fds[0]);
    }
}

TEST(HookInput, ReadingStopsAfterTheFirstValueWhileThePipeStaysOpen) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string first =
        R"({"cwd":"/Users/me/shop","message":")" + std::string(40000, 'x') + "\"}";
    std::thread writer([&] {
        // Written in pieces, and the pipe is left open: the reader must not wait for its end.
        for (std::size_t i = 0; i < first.size(); i += 7000) {
            ASSERT_GT(
                write(fds[1], first.data() + i, std::min<std::size_t>(7000, first.size() - i)), 0);
        }
        ASSERT_EQ(write(fds[1], "{\"next\":1}", 10), 10);
    });
    HookInput input = ReadHookInput(fds[0], util::Context());
    writer.join();
    close(fds[1]);
    close(fds[0]);
    ASSERT_TRUE(input);
    EXPECT_EQ((*input)["cwd"], "/Users/me/shop");
}

TEST(HookInput, InputBeyondTheLimitIsNotRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        const std::string chunk(4096, ' ');
        ASSERT_EQ(write(fds[1], "[", 1), 1);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(write(fds[1], chunk.data(), chunk.size()), 4096);
        close(fds[1]);
    });
    HookInput input = ReadHookInput(fds[0], util::Context(), 50000);
    writer.join();
    close(fds[0]);
    ASSERT_FALSE(input);  // no data: what came is not used
    EXPECT_EQ(input.error().Message(), "hook input exceeds 50000 bytes");
}

TEST(HookInput, AReadErrorIsAFailureOfTheInputNotItsEnd) {
    const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    HookInput input = ReadHookInput(directory, util::Context());
    close(directory);
    ASSERT_FALSE(input);  // no data: what came is not used
    EXPECT_EQ(input.error().Message(), "read /dev/stdin: is a directory");

    // A connection reset after a complete-looking start: what came is not used.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(write(fds[0], "{\"cwd\":\"/x\"", 12), 12);
    ASSERT_EQ(write(fds[1], "unread", 6), 6);  // left unread, so closing resets
    close(fds[0]);
    input = ReadHookInput(fds[1], util::Context());
    close(fds[1]);
    ASSERT_FALSE(input);  // no data: what came is not used
    EXPECT_EQ(input.error().Message(), "read /dev/stdin: connection reset by peer");
}

// An agent that keeps its end open and sends nothing more: the command's cancellation ends
// the wait as a failed read, and what came before it is not used.
TEST(HookInput, CancellationEndsAWaitOnAnInputThatStaysOpen) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "{\"cwd\":", 7), 7);
    util::Context context;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        context.Cancel();
    });
    HookInput input = ReadHookInput(fds[0], context);
    canceller.join();
    close(fds[1]);
    close(fds[0]);
    ASSERT_FALSE(input);  // no data: what came is not used
    EXPECT_EQ(input.error().Message(), "read /dev/stdin: context canceled");
}

}  // namespace
}  // namespace notify
