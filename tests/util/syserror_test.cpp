#include "util/syserror.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "util/error.hpp"

namespace util {
namespace {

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

}  // namespace
}  // namespace util
