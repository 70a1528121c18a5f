#include "cmd/dependency_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/fake_system.hpp"
#include "termcolor/termcolor.hpp"

namespace cmd {
namespace {

using DependencyReportTest = FakeSystemTest;

TEST_F(DependencyReportTest, CheckDepsReportsEachDependency) {
    system_.listening = {22};
    system_.programs = {"mosh", "tmux"};
    std::vector<std::string> missing;
    EXPECT_EQ(Captured([&] { missing = *ProbeDependencies(22, system_.Environment().probes); }),
              "  ✓ sshd is ready\n  ✓ mosh is ready\n  ✓ tmux is ready\n");
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(system_.probes, std::vector<std::string>{"127.0.0.1:22 2000ms"});

    // sshd listens on 22 while 2222 is configured; tmux is missing.
    system_.programs = {"mosh"};
    EXPECT_EQ(Captured([&] { missing = *ProbeDependencies(2222, system_.Environment().probes); }),
              "  ⚠ sshd is not running\n  ✓ mosh is ready\n  ⚠ tmux is missing\n");
    EXPECT_EQ(missing, (std::vector<std::string>{"sshd", "tmux"}));

    // A port that cannot exist is not probed at all.
    system_.probes.clear();
    // A negative port skips the probe yet still reports sshd first among the missing.
    missing = [&] {
        std::vector<std::string> out;
        Captured([&] { out = *ProbeDependencies(-5, system_.Environment().probes); });
        return out;
    }();
    EXPECT_EQ(missing.front(), "sshd");
    EXPECT_TRUE(system_.probes.empty());
}

// With colour on, only the tick is wrapped in green and a reset.
TEST_F(DependencyReportTest, ColouredReadyMark) {
    termcolor::SetNoColor(false);
    EXPECT_EQ(Captured([] {
                  ReportDependencies({{"mosh", true, "mosh", "mosh is missing"}});
              }),
              "  \x1b[32m✓\x1b[0m mosh is ready\n");
}

}  // namespace
}  // namespace cmd
