// The running executable's path once its file has gone from under it: the kernel names it
// "<path> (deleted)", and the tool still means the path; a file really named so keeps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the program at $1 with the remaining arguments after its file has been removed:
// a descriptor keeps the file for the exec.
constexpr char kRunRemoved[] =
    R"(exe=$1; shift; exec 3<"$exe"; rm "$exe"; exec /proc/self/fd/3 "$@")";

std::string RmLine(const fs::path& exe) {
    return "\nNote: You need to manually delete the binary:\n  rm '" + exe.string() + "'\n";
}

TEST(RunningExecutable, UninstallNamesThePathOfARemovedExecutable) {
    support::Sandbox sandbox;
    const fs::path exe = sandbox.Root() / "bin dir" / "vopsel";
    fs::create_directories(exe.parent_path());
    fs::copy_file(VOPSEL_BINARY, exe);
    const auto run =
        support::RunBinary(sandbox, {.args = {"-c", kRunRemoved, "sh", exe.string(), "uninstall"},
                                     .stdin_text = "y\n",
                                     .program = "/bin/sh"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(RmLine(exe))) << run.out;
}

// A file whose own name ends in " (deleted)" is named whole, not as the unrelated file beside
// it; once removed while it runs, it is named without the kernel's mark.
TEST(RunningExecutable, UninstallNamesACopyWhoseNameEndsAsIfDeleted) {
    support::Sandbox sandbox;
    const fs::path dir = sandbox.Root() / "d";
    const fs::path exe = dir / "vopsel (deleted)";
    fs::create_directories(dir);
    fs::copy_file(VOPSEL_BINARY, exe);
    sandbox.WriteFile(dir / "vopsel", "the user's own vopsel\n", 0755);
    auto run =
        support::RunBinary(sandbox, {.args = {"uninstall"}, .stdin_text = "y\n", .program = exe});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(RmLine(exe))) << run.out;

    run = support::RunBinary(sandbox, {.args = {"-c", kRunRemoved, "sh", exe.string(), "uninstall"},
                                       .stdin_text = "y\n",
                                       .program = "/bin/sh"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(RmLine(exe))) << run.out;
    EXPECT_EQ(support::ReadFile(dir / "vopsel"), "the user's own vopsel\n");
}

}  // namespace
