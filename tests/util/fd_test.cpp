#include "util/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(FileDescriptor, ClosesWhenDestroyedOrReset) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        FileDescriptor read_end(fds[0]);
        FileDescriptor write_end(fds[1]);
        FileDescriptor other = std::move(write_end);
        // The moved-from state is what is checked here.
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        EXPECT_FALSE(write_end.Valid());
        EXPECT_EQ(other.get(), fds[1]);
        other = std::move(read_end);
        EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);  // the write end closed by the assignment
    }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

}  // namespace
}  // namespace util
