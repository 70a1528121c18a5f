// Finding the tool's own executable and programs on the search path.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "hook_test_util.hpp"

namespace {

namespace fs = std::filesystem;

// The HomeTest fixture supplies the root_ folder that every file below is created under.
class BinaryPathTest : public hooktest::HomeTest {
  protected:
    // Creates any missing parent folders and writes a one-line shell script with the given mode,
    // so the executable bit alone decides whether a path search accepts it.
    std::string file(const std::string& relative, mode_t mode) {
        std::string p = root_ + "/" + relative;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
        return p;
    }
};

// The sources, in order, are the running executable, a search path, a gobin folder and a gopath
// folder.
TEST_F(BinaryPathTest, TakesTheFirstPlaceThatYieldsAPath) {
    std::string running = file("running/vopsel", 0755);
    std::string on_path = file("path2/vopsel", 0755);
    file("path1/vopsel", 0644);                       // not executable
    fs::create_directories(root_ + "/path0/vopsel");  // a directory
    std::string gobin = file("gobin/vopsel", 0644);
    std::string gopath = file("gopath/bin/vopsel", 0644);
    std::string path_env = root_ + "/path0:" + root_ + "/path1:" + root_ + "/path2";

    using notify::resolveBinaryPath;
    // A running path wins even though every other source would also yield a file.
    EXPECT_EQ(resolveBinaryPath({running, path_env, gobin, gopath}), running);
    // After an update the kernel reports the replaced file as deleted.
    EXPECT_EQ(resolveBinaryPath({running + " (deleted)", path_env, "", ""}), on_path);
    // With no running path, path0 (a folder) and path1 (not executable) are passed over for path2.
    EXPECT_EQ(resolveBinaryPath({std::nullopt, path_env, "", ""}), on_path);
    // The gobin file is taken even though its mode is 0644, so no executable bit is required
    // there.
    EXPECT_EQ(resolveBinaryPath({std::nullopt, "", root_ + "/gobin", ""}), gobin);
    // When gobin holds no such file, the search moves on to gopath/bin.
    EXPECT_EQ(resolveBinaryPath({std::nullopt, "", root_ + "/none", root_ + "/gopath"}), gopath);
    // A colon-joined gopath is not split into entries, so nothing is found and the bare name comes
    // back.
    EXPECT_EQ(resolveBinaryPath({std::nullopt, "", "", root_ + "/gopath:" + root_ + "/x"}),
              "vopsel");
    // With every source empty the result is the bare name, never an empty string.
    EXPECT_EQ(resolveBinaryPath({std::nullopt, "", "", ""}), "vopsel");
}

TEST_F(BinaryPathTest, SearchPathIgnoresRelativeEntries) {
    file("cwd/vopsel", 0755);
    fs::path before = fs::current_path();
    fs::current_path(root_ + "/cwd");
    // The file exists in the current folder, yet ".", "cwd" and empty entries are all skipped.
    EXPECT_EQ(notify::lookPath("vopsel", ":.:cwd"), std::nullopt);
    // An empty entry in the middle is skipped and a trailing slash on an entry still joins
    // correctly.
    EXPECT_EQ(notify::lookPath("vopsel", "/nonexistent::" + root_ + "/cwd/"),
              root_ + "/cwd/vopsel");
    // EXPECT failures do not end the test, so this line always runs and the working folder is
    // restored for later tests.
    fs::current_path(before);
}

TEST(BinaryPath, TheRunningTestIsFound) {
    auto sources = notify::currentBinaryPathSources();
    ASSERT_TRUE(sources.running.has_value());
    // The result must equal the canonical form of /proc/self/exe, with symbolic links resolved.
    EXPECT_EQ(notify::resolveBinaryPath(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
