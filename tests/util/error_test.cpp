#include "util/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/context_wait.hpp"
#include "util/context.hpp"
#include "util/syserror.hpp"

namespace util {
namespace {

TEST(Error, WrapPrefixesTheStep) {
    const Error cause("permission denied");
    EXPECT_EQ(cause.Wrap("failed to load config").Wrap("pair").Message(),
              "pair: failed to load config: permission denied");
}

TEST(Error, KindIsSetWhereMadeAndKeptThroughWraps) {
    EXPECT_EQ(Error("x").Kind(), ErrorKind::kOther);
    EXPECT_EQ(Errorf("exit status {}", 1).Kind(), ErrorKind::kOther);
    const Error deadline = DeadlineExceededError().Wrap("shutdown");
    EXPECT_EQ(deadline.Message(), "shutdown: context deadline exceeded");
    EXPECT_TRUE(deadline.Is(ErrorKind::kDeadlineExceeded));
    const Error canceled = CanceledError();
    EXPECT_EQ(canceled.Message(), "context canceled");
    EXPECT_TRUE(canceled.Wrap("read /dev/stdin").Is(ErrorKind::kCanceled));
    // The same text of another kind is another error.
    EXPECT_NE(Error("context canceled"), canceled);
}

// The errno values that callers take for a way round each have their kind; a kind given to
// one it should not have would send a caller down a fallback it never took.
TEST(Error, SystemErrorHasTheKindOfItsErrno) {
    const std::pair<int, ErrorKind> cases[] = {
        {ENOENT, ErrorKind::kNotFound},      {EEXIST, ErrorKind::kAlreadyExists},
        {ENOTDIR, ErrorKind::kNotDirectory}, {EXDEV, ErrorKind::kCrossDevice},
        {ENOTSUP, ErrorKind::kNotSupported}, {EOPNOTSUPP, ErrorKind::kNotSupported},
        {EPERM, ErrorKind::kNotPermitted},   {EMLINK, ErrorKind::kTooManyLinks},
        {EACCES, ErrorKind::kOther},         {ENOSYS, ErrorKind::kOther},
        {EINVAL, ErrorKind::kOther},         {EISDIR, ErrorKind::kOther},
        {ENXIO, ErrorKind::kOther},          {0, ErrorKind::kOther},
    };
    for (const auto& [error, kind] : cases) EXPECT_EQ(ErrnoKind(error), kind) << error;

    const Error missing = SystemError("open /x", ENOENT).Wrap("failed to load config");
    EXPECT_EQ(missing.Message(), "failed to load config: open /x: no such file or directory");
    EXPECT_TRUE(missing.Is(ErrorKind::kNotFound));
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 7;
    Result<int> bad = Error("nope");
    ASSERT_TRUE(good.Ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.Ok());
    EXPECT_EQ(bad.error().Message(), "nope");
    EXPECT_EQ(bad.value_or(3), 3);
    Status done;
    EXPECT_TRUE(done.Ok());
    Status failed = Errorf("exit status {}", 1);
    EXPECT_EQ(failed.error().Message(), "exit status 1");
}

TEST(Context, CancelWakesWaitersAndRunsCallbacksOnce) {
    Context context;
    int calls = 0;
    auto subscription = context.OnCancel([&] { ++calls; });
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        context.Cancel();
        context.Cancel();
    });
    EXPECT_TRUE(support::WaitFor(context, std::chrono::seconds(10)));
    canceller.join();
    EXPECT_EQ(calls, 1);
    // A late subscriber runs at once.
    auto late = context.OnCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(Context, DroppedSubscriptionIsNotCalled) {
    Context context;
    bool called = false;
    {
        auto subscription = context.OnCancel([&] { called = true; });
    }
    context.Cancel();
    EXPECT_FALSE(called);
    EXPECT_FALSE(support::WaitFor(Context(), std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace util
