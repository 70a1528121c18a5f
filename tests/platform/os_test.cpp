/*
 * Checks the platform detection and naming helpers: WSL detection from a kernel version text plus
 * two optional variables, the OS and architecture words, and the words given for common signals.
 */
#include "platform/os.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IsWsl, ProcVersionOrEitherVariable) {
    EXPECT_TRUE(IsWslFrom("Linux version 5.15.90.1-Microsoft-standard-WSL2", nullptr, nullptr));
    // Lowercase "wsl" matches just as the uppercase "WSL2" above does.
    EXPECT_TRUE(IsWslFrom("linux ... wsl", nullptr, nullptr));
    EXPECT_FALSE(IsWslFrom("Linux version 6.1.0-18-amd64 (debian)", nullptr, nullptr));
    EXPECT_FALSE(IsWslFrom("", "", ""));
    EXPECT_TRUE(IsWslFrom("", "Ubuntu", nullptr));
    EXPECT_TRUE(IsWslFrom("", "", "/run/WSL/1_interop"));
}

TEST(Words, PlatformAndSignalNames) {
    EXPECT_EQ(OsName(), "linux");
    EXPECT_TRUE(ArchName() == "amd64" || ArchName() == "arm64");
    EXPECT_EQ(SignalName(SIGKILL), "killed");
    EXPECT_EQ(SignalName(SIGHUP), "hangup");
    EXPECT_EQ(SignalName(SIGSEGV), "segmentation fault");
    EXPECT_EQ(SignalName(SIGABRT), "aborted");
}

}  // namespace
}  // namespace platform
