// The running executable's path once its file has gone from under it: the kernel names it
// "<path> (deleted)", and the tool still means the path.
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
    EXPECT_TRUE(run.out.ends_with("\nNote: You need to manually delete the binary:\n  rm '" +
                                  exe.string() + "'\n"))
        << run.out;
}

}  // namespace
